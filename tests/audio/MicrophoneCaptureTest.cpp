/*
 * Tests MicrophoneCapture against the fake backend, checking what it asks the server for, how
 * delivered bytes become stream chunks, how errors pass through, and what gets logged. Each test
 * gets a new fixture, so backend counts start from zero.
 */
#include "MicrophoneCapture.h"
#include "AudioCaptureError.h"
#include "FakeAudioCaptureBackend.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {

class MicrophoneCaptureTest : public ::testing::Test {
  protected:
    FakeAudioCaptureBackend backend;
    // Declared after backend, so it is destroyed first and its recording handle never outlives the
    // backend.
    MicrophoneCapture capture{backend};
    LogCapture log;
};

TEST_F(MicrophoneCaptureTest, AsksTheServerFor16kMono16BitAndPassesWholeSamplesOn) {
    const ChunkStream stream = capture.makeAudioStream();
    capture.startCapture();

    ASSERT_TRUE(capture.isCapturing());
    // The request is 16 kHz mono Int16, while the logged hardware format is the fake's default of
    // 48000 Hz stereo.
    EXPECT_EQ(backend.requestedFormat(mic), (AudioFormat{16000, 1, AudioSampleType::Int16}));
    EXPECT_TRUE(
        log.contains(Log::Level::Info, "MicCapture", "Mic hardware format: 48000.000000Hz, 2ch"));

    backend.deliver(mic, QByteArray("\x01\x02\x03", 3)); // odd byte dropped
    backend.deliver(mic, QByteArray());                  // no chunk
    // 2730 bytes is even, so the chunk passes whole; the empty delivery makes no chunk, which
    // leaves a chunk count of 2.
    backend.deliver(mic, QByteArray(2730, '\x05'));

    EXPECT_EQ(stream.tryNext(), QByteArray("\x01\x02", 2));
    EXPECT_EQ(stream.tryNext()->size(), 2730);
    EXPECT_FALSE(stream.tryNext().has_value());
    EXPECT_EQ(capture.chunkCount(), 2);
    EXPECT_EQ(log.lines("MicCapture").filter("First mic chunk").size(), 1);
    // Logged for the first chunk only: the 3-byte delivery trimmed to 2 bytes.
    EXPECT_TRUE(log.contains(Log::Level::Info, "MicCapture", "First mic chunk: 2 bytes"));
}

TEST_F(MicrophoneCaptureTest, WithoutInputDeviceThrowsAndTouchesNothing) {
    // A missing format and a 0 Hz sample rate are both treated as having no input device.
    for (const auto format : {std::optional<AudioFormat>(), std::optional(AudioFormat{0, 1})}) {
        backend.setSourceFormat(mic, format);
        try {
            capture.startCapture();
            FAIL() << "no error";
        } catch (const AudioCaptureError &error) {
            EXPECT_EQ(error.errorCase(), AudioCaptureError::Case::noInputDevice);
            EXPECT_EQ(error.message(), QStringLiteral("No microphone found"));
        }
        EXPECT_FALSE(capture.isCapturing());
        // Zero shows the format check rejects the start before the backend is asked.
        EXPECT_EQ(backend.startCount(mic), 0);
        capture.stopCapture(); // does nothing
    }
    EXPECT_TRUE(log.contains(Log::Level::Error, "MicCapture", "No input device — sampleRate is 0"));
    EXPECT_FALSE(log.anyContains("Mic capture stopped"));
}

TEST_F(MicrophoneCaptureTest, AFailedStartPassesTheServerErrorOnAndALaterStartWorks) {
    backend.failNextStart(mic, QStringLiteral("Access denied"));
    // The backend's own error type reaches the caller unwrapped.
    EXPECT_THROW(capture.startCapture(), AudioBackendError);
    EXPECT_FALSE(capture.isCapturing());

    capture.startCapture();
    EXPECT_TRUE(capture.isCapturing());
    capture.startCapture(); // already capturing: nothing new
    // Two starts: the fake counts the failed one, and the third call never reaches the backend.
    EXPECT_EQ(backend.startCount(mic), 2);
}

TEST_F(MicrophoneCaptureTest, StopEndsTheStreamAfterItsChunksAndCountsThem) {
    const ChunkStream stream = capture.makeAudioStream();
    capture.startCapture();
    for (int i = 0; i < 3; ++i)
        backend.deliver(mic, QByteArray(640, '\0'));
    capture.stopCapture();

    EXPECT_FALSE(backend.isRecording(mic));
    // Stopping dropped the recording handle, which cleared the fake's callbacks, so nothing
    // receives the data.
    EXPECT_FALSE(backend.deliver(mic, QByteArray(640, '\0')));
    EXPECT_TRUE(
        log.contains(Log::Level::Info, "MicCapture", "Mic capture stopped — 3 chunks produced"));
    // Chunks buffered before the stop can still be read, and only then does the stream report its
    // end.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(stream.tryNext().has_value());
    EXPECT_TRUE(stream.hasEnded());
}

TEST_F(MicrophoneCaptureTest, ADeviceThatGoesAwayEndsTheStreamWithItsReason) {
    const ChunkStream stream = capture.makeAudioStream();
    capture.startCapture();
    // Simulates the server ending the recording, as a vanished device would.
    backend.endRecording(mic, QStringLiteral("Entity killed"));
    EXPECT_TRUE(stream.hasEnded());
    EXPECT_EQ(stream.endReason(), QStringLiteral("Entity killed"));
}

} // namespace
