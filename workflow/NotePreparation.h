#pragma once

#include "AssembledTranscript.h"
#include "Log.h"
#include "MeetingSegment.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the workflow makes of a transcript and the model's markdown before a note is saved.
namespace NotePreparation {

struct PreparedNote {
    QString content;              // tags comment stripped, empty sections removed
    QStringList tags;             // from the markdown as received
    std::optional<QString> title; // of the cleaned markdown
};

PreparedNote prepare(const QString &markdown);

// A note the model cut short ends mid-way; the transcript of the part it covers is
// added after it, so nothing the speakers said is lost. Written one level up, as the
// daily document demotes the headings of a note.
QString withFullTranscript(const QString &content, const AssembledTranscript &transcript,
                           const std::optional<QString> &speakerName);

// The note's status line word: "partial" when the model cut it short, else "complete".
QString statusText(bool truncated);

// The service found no words although the silence analysis heard more than a second
// of speech: the recording holds what the transcript lacks. Says so in `log` when true.
bool speechWithoutWords(const AssembledTranscript &transcript, const Logger &log);

// A meeting's share as a transcript of its own, lasting from its first segment's start
// to its last one's end.
AssembledTranscript meetingTranscript(const MeetingSegment &part);

} // namespace NotePreparation
