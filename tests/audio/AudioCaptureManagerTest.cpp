/*
 * Drives AudioCaptureManager against FakeAudioCaptureBackend, which the tests feed by hand with
 * mic and monitor chunks, then checks the WAV written to a temporary folder, the level stream, the
 * ready callback, log lines and counters. Each test starts a capture through the fixture's
 * start(), which records every channel count the manager reports as ready. A mic-only start
 * reports before startCapture returns, but a dual start reports only after system audio has
 * started, so dual tests wait with waitForReady(). Delivery is asynchronous, so tests poll the
 * manager's counters with QTest::qWaitFor before stopping, and read the file only after
 * stopCapture.
 */
#include "AudioCaptureManager.h"
#include "AudioCaptureError.h"
#include "FakeAudioCaptureBackend.h"
#include "LogCapture.h"
#include "SmallTmpfs.h"
#include "SyncProbe.h"
#include "WavTestFile.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds count 32-bit float samples of one value as raw bytes, used here for monitor chunks; 1600
// samples give 6400 bytes.
QByteArray floatChunk(std::size_t count, float value) {
    const std::vector<float> samples(count, value);
    return QByteArray(reinterpret_cast<const char *>(samples.data()),
                      static_cast<qsizetype>(count * sizeof(float)));
}

// Takes every chunk already buffered, without waiting, and joins them as 16-bit samples. size() /
// 2 drops a trailing odd byte, and the loop stops at the first empty tryNext whether or not the
// stream has ended.
std::vector<qint16> drain(const ChunkStream &stream) {
    std::vector<qint16> all;
    while (auto chunk = stream.tryNext()) {
        const auto *samples = reinterpret_cast<const qint16 *>(chunk->constData());
        all.insert(all.end(), samples, samples + chunk->size() / 2);
    }
    return all;
}

class AudioCaptureManagerTest : public ::testing::Test {
  protected:
    QString savePath() const { return folder.filePath("rec.wav"); }
    // Every ready channel count is appended, so comparing readyChannels with {1} or {2} checks
    // both the count and that the callback came exactly once.
    void start(bool systemAudio, std::optional<QString> url) {
        manager.startCapture(systemAudio, systemAudio, url,
                             [this](int channels) { readyChannels.push_back(channels); });
    }
    // Spins the event loop for up to 5 s so queued callbacks from the backend can arrive.
    bool waitForReady() {
        return QTest::qWaitFor([this] { return !readyChannels.empty(); }, 5000);
    }
    // Needs an exact match, so a count that overshoots never satisfies the wait.
    bool waitForMicChunks(long count) {
        return QTest::qWaitFor([&] { return manager.micChunksReceived() == count; }, 5000);
    }

    QTemporaryDir folder;
    FakeAudioCaptureBackend backend;
    AudioCaptureManager manager{backend};
    LogCapture log;
    std::vector<int> readyChannels;
};

TEST_F(AudioCaptureManagerTest, MicOnlyWritesAMonoFileAndFeedsTheLevelStream) {
    // Prepared before the start, so this capture feeds it.
    const ChunkStream level = manager.prepareAudioStream();
    start(false, savePath());
    EXPECT_EQ(readyChannels, std::vector<int>{1}); // before the start returned
    EXPECT_TRUE(manager.isCapturing());

    // Chunk i holds 320 samples of value i, so the last chunk starts at sample 320 × 249 = 79680
    // and the file holds 250 × 320 = 80000 frames.
    for (int i = 0; i < 250; ++i)
        backend.deliver(mic, constantChunk(320, static_cast<qint16>(i)));
    ASSERT_TRUE(QTest::qWaitFor([this] { return manager.micChunksReceived() == 250; }, 5000));
    manager.stopCapture();

    EXPECT_TRUE(
        log.contains(Log::Level::Info, "AudioCapture", "Capture started — mic only, 1 channel"));
    EXPECT_TRUE(log.contains(Log::Level::Info, "AudioCapture",
                             "Stream diagnostics — mic chunks: 250 (mic-only mode)"));
    EXPECT_EQ(manager.savedAudioURL(), savePath());
    const auto wav = WavTestFile::read(savePath());
    EXPECT_EQ(wav.channels, 1);
    ASSERT_EQ(wav.frameCount(), 250u * 320u);
    EXPECT_EQ(wav.samples[320 * 249], 249);
    // The level stream receives the same samples, in the same order, as the file, and the stop
    // ends it.
    EXPECT_EQ(drain(level), wav.samples);
    EXPECT_TRUE(level.hasEnded());
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_FALSE(backend.isRecording(mic));
}

TEST_F(AudioCaptureManagerTest, DualCaptureWritesStereoWithTheMicrophoneOnTheLeft) {
    start(true, savePath());
    ASSERT_TRUE(waitForReady());
    EXPECT_EQ(readyChannels, std::vector<int>{2}); // once system audio has started
    EXPECT_TRUE(manager.systemAudioActive());

    // In step, as live sources deliver; a side a second ahead would be padded instead.
    for (long i = 1; i <= 10; ++i) {
        // 10 rounds of 1600 frames make 16000 frames; waiting for each mixed chunk before the next
        // round keeps the two sides paired rather than padded.
        backend.deliver(mic, constantChunk(1600, 1000));
        backend.deliver(monitor, floatChunk(1600, 0.5f));
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager.mixedChunksOutput() == i; }, 5000));
    }
    manager.stopCapture();

    const auto wav = WavTestFile::read(savePath());
    ASSERT_EQ(wav.channels, 2);
    ASSERT_EQ(wav.frameCount(), 16000u);
    for (std::size_t i = 0; i < wav.frameCount(); ++i) {
        ASSERT_EQ(wav.samples[2 * i], 1000);
        // The mic is on the left at 1000, and the test expects the 0.5 float on the right to come
        // out as 16383.
        ASSERT_EQ(wav.samples[2 * i + 1], 16383);
    }
    EXPECT_TRUE(
        log.contains(Log::Level::Info, "AudioCapture",
                     "Stream diagnostics — mic chunks: 10, system chunks: 10, mixed output: 10"));
    EXPECT_FALSE(backend.isRecording(monitor));
    EXPECT_FALSE(manager.systemAudioActive());
}

TEST_F(AudioCaptureManagerTest, WithoutSystemAudioSourceItRecordsTheMicrophoneAlone) {
    // With no format for the monitor source, the manager records mono, logs the permission error
    // before start returns and never starts the monitor.
    backend.setSourceFormat(monitor, std::nullopt);
    start(true, savePath());
    EXPECT_EQ(readyChannels, std::vector<int>{1});
    EXPECT_TRUE(log.contains(Log::Level::Error, "AudioCapture",
                             "Screen Recording permission not granted — system audio unavailable"));
    backend.deliver(mic, constantChunk(100, 1));
    ASSERT_TRUE(waitForMicChunks(1));
    manager.stopCapture();
    EXPECT_EQ(WavTestFile::read(savePath()).channels, 1);
    EXPECT_EQ(backend.startCount(monitor), 0);
}

TEST_F(AudioCaptureManagerTest, AFailedSystemStartFallsBackToAMonoFile) {
    // The monitor's start fails asynchronously, so the ready callback comes later with 1 channel
    // and the file stays mono.
    backend.failNextStart(monitor, QStringLiteral("Access denied"));
    start(true, savePath());
    ASSERT_TRUE(waitForReady());
    EXPECT_EQ(readyChannels, std::vector<int>{1});
    EXPECT_TRUE(log.contains(Log::Level::Error, "AudioCapture",
                             "System audio failed, falling back to mic only: Access denied"));
    EXPECT_TRUE(log.contains(Log::Level::Info, "AudioCapture",
                             "Capture started — mic only (fallback), 1 channel"));

    backend.deliver(mic, constantChunk(100, 3));
    ASSERT_TRUE(waitForMicChunks(1)) << "recorded by the microphone alone";
    manager.stopCapture();
    const auto wav = WavTestFile::read(savePath());
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.frameCount(), 100u);
}

TEST_F(AudioCaptureManagerTest, SystemAudioThatEndsEarlyLeavesTheMicrophoneRecording) {
    start(true, savePath());
    ASSERT_TRUE(waitForReady());
    // Ends the monitor's recording before it delivered anything, which is why the stop later logs
    // the ZERO chunks error.
    backend.endRecording(monitor, QStringLiteral("Entity killed"));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return log.contains(Log::Level::Info, "AudioCapture", "System audio stream ended");
        },
        5000));
    backend.deliver(mic, constantChunk(16000, 5)); // a second ahead: emitted with silence
    ASSERT_TRUE(QTest::qWaitFor([this] { return manager.mixedChunksOutput() == 1; }, 5000));
    EXPECT_TRUE(manager.isCapturing());
    manager.stopCapture();
    const auto wav = WavTestFile::read(savePath());
    EXPECT_EQ(wav.frameCount(), 16000u);
    // The right side of the first frame is silence: the mic's second was emitted padded instead of
    // waiting for system audio that no longer comes.
    EXPECT_EQ(wav.samples[1], 0);
    EXPECT_TRUE(log.contains(Log::Level::Error, "AudioCapture",
                             "System audio produced ZERO chunks — system audio was not captured"));
}

TEST_F(AudioCaptureManagerTest, AStopDuringThePendingSystemStartLeavesNothingRunning) {
    // Keeps the monitor start pending, so the stop lands between the start call and its
    // completion.
    backend.holdStarts(monitor);
    start(true, savePath());
    ASSERT_TRUE(QTest::qWaitFor([this] { return backend.startCount(monitor) == 1; }, 5000));
    manager.stopCapture();
    // The size right after the stop; the late start must add nothing to the file.
    const auto sizeAtStop = QFileInfo(savePath()).size();
    // Lets the held start complete after the stop; the manager must end the recording it produces
    // and report no readiness.
    backend.releaseStarts();
    ASSERT_TRUE(QTest::qWaitFor([this] { return backend.endedRecordingCount(monitor) == 1; }, 5000))
        << "the late start's recording ends";

    EXPECT_TRUE(readyChannels.empty());
    EXPECT_FALSE(backend.isRecording(monitor));
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_EQ(QFileInfo(savePath()).size(), sizeAtStop);
    EXPECT_TRUE(WavTestFile::read(savePath()).isValid);
}

TEST_F(AudioCaptureManagerTest, StartsThatCannotRecordThrowAndLeaveNothingRunning) {
    const ChunkStream level = manager.prepareAudioStream();
    // A mic with no format makes startCapture throw AudioCaptureError.
    backend.setSourceFormat(mic, std::nullopt);
    EXPECT_THROW(start(false, savePath()), AudioCaptureError);
    EXPECT_TRUE(level.hasEnded()); // a waiting silence monitor is released

    backend.setSourceFormat(mic, AudioFormat{44100, 1});
    try {
        // An uncreatable path makes startCapture throw the writer's own error type, even though
        // the mic now has a format.
        start(false, folder.filePath("no/such/folder/rec.wav"));
        FAIL() << "a capture that writes nowhere started";
    } catch (const AudioFileWriterError &error) {
        EXPECT_EQ(error.errorCase(), AudioFileWriterError::Case::cannotCreateFile);
    }
    // After either failure nothing keeps running and no readiness was reported.
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_FALSE(backend.isRecording(mic));
    EXPECT_TRUE(readyChannels.empty());
    EXPECT_TRUE(log.anyContains("Failed to create audio file writer: "));
}

TEST_F(AudioCaptureManagerTest, ASecondStartWhileCapturingChangesNothing) {
    // The first capture has no path and saves nothing. The second start, with a path and system
    // audio, is ignored: no second mic start, no second callback, no file.
    start(false, std::nullopt);
    start(true, savePath());
    EXPECT_EQ(readyChannels, std::vector<int>{1});
    EXPECT_EQ(backend.startCount(mic), 1);
    manager.stopCapture();
    EXPECT_FALSE(manager.savedAudioURL().has_value());
    EXPECT_FALSE(QFileInfo::exists(savePath()));
    EXPECT_TRUE(log.anyContains("Capture stopped — audio saved to: none"));
}

TEST_F(AudioCaptureManagerTest, AVanishingMicrophoneEndsTheCaptureAndKeepsTheRecording) {
    QSignalSpy ended(&manager, &AudioCaptureManager::captureEndedByItself);
    const ChunkStream level = manager.prepareAudioStream();
    start(false, savePath());
    backend.deliver(mic, constantChunk(8000, 7));
    backend.endRecording(mic, QStringLiteral("Entity killed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, 5000));

    EXPECT_EQ(ended.at(0).at(0).toString(), QStringLiteral("Entity killed"));
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_TRUE(log.contains(Log::Level::Error, "AudioCapture",
                             "Capture ended unexpectedly: Entity killed"));
    // The 8000 frames delivered before the mic ended stay in the saved file.
    EXPECT_EQ(WavTestFile::read(*manager.savedAudioURL()).frameCount(), 8000u);
    // Accepts either order: the level stream may already have ended or may still hold unread
    // chunks.
    EXPECT_TRUE(level.hasEnded() || !drain(level).empty());
}

TEST_F(AudioCaptureManagerTest, AFullFileEndsTheCaptureAsAtItsLongestLength) {
    // A cap of 3200 data bytes. Each 1000-sample mono chunk is 2000 bytes, so the first fits whole
    // and the second adds only the 1200 bytes that still fit. Reaching the cap ends the capture on
    // its own.
    manager.setMaximumFileBytes(3200);
    QSignalSpy ended(&manager, &AudioCaptureManager::captureEndedByItself);
    start(false, savePath());
    for (int i = 0; i < 3; ++i)
        backend.deliver(mic, constantChunk(1000, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, 5000));
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_EQ(WavTestFile::read(savePath()).dataSize, 3200u);
}

TEST_F(AudioCaptureManagerTest, ACaptureWithoutPreparedLevelStreamFeedsNone) {
    const ChunkStream earlier = manager.prepareAudioStream();
    start(false, std::nullopt);
    manager.stopCapture();
    ASSERT_TRUE(earlier.hasEnded());

    start(false, savePath());
    for (int i = 0; i < 500; ++i)
        backend.deliver(mic, constantChunk(1600, 1));
    ASSERT_TRUE(QTest::qWaitFor([this] { return manager.micChunksReceived() == 500; }, 5000));
    // 500 chunks later the ended stream still buffers nothing, so a capture feeds only a stream
    // prepared for it.
    EXPECT_EQ(earlier.bufferedChunkCount(), 0u);
    manager.stopCapture();
    EXPECT_EQ(WavTestFile::read(savePath()).frameCount(), 500u * 1600u);
}

TEST_F(AudioCaptureManagerTest, TheStopWritesEverythingDeliveredBeforeIt) {
    // Runs the same check in mono and in stereo; readyChannels is cleared so that waitForReady
    // waits for this pass's callback.
    for (const bool systemAudio : {false, true}) {
        const QString file = folder.filePath(systemAudio ? "dual.wav" : "mic.wav");
        readyChannels.clear();
        const ChunkStream level = manager.prepareAudioStream();
        start(systemAudio, file);
        ASSERT_TRUE(waitForReady());
        for (int i = 0; i < 10; ++i) {
            // The mic sends 10 × 1700 = 17000 frames and the monitor 10 × 1600 = 16000, all before
            // the stop forwards any of it.
            backend.deliver(mic, constantChunk(1700, 1000));
            backend.deliver(monitor, floatChunk(1600, 0.5f));
        }
        manager.stopCapture(); // before any of it was forwarded

        const auto wav = WavTestFile::read(file);
        ASSERT_EQ(wav.frameCount(), 17000u) << file.toStdString();
        EXPECT_EQ(wav.channel(0), std::vector<qint16>(17000, 1000));
        if (systemAudio) {
            std::vector<qint16> right(17000, 0);
            // In stereo the last 1000 frames have no system audio and are padded with 0.
            std::fill(right.begin(), right.begin() + 16000, 16383);
            EXPECT_EQ(wav.channel(1), right);
        }
        EXPECT_EQ(drain(level), wav.samples);
    }
}

TEST_F(AudioCaptureManagerTest, AFailedWriteEndsTheCaptureWithWhatWasWritten) {
    SmallTmpfs disk(200 * 1024);
    REQUIRE_SMALL_TMPFS(disk);
    QSignalSpy ended(&manager, &AudioCaptureManager::captureEndedByItself);
    // Each second's chunk holds 16000 samples of value second + 1, so the file shows which seconds
    // survived and in what order.
    start(false, disk.filePath("rec.wav"));
    for (int second = 0; second < 10; ++second) // 320 KB of audio for a 200 KB disk
        backend.deliver(mic, constantChunk(16000, static_cast<qint16>(second + 1)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, 5000));

    const QString reason = "Failed to write audio data: No space left on device";
    EXPECT_EQ(ended.at(0).at(0).toString(), reason);
    EXPECT_TRUE(
        log.contains(Log::Level::Error, "AudioCapture", "Capture ended unexpectedly: " + reason));
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_FALSE(backend.isRecording(mic));
    EXPECT_EQ(manager.savedAudioURL(), disk.filePath("rec.wav"));

    // Every second that fit, whole and in order, and a header that counts them all.
    const auto wav = WavTestFile::read(disk.filePath("rec.wav"));
    ASSERT_TRUE(wav.isValid);
    EXPECT_EQ(wav.fileSize, 44 + static_cast<qint64>(wav.dataSize));
    EXPECT_EQ(wav.riffSize, 36 + wav.dataSize);
    // A second is 16000 mono frames, or 32000 bytes. The data must hold whole seconds only, at
    // least 5 of them (5 × 32000 + 44 bytes fit in 200 KB), and second s must start with s + 1.
    const std::size_t seconds = wav.frameCount() / 16000;
    EXPECT_EQ(wav.frameCount(), seconds * 16000);
    EXPECT_GE(seconds, 5u);
    for (std::size_t s = 0; s < seconds; ++s)
        EXPECT_EQ(wav.samples[s * 16000], static_cast<qint16>(s + 1));
}

// The file's last sync runs on the writer's thread after the stop; a failure there is still
// reported, as a failed write of the recording's end.
TEST_F(AudioCaptureManagerTest, ALastSyncThatFailsIsReportedAfterTheStop) {
    SyncProbe probe;
    probe.failWith(EIO);
    QSignalSpy failed(&manager, &AudioCaptureManager::recordingFileFailed);
    start(false, savePath());
    backend.deliver(mic, constantChunk(1600, 1000)); // 0.1 s: the last sync is the only one
    ASSERT_TRUE(waitForMicChunks(1));
    manager.stopCapture();

    // The failure is reported twice: as a logged error naming the recording's end, and through
    // recordingFileFailed with the bare reason. Both may arrive after stopCapture returned, hence
    // the 10 s waits.
    const QString reason = "Failed to write audio data: Input/output error";
    const QString line = "Failed to write the end of the recording: " + reason;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log.contains(Log::Level::Error, "AudioCapture", line); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 10000));
    EXPECT_EQ(failed.at(0).at(0).toString(), reason);
    EXPECT_EQ(WavTestFile::read(savePath()).frameCount(), 1600u) << "what was written stays";
}

} // namespace
