/*
 * Checks how MeetingSplitter::split divides a transcript's segments among calendar meetings and
 * what it logs when it does. Each case gives meetings and segments as second offsets from one
 * shared start, and names the expected groups by segment index. A segment is placed by its
 * midpoint. Split returns nothing when every segment lands in a single meeting. Groups are keyed
 * by meeting id and ordered by their first segment. The last test reads back the log lines written
 * for each group, in both revealed and persisted form.
 */
#include "MeetingSplitter.h"
#include "LogCapture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Every meeting and segment time in this file is an offset from this instant. The same value is
// passed to split so that the offsets line up.
const QDateTime recordingStart = QDateTime::fromSecsSinceEpoch(1772719200, Qt::UTC);

struct Span {
    const char *id;
    double start; // seconds after the recording start
    double end;
};

// Converts second offsets to whole milliseconds, truncating any fraction. The title is the id in
// upper case, which is why the log test sees "A" and "B".
MeetingEvent meeting(const Span &span) {
    return MeetingEvent{span.id,
                        QString::fromUtf8(span.id).toUpper(),
                        recordingStart.addMSecs(static_cast<qint64>(span.start * 1000)),
                        recordingStart.addMSecs(static_cast<qint64>(span.end * 1000)),
                        {"Ann", "Bob"},
                        std::nullopt};
}

// Segments are (start, end) pairs in seconds after the recording start.
struct SplitCase {
    const char *name;
    std::vector<Span> meetings;
    std::vector<std::pair<double, double>> segments;
    // Per group: meeting id and the indexes of its segments; empty for no split.
    std::vector<std::pair<const char *, std::vector<int>>> expected;
};

class MeetingSplitterTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(MeetingSplitterTest, AssignsSegmentsToMeetings) {
    const SplitCase &c = GetParam();
    QList<MeetingEvent> meetings;
    for (const Span &span : c.meetings)
        meetings.append(meeting(span));
    AssembledTranscript transcript;
    // Each segment's text holds its index, so the check below can read it back with toInt and
    // compare groups by index.
    for (size_t i = 0; i < c.segments.size(); ++i)
        transcript.segments.append(
            TranscriptSegment{0, QString::number(i), c.segments[i].first, c.segments[i].second});

    LogCapture log;
    const auto result = MeetingSplitter::split(transcript, meetings, recordingStart);
    // An empty expectation means split must return nothing and write no log line. This covers one
    // meeting, no meetings, no segments, and every midpoint falling in the same meeting.
    if (c.expected.empty()) {
        EXPECT_FALSE(result) << c.name;
        EXPECT_TRUE(log.records().isEmpty()) << c.name;
        return;
    }
    ASSERT_TRUE(result) << c.name;
    ASSERT_EQ(result->size(), static_cast<qsizetype>(c.expected.size())) << c.name;
    // Groups must come in the order their first segment appears. Segments inside a group keep
    // transcript order.
    for (size_t g = 0; g < c.expected.size(); ++g) {
        const MeetingSegment &group = (*result)[static_cast<qsizetype>(g)];
        EXPECT_EQ(group.meeting.id, c.expected[g].first) << c.name;
        QList<int> indexes;
        for (const TranscriptSegment &segment : group.segments)
            indexes.append(segment.text.toInt());
        EXPECT_EQ(indexes, QList<int>(c.expected[g].second.begin(), c.expected[g].second.end()))
            << c.name << " group " << g;
    }
}

// Rules these cases pin down, using segment midpoints. A meeting holds [start, end), so midpoint
// 600 of (595, 605) goes to b, not a. A midpoint outside every meeting goes to the nearest edge:
// 660 is 60 from a's end and 340 from b's start, so it goes to a. Equal distances (800 is 200 from
// each) and overlaps go to the meeting listed first.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeetingSplitterTest,
    ::testing::Values(SplitCase{"one meeting", {{"a", 0, 600}}, {{0, 10}, {700, 710}}, {}},
                      SplitCase{"no meetings", {}, {{0, 10}}, {}},
                      SplitCase{"no segments", {{"a", 0, 600}, {"b", 600, 1200}}, {}, {}},
                      SplitCase{"every midpoint in the first",
                                {{"a", 0, 600}, {"b", 600, 1200}},
                                {{0, 10}, {500, 598}},
                                {}},
                      SplitCase{"two meetings",
                                {{"a", 0, 600}, {"b", 600, 1200}},
                                {{0, 10}, {590, 600}, {600, 610}, {900, 950}},
                                {{"a", {0, 1}}, {"b", {2, 3}}}},
                      SplitCase{"midpoint at a start belongs to that meeting",
                                {{"a", 0, 600}, {"b", 600, 1200}},
                                {{10, 20}, {595, 605}},
                                {{"a", {0}}, {"b", {1}}}},
                      SplitCase{"midpoint at the last end goes to the nearest, at distance 0",
                                {{"a", 0, 600}, {"b", 700, 1200}},
                                {{10, 20}, {1190, 1210}},
                                {{"a", {0}}, {"b", {1}}}},
                      SplitCase{"overlap goes to the meeting listed first",
                                {{"b", 300, 900}, {"a", 0, 600}},
                                {{400, 420}, {100, 120}},
                                {{"b", {0}}, {"a", {1}}}},
                      SplitCase{"gap goes to the nearer edge",
                                {{"a", 0, 600}, {"b", 1000, 1200}},
                                {{10, 20}, {650, 670}, {900, 940}},
                                {{"a", {0, 1}}, {"b", {2}}}},
                      SplitCase{"gap tie goes to the meeting listed first",
                                {{"a", 0, 600}, {"b", 1000, 1200}},
                                {{1100, 1110}, {790, 810}},
                                {{"b", {0}}, {"a", {1}}}},
                      SplitCase{"before the first and after the last",
                                {{"a", 100, 600}, {"b", 600, 1200}},
                                {{0, 20}, {1300, 1400}},
                                {{"a", {0}}, {"b", {1}}}},
                      SplitCase{"returning to a meeting keeps its first place",
                                {{"a", 0, 100}, {"b", 100, 200}, {"c", 200, 300}},
                                {{0, 10}, {20, 30}, {110, 120}, {40, 50}, {210, 220}},
                                {{"a", {0, 1, 3}}, {"b", {2}}, {"c", {4}}}},
                      SplitCase{"same id listed twice forms one group",
                                {{"a", 0, 100}, {"b", 100, 200}, {"a", 200, 300}},
                                {{0, 10}, {110, 120}, {210, 220}},
                                {{"a", {0, 2}}, {"b", {1}}}}),
    [](const auto &info) {
        // Test parameter names in googletest may hold only letters, digits and underscores, so
        // every other character becomes an underscore.
        QString name = QString::fromUtf8(info.param.name);
        name.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
        return name.toStdString();
    });

TEST(MeetingSplitterLog, NamesEachGroupWithItsSpanGapsIncluded) {
    const QList<MeetingEvent> meetings{meeting({"a", 0, 1800}), meeting({"b", 1800, 3600})};
    AssembledTranscript transcript;
    // Group a gets x (10–20) and z (1150–1210.4), and b gets y. A group's span runs from its first
    // start to its last end: 1200.4 s, shown as 1200s. This includes the gap rather than only the
    // 70.4 s of speech.
    transcript.segments = {{0, "x", 10, 20}, {1, "y", 1900, 1950}, {0, "z", 1150, 1210.4}};
    LogCapture log;
    const auto result = MeetingSplitter::split(transcript, meetings, recordingStart);
    ASSERT_TRUE(result);
    QStringList revealed;
    for (const Log::Record &record : log.records()) {
        EXPECT_EQ(record.level, Log::Level::Info);
        EXPECT_EQ(record.category, "MeetingSplitter");
        revealed.append(record.revealedText);
    }
    EXPECT_EQ(revealed, QStringList({"Split transcript into 2 meeting segments",
                                     "  → A: 2 segments, 1200s", "  → B: 1 segments, 50s"}));
    // The persisted form hides both the title and the duration but keeps the segment count.
    EXPECT_EQ(log.lines().at(1), "  → <private>: 2 segments, <private>s")
        << "the title keeps the default privacy";
}

} // namespace
