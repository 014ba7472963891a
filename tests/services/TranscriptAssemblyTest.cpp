#include "TranscriptAssembly.h"
#include "LogCapture.h"
#include "TopicSplitter.h"

#include <gtest/gtest.h>

namespace {

AssemblyAIWord word(const char *text, qint64 start, qint64 end, double confidence = 0.9) {
    return {text, start, end, confidence};
}

AssemblyAITranscriptResponse withChannels(QList<AssemblyAIChannel> channels) {
    AssemblyAITranscriptResponse record{"t", "completed", {}, {}, std::move(channels), {}};
    return record;
}

// One channel segment per channel, given in seconds, each a single word.
AssemblyAITranscriptResponse twoChannels(double s1, double e1, double c1, double s2, double e2,
                                         double c2) {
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
    EXPECT_DOUBLE_EQ(segments[0].startTime, 1.5);
    EXPECT_DOUBLE_EQ(segments[0].endTime, 3.25);
    EXPECT_EQ(segments[3].text, "four five") << "consecutive turns of one speaker merge";

    EXPECT_TRUE(
        TranscriptAssembly::assembleFromUtterances({"t", "completed", {}, {}, {}, {}}).isEmpty());
}

TEST(TranscriptAssemblyTest, ChannelLabelsGiveSpeakers) {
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
    const auto joined = TranscriptAssembly::assembleMultichannel(
        withChannels({{"1", {word(" so ", 0, 400), word("yes ", 1900, 2200)}}}), 30);
    ASSERT_EQ(joined.segments.size(), 1);
    EXPECT_EQ(joined.segments[0].text, "so yes");
    EXPECT_DOUBLE_EQ(joined.segments[0].endTime, 2.2);
    EXPECT_TRUE(joined.multichannelLabeled);
    EXPECT_DOUBLE_EQ(joined.duration, 30);

    const auto apart = TranscriptAssembly::assembleMultichannel(
        withChannels({{"1", {word("so", 0, 400), word("yes", 1910, 2200)}},
                      {"2", {word("later", 5000, 5500)}}}),
        30);
    // The two groups of speaker 0 are adjacent and merge; speaker 1 follows.
    EXPECT_EQ(speakers(apart.segments), QList<int>({0, 1}));
}

TEST(TranscriptAssemblyTest, CrosstalkKeepsTheMoreConfidentCopy) {
    struct Case {
        const char *name;
        AssemblyAITranscriptResponse record;
        QStringList texts;
        int removed;
    };
    const Case cases[] = {
        {"channel 1 more confident", twoChannels(0, 2, 0.9, 0.5, 1.5, 0.8), {"mic"}, 1},
        {"channel 2 more confident", twoChannels(0, 2, 0.9, 0.5, 1.5, 0.95), {"call"}, 1},
        {"overlap exactly half", twoChannels(0, 2, 0.9, 1, 3, 0.95), {"mic", "call"}, 0},
        {"touching", twoChannels(0, 2, 0.9, 2, 3, 0.95), {"mic", "call"}, 0},
        {"identical, equal confidence", twoChannels(0, 2, 0.9, 0, 2, 0.9), {"mic"}, 1},
        {"identical, second more confident", twoChannels(0, 2, 0.8, 0, 2, 0.9), {"call"}, 1},
        {"zero-length word", twoChannels(0, 2, 0.9, 1, 1, 0.99), {"mic", "call"}, 0},
        {"two better copies that do not overlap each other",
         withChannels({{"1", {word("long", 0, 10000, 0.5)}},
                       {"2", {word("early", 1000, 2000, 0.9), word("late", 6000, 7000, 0.6)}}}),
         {"early late"}, // one speaker's adjacent turns merge
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto transcript = TranscriptAssembly::assembleMultichannel(c.record, 10);
        QStringList texts;
        for (const auto &segment : transcript.segments)
            texts.append(segment.text);
        EXPECT_EQ(texts, c.texts);
        EXPECT_TRUE(log.contains(
            Log::Level::Info, "AssemblyAITranscription",
            QStringLiteral("Multichannel assembly: 2 channels → %1 segments (%2 crosstalk "
                           "segments removed)")
                .arg(transcript.segments.size())
                .arg(c.removed)));
    }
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

TEST(TranscriptAssemblyTest, CrosstalkWinnerTakesTheEarlierPlace) {
    // Channel 2 echoes channel 1's middle segment more confidently; it lands in between.
    const auto transcript = TranscriptAssembly::assembleMultichannel(
        withChannels(
            {{"1", {word("a", 0, 1000), word("b", 5000, 7000, 0.5), word("c", 12000, 13000)}},
             {"2", {word("B", 5200, 6800, 0.9)}}}),
        20);
    QStringList texts;
    for (const auto &segment : transcript.segments)
        texts.append(QStringLiteral("%1:%2").arg(segment.speaker).arg(segment.text));
    EXPECT_EQ(texts, QStringList({"0:a", "1:B", "0:c"}));
}

TEST(TranscriptAssemblyTest, NoChannelsFallsBackToUtterances) {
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
