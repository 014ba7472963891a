#pragma once

#include "MeetingEvent.h"
#include "TranscriptSegment.h"

// One calendar meeting's share of a transcript, segments in transcript order.
struct MeetingSegment {
    MeetingEvent meeting;
    QList<TranscriptSegment> segments;
};
