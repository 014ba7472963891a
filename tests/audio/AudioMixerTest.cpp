/*
 * Tests AudioMixer, which takes 16-bit mic and system chunks through appendMic and appendSystem
 * and pushes mixed chunks into the stream made by makeOutputStream. In stereo the mic goes left
 * and the system right, with samples paired across chunk boundaries; in mono the two are summed
 * and clamped. flush emits whatever is waiting, pads the missing side with zeros and ends the
 * stream.
 */
#include "AudioMixer.h"
#include "WavTestFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>

namespace {

// Copies rather than casts, so the chunk's alignment does not matter; a trailing odd byte is
// dropped.
std::vector<qint16> samplesOf(const QByteArray &chunk) {
    std::vector<qint16> out(static_cast<std::size_t>(chunk.size()) / 2);
    if (!out.empty())
        std::memcpy(out.data(), chunk.constData(), out.size() * 2);
    return out;
}

std::vector<qint16> drain(const ChunkStream &stream) {
    std::vector<qint16> all;
    while (auto chunk = stream.tryNext()) {
        const auto samples = samplesOf(*chunk);
        all.insert(all.end(), samples.begin(), samples.end());
    }
    return all;
}

// Consecutive values from start, so each sample shows its position in what was sent.
std::vector<qint16> ramp(std::size_t count, qint16 start) {
    std::vector<qint16> out(count);
    std::iota(out.begin(), out.end(), start);
    return out;
}

class AudioMixerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mixer.setStereo(true);
        stream = mixer.makeOutputStream();
    }
    AudioMixer mixer;
    // A placeholder from a fresh pair, replaced in SetUp.
    ChunkStream stream = ChunkStream::make().first;
};

TEST_F(AudioMixerTest, PairsSamplesAndCarriesTheLongerSideToTheNextChunk) {
    mixer.appendMic(samplesChunk(ramp(1700, 1)));
    mixer.appendSystem(samplesChunk(ramp(1000, -1000)));
    EXPECT_FALSE(stream.tryNext().has_value()); // only 1000 pairs so far

    mixer.appendSystem(samplesChunk(ramp(700, 0)));
    const auto chunk = stream.tryNext();
    ASSERT_TRUE(chunk.has_value());
    // 1700 stereo frames × 4 bytes, the whole mic chunk once system audio covers it. Mic frame
    // 1000 is ramp value 1 + 1000 = 1001, and the right side continues into the second system
    // chunk, whose values 0 to 699 fill frames 1000 to 1699.
    ASSERT_EQ(chunk->size(), 1700 * 4);
    const auto frames = samplesOf(*chunk);
    EXPECT_EQ(frames[2 * 1000], 1001);  // left: mic sample 1001
    EXPECT_EQ(frames[2 * 1000 + 1], 0); // right: first sample of the second system chunk
    EXPECT_EQ(frames[2 * 1699 + 1], 699);
}

TEST_F(AudioMixerTest, NoFrameIsDroppedOrDuplicatedWhateverTheChunkSizes) {
    // A fixed seed, so every run sends the same chunk sizes.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> size(1, 2400);
    std::vector<qint16> micSent, systemSent;
    for (int round = 0; round < 400; ++round) {
        auto &sent = (random() % 2) ? micSent : systemSent;
        const auto chunk =
            ramp(static_cast<std::size_t>(size(random)), static_cast<qint16>(sent.size() % 20000));
        sent.insert(sent.end(), chunk.begin(), chunk.end());
        if (&sent == &micSent)
            mixer.appendMic(samplesChunk(chunk));
        else
            mixer.appendSystem(samplesChunk(chunk));
        // Keep the two sides within a second of each other, as live capture does.
        while (micSent.size() + 16000 <= systemSent.size() + 2400 ||
               systemSent.size() + 16000 <= micSent.size() + 2400) {
            // Pads the side that is behind with 1000-sample fills whenever the other leads by
            // 13600 or more. A following chunk of at most 2400 samples therefore keeps the gap
            // under 16000, the one second after which a side is padded.
            auto &behind = micSent.size() < systemSent.size() ? micSent : systemSent;
            const auto fill = ramp(1000, 7);
            behind.insert(behind.end(), fill.begin(), fill.end());
            if (&behind == &micSent)
                mixer.appendMic(samplesChunk(fill));
            else
                mixer.appendSystem(samplesChunk(fill));
        }
    }
    mixer.flush();

    const auto frames = drain(stream);
    // After flush the output is as long as the longer side, with the shorter side padded with
    // zeros.
    const std::size_t frameCount = std::max(micSent.size(), systemSent.size());
    ASSERT_EQ(frames.size(), frameCount * 2);
    micSent.resize(frameCount, 0);
    systemSent.resize(frameCount, 0);
    for (std::size_t i = 0; i < frameCount; ++i) {
        ASSERT_EQ(frames[2 * i], micSent[i]) << "frame " << i;
        ASSERT_EQ(frames[2 * i + 1], systemSent[i]) << "frame " << i;
    }
    EXPECT_TRUE(stream.hasEnded());
}

TEST_F(AudioMixerTest, ASideASecondAheadIsEmittedWithSilenceOnTheOther) {
    mixer.appendSystem(samplesChunk(std::vector<qint16>(15999, 9)));
    EXPECT_FALSE(stream.tryNext().has_value());
    // The 16000th system sample puts that side a second ahead, so those frames are emitted at once
    // with 0 for the mic.
    mixer.appendSystem(samplesChunk({9}));
    const auto frames = samplesOf(*stream.tryNext());
    ASSERT_EQ(frames.size(), 32000u);
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        ASSERT_EQ(frames[i], 0);
        ASSERT_EQ(frames[i + 1], 9);
    }
}

TEST_F(AudioMixerTest, FlushEmitsWhatWaitsPaddedAndEndsTheStreamOnce) {
    mixer.appendMic(samplesChunk(ramp(10, 1)));
    mixer.appendMic(QByteArray("\x05\x00\x07", 3)); // a trailing odd byte is ignored
    mixer.flush();
    const auto frames = drain(stream);
    // 11 frames: the ten ramp samples and the 5 from the odd-length chunk, each with 0 on the
    // right.
    ASSERT_EQ(frames.size(), 22u);
    EXPECT_EQ(frames[20], 5);
    EXPECT_EQ(frames[21], 0);
    EXPECT_TRUE(stream.hasEnded());
    mixer.flush(); // nothing waits, no stream: nothing happens
}

TEST(AudioMixerMono, SumsAreClampedToSixteenBits) {
    struct Case {
        qint16 mic, system, expected;
    };
    // Mono is the default: 30000 + 10000 clamps to 32767 and −40000 to −32768, while sums in range
    // pass through, such as 32767 − 32768 = −1.
    for (const Case c : {Case{30000, 10000, 32767}, Case{-30000, -10000, -32768},
                         Case{100, -300, -200}, Case{32767, -32768, -1}}) {
        AudioMixer mixer;
        const ChunkStream stream = mixer.makeOutputStream();
        mixer.appendMic(constantChunk(1600, c.mic));
        mixer.appendSystem(constantChunk(1600, c.system));
        const auto samples = samplesOf(*stream.tryNext());
        ASSERT_EQ(samples.size(), 1600u);
        EXPECT_EQ(samples.front(), c.expected) << c.mic << " + " << c.system;
    }
}

} // namespace
