/*
 * Checks that SilenceDetector tells quiet chunks of 16-bit samples from loud ones, counts quiet
 * time from chunk lengths, calls its timeout callback once, and logs when a long silence is
 * broken. The tests treat 1600 samples as 0.1 s, which means 16000 samples per second per channel:
 * 600 quiet chunks reach a 60 s timeout.
 */
#include "SilenceDetector.h"
#include "LogCapture.h"
#include "WavTestFile.h"

#include <gtest/gtest.h>

namespace {

// Interleaves left and right for each frame, so 1600 frames make 3200 samples, or 6400 bytes.
QByteArray stereoChunk(std::size_t frames, qint16 left, qint16 right) {
    std::vector<qint16> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    return samplesChunk(samples);
}

TEST(SilenceDetector, JudgesChunksByTheRootMeanSquareOfEachChannel) {
    struct Case {
        const char *name;
        int channels;
        QByteArray chunk;
        bool quiet;
    };
    // The pairs 399/400 and 149/150 pin the loudness boundary from each side, and -399 is as quiet
    // as 399. Input with no whole frame counts as quiet.
    const Case cases[] = {
        {"mono 399", 1, constantChunk(1600, 399), true},
        {"mono 400", 1, constantChunk(1600, 400), false},
        {"mono -399", 1, constantChunk(1600, -399), true},
        {"mono empty", 1, QByteArray(), true},
        {"stereo 0/149", 2, stereoChunk(1600, 0, 149), true},
        {"stereo 0/150", 2, stereoChunk(1600, 0, 150), false},
        {"stereo 400/0", 2, stereoChunk(1600, 400, 0), false},
        {"stereo 3 bytes", 2, QByteArray("\xff\x7f\x00", 3), true},
    };
    for (const Case &c : cases) {
        SilenceDetector detector;
        detector.setChannels(c.channels);
        // Far longer than anything fed in these cases.
        detector.setSilenceTimeoutSeconds(1000);
        detector.process(constantChunk(16, 0)); // something to lose if the chunk is loud
        const double before = detector.silentDuration();
        detector.process(c.chunk);
        // Quiet adds its length (maybe 0); anything else starts the count again.
        EXPECT_EQ(detector.silentDuration() >= before, c.quiet) << c.name;
    }
}

TEST(SilenceDetector, FiresOnceWhenTheQuietReachesTheTimeout) {
    LogCapture log;
    SilenceDetector detector;
    detector.setSilenceTimeoutSeconds(60);
    int fired = 0;
    detector.setOnSilenceTimeout([&] { ++fired; });
    // 599 chunks make 59.9 s, just under the 60 s timeout; the next chunk reaches it exactly.
    for (int i = 0; i < 599; ++i)
        detector.process(constantChunk(1600, 0));
    EXPECT_EQ(fired, 0);
    detector.process(constantChunk(1600, 0));
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(log.contains(Log::Level::Info, "Silence", "Silence timeout reached after 60s"));
    // Another 70 s of quiet must not call back a second time.
    for (int i = 0; i < 700; ++i)
        detector.process(constantChunk(1600, 0));
    EXPECT_EQ(fired, 1);

    detector.reset();
    EXPECT_FALSE(detector.hasFired());
    EXPECT_EQ(detector.silentDuration(), 0);
}

TEST(SilenceDetector, SoundResetsTheCountAndLogsOnlyLongSilences) {
    LogCapture log;
    SilenceDetector detector;
    // 3 s of quiet, broken without any Silence log line.
    for (int i = 0; i < 30; ++i)
        detector.process(constantChunk(1600, 0));
    detector.process(constantChunk(1600, 5000));
    EXPECT_EQ(detector.silentDuration(), 0);
    EXPECT_TRUE(log.lines("Silence").isEmpty());

    // 6 s of quiet, long enough to be logged when it is broken.
    for (int i = 0; i < 60; ++i)
        detector.process(constantChunk(1600, 0));
    detector.process(constantChunk(1600, 5000));
    EXPECT_TRUE(log.contains(Log::Level::Debug, "Silence", "Silence broken after 6s"));
}

TEST(SilenceDetector, AStereoChunkOnAMonoDetectorCountsTwiceItsLength) {
    SilenceDetector detector;
    // 3200 samples read as one channel make 0.2 s, where the same chunk would be 0.1 s as stereo.
    detector.process(stereoChunk(1600, 0, 0));
    EXPECT_DOUBLE_EQ(detector.silentDuration(), 0.2);
}

} // namespace
