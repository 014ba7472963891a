/*
 * Checks that mergeConsecutiveSpeakers joins only neighbouring segments of one speaker. A merged
 * segment takes the first start time and the last end time, and its texts are joined with one
 * space without trimming.
 */
#include "TranscriptSegment.h"

#include <gtest/gtest.h>

namespace {

struct MergeCase {
    const char *name;
    QList<TranscriptSegment> input;
    QList<TranscriptSegment> expected;
};

// Compares speaker, text and both times field by field for lists of equal length.
bool sameSegments(const QList<TranscriptSegment> &a, const QList<TranscriptSegment> &b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].speaker != b[i].speaker || a[i].text != b[i].text ||
            a[i].startTime != b[i].startTime || a[i].endTime != b[i].endTime)
            return false;
    return true;
}

TEST(TranscriptSegment, MergesOnlyAdjacentRunsOfOneSpeaker) {
    // Speaker 0's "a" and "b" merge into "a b" spanning 0 to 3, while "d" stays separate because
    // speaker 1 comes in between. An empty first text still gets the joining space, giving " x".
    const MergeCase cases[] = {
        {"empty", {}, {}},
        {"single", {{1, "x", 2, 3}}, {{1, "x", 2, 3}}},
        {"runs",
         {{0, "a", 0, 1}, {0, "b", 2, 3}, {1, "c", 3, 4}, {0, "d", 5, 6}},
         {{0, "a b", 0, 3}, {1, "c", 3, 4}, {0, "d", 5, 6}}},
        {"empty text keeps its space", {{0, "", 0, 1}, {0, "x", 1, 2}}, {{0, " x", 0, 2}}},
        {"untrimmed", {{2, " a ", 0, 1}, {2, "b ", 1, 4}}, {{2, " a  b ", 0, 4}}},
    };
    for (const MergeCase &c : cases)
        EXPECT_TRUE(sameSegments(TranscriptSegment::mergeConsecutiveSpeakers(c.input), c.expected))
            << c.name;
}

} // namespace
