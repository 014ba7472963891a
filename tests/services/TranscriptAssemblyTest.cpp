/*
 * Tests how AssemblyAI transcript records become speaker-numbered segments: utterance assembly,
 * mapping channel labels to speakers, grouping a channel's words by pauses, and dropping crosstalk
 * copies between channels. Crosstalk is checked twice. A table of hand-built records fixes the
 * expected segments and the logged count, and a seeded random test rebuilds each kept segment from
 * its words and checks every keep and drop against a rule stated on its own. A segment may go only
 * if it has length, a more confident kept copy on another channel overlaps more than half of it,
 * and the kept better copies together cover all of it. The last tests follow unusual labels
 * through formatting and line numbering, and check the fallback when the channels are absent or
 * empty.
 */
#include "TranscriptAssembly.h"
#include "LogCapture.h"
#include "TopicSplitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Times are in milliseconds, and the confidence defaults to 0.9.
AssemblyAIWord word(const char *text, qint64 start, qint64 end, double confidence = 0.9) {
    return {text, start, end, confidence};
}

// Only the channels slot is filled; the fourth positional slot holds utterances, as the records
// further down show.
AssemblyAITranscriptResponse withChannels(QList<AssemblyAIChannel> channels) {
    AssemblyAITranscriptResponse record{"t", "completed", {}, {}, std::move(channels), {}};
    return record;
}

// One channel segment per channel, given in seconds, each a single word.
AssemblyAITranscriptResponse twoChannels(double s1, double e1, double c1, double s2, double e2,
                                         double c2) {
    // Seconds become milliseconds by truncation, so 1.5 becomes 1500. Labels "1" and "2" map to
    // speakers 0 and 1.
    return withChannels({{"1", {word("mic", qint64(s1 * 1000), qint64(e1 * 1000), c1)}},
                         {"2", {word("call", qint64(s2 * 1000), qint64(e2 * 1000), c2)}}});
}

QList<int> speakers(const QList<TranscriptSegment> &segments) {
    QList<int> result;
    for (const auto &segment : segments)
        result.append(segment.speaker);
    return result;
}

TEST(TranscriptAssemblyTest, UtterancesNumberSpeakersInOrderOfFirstSpeech) {
    // B speaks first and becomes speaker 0, A becomes 1 and C becomes 2. D's text is only
    // whitespace, so it gives no segment and takes no number; otherwise C would be 3.
    AssemblyAITranscriptResponse record{"t",
                                        "completed",
                                        {},
                                        QList<AssemblyAIUtterance>{{"B", " one ", 1500, 3250, 1},
                                                                   {"A", "two", 4000, 5000, 1},
                                                                   {"D", "   ", 5000, 5100, 1},
                                                                   {"B", "three", 6000, 7000, 1},
                                                                   {"C", "four", 8000, 9000, 1},
                                                                   {"C", "five", 9000, 9500, 1}},
                                        {},
                                        {}};
    const auto segments = TranscriptAssembly::assembleFromUtterances(record);
    EXPECT_EQ(speakers(segments), QList<int>({0, 1, 0, 2}));
    EXPECT_EQ(segments[0].text, "one");
    // Times are converted from milliseconds to seconds: 1500 becomes 1.5 and 3250 becomes 3.25.
    EXPECT_DOUBLE_EQ(segments[0].startTime, 1.5);
    EXPECT_DOUBLE_EQ(segments[0].endTime, 3.25);
    EXPECT_EQ(segments[3].text, "four five") << "consecutive turns of one speaker merge";

    // A record with no utterances yields no segments.
    EXPECT_TRUE(
        TranscriptAssembly::assembleFromUtterances({"t", "completed", {}, {}, {}, {}}).isEmpty());
}

TEST(TranscriptAssemblyTest, ChannelLabelsGiveSpeakers) {
    // Only "odd" appears in the channel list, at index 1, so only that label falls back to its
    // array position and logs. Labels that are absent from the list and can't be read as a number
    // ("unknown", or a number too large) give 0 with no log, and "0" gives -1.
    const QList<AssemblyAIChannel> channels{{"left", {}}, {"odd", {}}};
    struct Case {
        const char *label;
        int speaker;
        bool logs;
    };
    const Case cases[] = {{"1", 0, false},
                          {"2", 1, false},
                          {"channel 2", 1, false},
                          {"0", -1, false},
                          {"odd", 1, true},
                          {"unknown", 0, false},
                          {"99999999999999999999", 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        EXPECT_EQ(TranscriptAssembly::channelIndex(c.label, channels), c.speaker);
        EXPECT_EQ(log.contains(Log::Level::Error, "AssemblyAITranscription",
                               "Unexpected channel label 'odd' — using array index 1"),
                  c.logs);
    }
}

TEST(TranscriptAssemblyTest, WordsGroupByPausesOfAtMostOneAndAHalfSeconds) {
    // The pause from 400 to 1900 ms is exactly 1500 ms, which still joins the words. Each word is
    // trimmed and the words are joined with one space.
    const auto joined = TranscriptAssembly::assembleMultichannel(
        withChannels({{"1", {word(" so ", 0, 400), word("yes ", 1900, 2200)}}}), 30);
    ASSERT_EQ(joined.segments.size(), 1);
    EXPECT_EQ(joined.segments[0].text, "so yes");
    EXPECT_DOUBLE_EQ(joined.segments[0].endTime, 2.2);
    EXPECT_TRUE(joined.multichannelLabeled);
    EXPECT_DOUBLE_EQ(joined.duration, 30);

    // Here the pause is 1510 ms, so the words form two groups, but a speaker's adjacent groups
    // merge and two segments remain.
    const auto apart = TranscriptAssembly::assembleMultichannel(
        withChannels({{"1", {word("so", 0, 400), word("yes", 1910, 2200)}},
                      {"2", {word("later", 5000, 5500)}}}),
        30);
    // The two groups of speaker 0 are adjacent and merge; speaker 1 follows.
    EXPECT_EQ(speakers(apart.segments), QList<int>({0, 1}));
}

// Each segment as "speaker:text start-end", so a failure shows the whole transcript.
std::vector<std::string> described(const QList<TranscriptSegment> &segments) {
    std::vector<std::string> result;
    // The 'g' formatting of arg(double) drops trailing zeros, so times print as "2" and "0.5", as
    // the expected strings require.
    for (const auto &segment : segments)
        result.push_back(QStringLiteral("%1:%2 %3-%4")
                             .arg(segment.speaker)
                             .arg(segment.text)
                             .arg(segment.startTime)
                             .arg(segment.endTime)
                             .toStdString());
    return result;
}

TEST(TranscriptAssemblyTest, CrosstalkDropsOnlyCopiesThatBetterOnesCarryWhole) {
    struct Case {
        const char *name;
        AssemblyAITranscriptResponse record;
        std::vector<std::string> segments;
        // The expected logged count need not equal the number of dropped segments: in the second
        // case nothing goes, yet the count is 1.
        int pairs;
    };
    // The 0.5–1.5 s copy at 0.8 lies wholly inside the 0–2 s word at 0.9, so it goes. In the next
    // case the more confident copy covers only 1 s of the 2 s word, which isn't more than half, so
    // both stay.
    const Case cases[] = {
        {"less confident copy inside", twoChannels(0, 2, 0.9, 0.5, 1.5, 0.8), {"0:mic 0-2"}, 1},
        {"more confident copy covers half the other",
         twoChannels(0, 2, 0.9, 0.5, 1.5, 0.95),
         {"0:mic 0-2", "1:call 0.5-1.5"},
         1},
        {"overlap exactly half",
         twoChannels(0, 2, 0.9, 1, 3, 0.95),
         {"0:mic 0-2", "1:call 1-3"},
         0},
        {"touching", twoChannels(0, 2, 0.9, 2, 3, 0.95), {"0:mic 0-2", "1:call 2-3"}, 0},
        {"identical, equal confidence", twoChannels(0, 2, 0.9, 0, 2, 0.9), {"0:mic 0-2"}, 1},
        {"identical, second more confident", twoChannels(0, 2, 0.8, 0, 2, 0.9), {"1:call 0-2"}, 1},
        {"zero-length word", twoChannels(0, 2, 0.9, 1, 1, 0.99), {"0:mic 0-2", "1:call 1-1"}, 0},
        {"equal confidence, the earlier wins",
         twoChannels(0.5, 1.5, 0.9, 0, 2, 0.9),
         {"1:call 0-2"},
         1},
        {"short better copy inside a long segment",
         withChannels({{"1", {word("A", 0, 10000, 0.7)}},
                       {"2", {word("B", 2000, 3000, 0.5), word("C", 7000, 8000, 0.9)}}}),
         {"0:A 0-10", "1:C 7-8"},
         2},
        {"better copy of only part of a segment",
         withChannels({{"1", {word("L", 0, 10000, 0.5), word("Y", 11600, 12200, 0.9)}},
                       {"2", {word("X", 6000, 12000, 0.6)}}}),
         {"0:L 0-10", "1:X 6-12", "0:Y 11.6-12.2"},
         1},
        {"better copy a little shorter than the original",
         withChannels(
             {{"1", {word("a", 0, 1000), word("b", 5000, 7000, 0.5), word("c", 12000, 13000)}},
              {"2", {word("B", 5200, 6800, 0.9)}}}),
         {"0:a b 0-7", "1:B 5.2-6.8", "0:c 12-13"}, // one speaker's adjacent turns merge
         1},
        {"two other channels carry it together",
         withChannels({{"1", {word("mic", 0, 4000, 0.5)}},
                       {"2", {word("call", 0, 3000, 0.9)}},
                       {"3", {word("room", 2000, 4000, 0.8)}}}),
         {"1:call 0-3", "2:room 2-4"},
         2},
        {"two other channels leave a gap",
         withChannels({{"1", {word("mic", 0, 4000, 0.5)}},
                       {"2", {word("call", 0, 3000, 0.9)}},
                       {"3", {word("room", 3500, 4000, 0.8)}}}),
         {"0:mic 0-4", "1:call 0-3", "2:room 3.5-4"},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto transcript = TranscriptAssembly::assembleMultichannel(c.record, 20);
        EXPECT_EQ(described(transcript.segments), c.segments);
        // On failure every captured log line is printed, so a wrong count can be told apart from a
        // missing line.
        EXPECT_TRUE(log.contains(
            Log::Level::Info, "AssemblyAITranscription",
            QStringLiteral("Multichannel assembly: %1 channels → %2 segments (%3 crosstalk "
                           "segments removed)")
                .arg(c.record.channels->size())
                .arg(transcript.segments.size())
                .arg(c.pairs)))
            << log.lines().join('\n').toStdString();
    }
}

// One generated single-word segment of a random stereo record.
struct RandomSegment {
    int channel; // 1 or 2
    QString text;
    qint64 startMs;
    qint64 endMs;
    double confidence;

    qint64 lengthMs() const { return endMs - startMs; }
    qint64 overlapMs(const RandomSegment &other) const {
        // The overlap is clamped at 0, so disjoint or touching segments give 0, never a negative
        // value.
        return std::max<qint64>(std::min(endMs, other.endMs) - std::max(startMs, other.startMs), 0);
    }
    // At equal confidence the earlier segment, and at equal starts the first channel's.
    bool isMoreConfidentThan(const RandomSegment &other) const {
        if (confidence != other.confidence)
            return confidence > other.confidence;
        // Compares (start, channel) in order, so at equal confidence 0 ms beats 500 ms, and at
        // equal starts channel 1 beats channel 2.
        return std::tie(startMs, channel) < std::tie(other.startMs, other.channel);
    }
};

// Times are whole steps of 1/8 s, exact in binary, so no rounding blurs an exact half.
constexpr qint64 stepMs = 125;

// Segments of one channel, apart by more than the pause that splits groups.
QList<RandomSegment> randomChannel(std::mt19937 &random, int channel) {
    // In steps of 125 ms, the first start falls within 0–3 s and lengths within 0–6 s (zero
    // included). The gaps are at least 13 steps, or 1625 ms, which is more than the 1500 ms that
    // still joins words, so each segment forms its own group. Confidences in tenths from 0.5 to
    // 0.9 make ties common.
    std::uniform_int_distribution<qint64> firstStart(0, 24), length(0, 48), gap(13, 40);
    std::uniform_int_distribution<int> count(1, 8), tenths(5, 9);
    QList<RandomSegment> segments;
    qint64 start = firstStart(random) * stepMs;
    for (int i = count(random); i > 0; --i) {
        const qint64 end = start + length(random) * stepMs;
        // The text "w<channel>_<index>" is unique across both channels, so the read-back can find
        // each word by its text.
        segments.append({channel, QStringLiteral("w%1_%2").arg(channel).arg(segments.size()), start,
                         end, tenths(random) / 10.0});
        start = end + gap(random) * stepMs;
    }
    return segments;
}

AssemblyAIChannel asChannel(const QList<RandomSegment> &segments, const char *label) {
    AssemblyAIChannel channel{label, {}};
    for (const RandomSegment &segment : segments)
        channel.words.append({segment.text, segment.startMs, segment.endMs, segment.confidence});
    return channel;
}

// Lists the whole record for SCOPED_TRACE, so a failing round can be rebuilt by hand.
std::string describedRecord(const QList<RandomSegment> &segments) {
    QStringList lines;
    for (const RandomSegment &s : segments)
        lines.append(QStringLiteral("%1 ch%2 %3-%4 ms conf %5")
                         .arg(s.text)
                         .arg(s.channel)
                         .arg(s.startMs)
                         .arg(s.endMs)
                         .arg(s.confidence));
    return lines.join('\n').toStdString();
}

// Every stretch of `segment` lies inside one of `covers`, checked step by step.
bool isCarriedWhole(const RandomSegment &segment, const QList<RandomSegment> &covers) {
    // All times are whole steps, so checking each 125 ms step is exact. A zero-length segment runs
    // no step and counts as carried.
    for (qint64 from = segment.startMs; from < segment.endMs; from += stepMs) {
        const bool inside = std::any_of(covers.cbegin(), covers.cend(), [&](const auto &cover) {
            return cover.startMs <= from && from + stepMs <= cover.endMs;
        });
        if (!inside)
            return false;
    }
    return true;
}

TEST(TranscriptAssemblyTest, CrosstalkLosesNoSpeechThatOnlyOneChannelCarries) {
    // A fixed seed makes all 400 rounds repeat exactly from run to run.
    std::mt19937 random(20240617);
    int dropped = 0;
    for (int round = 0; round < 400; ++round) {
        const QList<RandomSegment> mic = randomChannel(random, 1);
        const QList<RandomSegment> call = randomChannel(random, 2);
        const QList<RandomSegment> all = mic + call;
        SCOPED_TRACE(describedRecord(all));
        const auto transcript = TranscriptAssembly::assembleMultichannel(
            withChannels({asChannel(mic, "1"), asChannel(call, "2")}), 100);

        // Read back which segments stayed, in the order they were written.
        QList<RandomSegment> kept;
        for (const TranscriptSegment &written : transcript.segments) {
            const qsizetype firstWord = kept.size();
            // Each written word is mapped back to its generated segment by its unique text.
            // Speaker must equal channel minus 1, and the segment's times must match its first and
            // last words.
            for (const QString &text : written.text.split(' ')) {
                const auto found = std::find_if(all.cbegin(), all.cend(),
                                                [&](const auto &s) { return s.text == text; });
                ASSERT_NE(found, all.cend()) << text.toStdString();
                EXPECT_EQ(written.speaker, found->channel - 1) << text.toStdString();
                kept.append(*found);
            }
            EXPECT_DOUBLE_EQ(written.startTime, kept[firstWord].startMs / 1000.0);
            EXPECT_DOUBLE_EQ(written.endTime, kept.last().endMs / 1000.0);
        }
        // Strictly increasing: in start order, and none written twice.
        EXPECT_TRUE(std::is_sorted(kept.cbegin(), kept.cend(), [](const auto &a, const auto &b) {
            // is_sorted fails when comp(next, previous) holds, so a <= comparator accepts only
            // strictly increasing (start, channel) pairs. A word written twice fails.
            return std::tie(a.startMs, a.channel) <= std::tie(b.startMs, b.channel);
        }));

        for (const RandomSegment &segment : all) {
            const bool isKept = std::any_of(kept.cbegin(), kept.cend(),
                                            [&](const auto &k) { return k.text == segment.text; });
            QList<RandomSegment> betterCopies;
            // The rule is judged only against copies that stayed, on the other channel, that beat
            // this segment under isMoreConfidentThan.
            for (const RandomSegment &other : kept)
                if (other.channel != segment.channel && other.isMoreConfidentThan(segment))
                    betterCopies.append(other);
            const bool isMostlyInOne =
                std::any_of(betterCopies.cbegin(), betterCopies.cend(), [&](const auto &copy) {
                    // Strictly more than half: for a 2000 ms segment, an overlap of 1000 ms is not
                    // enough, as in the table's exact-half case.
                    return 2 * segment.overlapMs(copy) > segment.lengthMs();
                });
            const std::string text = segment.text.toStdString();
            if (isKept) {
                // A kept segment must not meet all three conditions for dropping, and a dropped
                // segment must meet each of them.
                EXPECT_FALSE(segment.lengthMs() > 0 && isMostlyInOne &&
                             isCarriedWhole(segment, betterCopies))
                    << text << " stayed, though better copies that stay carry all of it";
            } else {
                EXPECT_GT(segment.lengthMs(), 0) << text << " had no length to echo";
                EXPECT_TRUE(isMostlyInOne)
                    << text << " went, though no better copy that stays has over half of it";
                EXPECT_TRUE(isCarriedWhole(segment, betterCopies))
                    << text << " went, though better copies that stay leave some of it out";
            }
            dropped += isKept ? 0 : 1;
        }
    }
    // Over 100 drops across the rounds shows that the generator really produces crosstalk.
    EXPECT_GT(dropped, 100) << "the records exercise crosstalk at all";
}

// Labels outside the service's usual 1 and 2 still give speakers that every later step
// can label and count.
TEST(TranscriptAssemblyTest, UnusualChannelLabelsKeepEveryParagraphLabelled) {
    const struct {
        const char *first;
        const char *second;
        QString formatted;
        QString numbered;
    } cases[] = {
        {"0", "2", "**Them:** mic\n\n**Them:** call", "0: [Speaker 0] mic\n1: [Speaker 2] call"},
        {"1", "2147483648", "**Me:** mic\n\n**Them:** call",
         "0: [Speaker 1] mic\n1: [Speaker 2147483648] call"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        const auto transcript = TranscriptAssembly::assembleMultichannel(
            withChannels(
                {{c.first, {word("mic", 0, 1000)}}, {c.second, {word("call", 3000, 4000)}}}),
            10);
        EXPECT_EQ(transcript.formattedText(std::nullopt), c.formatted);
        EXPECT_EQ(TopicSplitter::numberedLines(transcript.segments), c.numbered);
    }
}

TEST(TranscriptAssemblyTest, NoChannelsFallsBackToUtterances) {
    // Checks both an absent channel list and an empty one. Each must fall back to the one
    // utterance, unlabelled, with the given 12 s duration kept and the error logged.
    for (const bool present : {false, true}) {
        LogCapture log;
        AssemblyAITranscriptResponse record{
            "t", "completed", {}, QList<AssemblyAIUtterance>{{"A", "hello", 0, 1000, 1}}, {}, {}};
        if (present)
            record.channels = QList<AssemblyAIChannel>{};
        const auto transcript = TranscriptAssembly::assembleMultichannel(record, 12);
        EXPECT_FALSE(transcript.multichannelLabeled);
        EXPECT_EQ(transcript.segments.size(), 1);
        EXPECT_DOUBLE_EQ(transcript.duration, 12);
        EXPECT_TRUE(log.contains(Log::Level::Error, "AssemblyAITranscription",
                                 "Multichannel response has no channels — falling back to "
                                 "utterance assembly"));
    }
}

} // namespace
