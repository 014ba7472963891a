#pragma once

#include "AssembledTranscript.h"
#include "MeetingSegment.h"

#include <optional>

// Divides a transcript among the calendar meetings a recording overlapped.
namespace MeetingSplitter {

// At least two meeting segments, or absent when the transcript is not worth dividing.
// Segment times count from `recordingStart`; the order of `meetings` settles overlaps
// and ties.
std::optional<QList<MeetingSegment>> split(const AssembledTranscript &transcript,
                                           const QList<MeetingEvent> &meetings,
                                           const QDateTime &recordingStart);

} // namespace MeetingSplitter
