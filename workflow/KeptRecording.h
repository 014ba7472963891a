#pragma once

#include "Log.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// A recording nothing was saved from is the only copy of what was said, so it moves into
// the notes folder instead of being deleted.
namespace KeptRecording {

// Moves `recording` into `folder` under a new kept-recording name for `recordingDate`
// ("-2", "-3", … when taken) and logs the name. The move is done once the folder is
// synced, so its new name survives a power cut. When the move fails the recording stays
// where it is, and its location is logged. Returns the new path. Runs the move on the
// worker pool.
QCoro::Task<std::optional<QString>> moveIntoNotesFolder(QString recording, QString folder,
                                                        QDateTime recordingDate, Logger logger);

} // namespace KeptRecording
