/*
 * Divides a transcript among meetings by placing each segment at the absolute time of its midpoint
 * and giving it to the first meeting whose half-open span holds that instant, or else to the
 * meeting with the nearest start or end. Consecutive segments with the same meeting form runs, and
 * runs of a meeting that recurs are merged into the group of its first run, so groups follow the
 * order in which meetings first appear. The result is only returned when at least two groups come
 * out; otherwise it is absent.
 */
#include "MeetingSplitter.h"

#include "Log.h"

#include <QHash>

#include <cmath>
#include <limits>

namespace MeetingSplitter {
namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("MeetingSplitter"));
    return instance;
}

// Seconds since the epoch, kept fractional so midpoints are compared exactly.
double epochSeconds(const QDateTime &dateTime) {
    // Example: 1500 ms after the epoch becomes 1.5.
    return static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0;
}

double midpoint(const TranscriptSegment &segment, double recordingStart) {
    // Segment times are offsets in seconds from the recording start. Example: start 1000.0 and a
    // segment from 10 to 20 give 1015.0.
    return recordingStart + (segment.startTime + segment.endTime) * 0.5;
}

// The span is half-open, so a midpoint exactly at one meeting's end goes to a meeting starting
// there; for overlapping meetings the first in the list wins.
std::optional<qsizetype> containingMeeting(double instant, const QList<MeetingEvent> &meetings) {
    for (qsizetype i = 0; i < meetings.size(); ++i)
        if (epochSeconds(meetings[i].startDate) <= instant &&
            instant < epochSeconds(meetings[i].endDate))
            return i;
    return std::nullopt;
}

// On equal distances the meeting earlier in the list wins.
qsizetype nearestMeeting(double instant, const QList<MeetingEvent> &meetings) {
    // Distance is to the nearer edge. Example: instant 100, meeting A 200–300 (distance 100) and B
    // 0–50 (distance 50) give B. With an empty list this returns 0, which is no valid index; split
    // only calls it with two or more meetings.
    double bestDistance = std::numeric_limits<double>::max();
    qsizetype best = 0;
    for (qsizetype i = 0; i < meetings.size(); ++i) {
        const double distance = std::min(std::abs(epochSeconds(meetings[i].startDate) - instant),
                                         std::abs(epochSeconds(meetings[i].endDate) - instant));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

QList<qsizetype> assignMeetings(const QList<TranscriptSegment> &segments,
                                const QList<MeetingEvent> &meetings, double recordingStart) {
    QList<std::optional<qsizetype>> assigned;
    assigned.reserve(segments.size());
    for (const TranscriptSegment &segment : segments)
        assigned.append(containingMeeting(midpoint(segment, recordingStart), meetings));

    QList<qsizetype> positions;
    positions.reserve(segments.size());
    // Every segment gets an index, so positions matches segments in length and each entry indexes
    // meetings.
    for (qsizetype i = 0; i < segments.size(); ++i)
        positions.append(
            assigned[i].value_or(nearestMeeting(midpoint(segments[i], recordingStart), meetings)));
    return positions;
}

QList<MeetingSegment> runsOf(const QList<TranscriptSegment> &segments,
                             const QList<qsizetype> &positions,
                             const QList<MeetingEvent> &meetings) {
    QList<MeetingSegment> runs;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        // A run starts at the first segment and wherever the meeting index changes. Example:
        // positions [0,0,1,0] give runs A(2), B(1), A(1).
        if (i == 0 || positions[i] != positions[i - 1])
            runs.append(MeetingSegment{meetings[positions[i]], {}});
        runs.last().segments.append(segments[i]);
    }
    return runs;
}

// A meeting the conversation returns to keeps the place of its first run.
QList<MeetingSegment> groupedByMeeting(const QList<MeetingSegment> &runs) {
    QList<MeetingSegment> groups;
    // Keyed by meeting id rather than list index, so two list entries with the same id share one
    // group. Continuing the example: groups A(3), B(1), A's segments still in transcript order.
    QHash<QString, qsizetype> groupOfId;
    for (const MeetingSegment &run : runs) {
        const auto found = groupOfId.constFind(run.meeting.id);
        if (found == groupOfId.constEnd()) {
            groupOfId.insert(run.meeting.id, groups.size());
            groups.append(run);
        } else {
            groups[*found].segments.append(run.segments);
        }
    }
    return groups;
}

void logGroups(const QList<MeetingSegment> &groups) {
    logger().info("Split transcript into %ld meeting segments", {groups.size()});
    for (const MeetingSegment &group : groups) {
        // Every group holds at least one segment, so first() and last() are valid; a merged
        // group's span includes the time between its runs.
        const double span = group.segments.last().endTime - group.segments.first().startTime;
        logger().info("  → %s: %ld segments, %ss", {group.meeting.title, group.segments.size(),
                                                    QString::asprintf("%.0f", span)});
    }
}

} // namespace

std::optional<QList<MeetingSegment>> split(const AssembledTranscript &transcript,
                                           const QList<MeetingEvent> &meetings,
                                           const QDateTime &recordingStart) {
    // With fewer than two meetings or no segments there is nothing to divide.
    if (meetings.size() < 2 || transcript.segments.isEmpty())
        return std::nullopt;
    const QList<qsizetype> positions =
        assignMeetings(transcript.segments, meetings, epochSeconds(recordingStart));
    const QList<MeetingSegment> groups =
        groupedByMeeting(runsOf(transcript.segments, positions, meetings));
    // All segments may land in one meeting, for example when the whole recording lies inside it.
    if (groups.size() < 2)
        return std::nullopt;
    logGroups(groups);
    return groups;
}

} // namespace MeetingSplitter
