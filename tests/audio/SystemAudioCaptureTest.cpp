/*
 * Tests SystemAudioCapture against a fake backend. It covers the static conversion of raw float or
 * 16-bit data into 16-bit chunks, and the start, stop and end of a recording from the monitor
 * source. A fixture runs each start as a coroutine and spins the Qt event loop until it finishes,
 * so an error the start throws comes back as text. The last tests hold a start inside the backend,
 * to check that a start finishing after a stop or during destruction leaves nothing recording.
 */
#include "SystemAudioCapture.h"
#include "AudioCaptureError.h"
#include "FakeAudioCaptureBackend.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace {

// Reinterprets the floats as raw bytes in host order, 4 per value, the way the backend delivers
// them.
QByteArray floats(const std::vector<float> &values) {
    return QByteArray(reinterpret_cast<const char *>(values.data()),
                      static_cast<qsizetype>(values.size() * sizeof(float)));
}

// An odd trailing byte is dropped, so 5 bytes give 2 samples.
std::vector<qint16> int16s(const QByteArray &bytes) {
    std::vector<qint16> out(static_cast<std::size_t>(bytes.size()) / 2);
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

TEST(SystemAudioConversion, FloatsBecomeClamped16BitSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The 40 bytes are the 10 floats. Values scale by 32767 and truncate toward zero, so 0.5 gives
    // 16383 and -0.5 gives -16383. Anything past ±1 clamps to ±32767, never -32768, and NaN lands
    // on 32767.
    const QByteArray out = SystemAudioCapture::extractAudioData(
        floats({1.0f, 1.5f, -1.0f, -1.5f, 0.5f, -0.5f, nan, inf, -inf, 0.0f}).constData(), 40,
        AudioSampleType::Float32);
    EXPECT_EQ(int16s(out), (std::vector<qint16>{32767, 32767, -32767, -32767, 16383, -16383, 32767,
                                                32767, -32767, 0}));
}

TEST(SystemAudioConversion, PartialFloatsAreIgnoredAndIntegerDataPassesUnchanged) {
    // 4002 bytes hold 1000 whole floats plus 2 stray bytes. Only the floats convert, giving 2000
    // bytes of 16-bit samples.
    const QByteArray fourThousandTwo(4002, '\0');
    EXPECT_EQ(SystemAudioCapture::extractAudioData(fourThousandTwo.constData(), 4002,
                                                   AudioSampleType::Float32)
                  .size(),
              2000);
    // Int16 input is copied byte for byte, whatever the values.
    const QByteArray pcm("\x01\x80\xff\x7f", 4);
    EXPECT_EQ(SystemAudioCapture::extractAudioData(pcm.constData(), 4, AudioSampleType::Int16),
              pcm);
    // A null pointer is accepted when the length is 0.
    EXPECT_TRUE(
        SystemAudioCapture::extractAudioData(nullptr, 0, AudioSampleType::Float32).isEmpty());
}

class SystemAudioCaptureTest : public ::testing::Test {
  protected:
    // Runs a start to its end; the error's text, or empty.
    QString start() {
        bool done = false;
        QString error;
        // A captureless lambda that takes references as parameters. A coroutine keeps its
        // parameters in its own frame, while captures would live in the lambda object, a temporary
        // that is gone once this statement ends.
        [](SystemAudioCapture &capture, bool &done, QString &error) -> QCoro::Task<void> {
            try {
                co_await capture.startCapture();
            } catch (const AudioCaptureError &e) {
                error = e.message();
            } catch (const AudioBackendError &e) {
                error = e.message();
            }
            done = true;
        }(capture, done, error);
        // qWaitFor runs the event loop so the start can finish; a start still running after 5 s
        // fails the test.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
        return error;
    }

    // Declared before the capture, so it is built first and destroyed last, because the capture is
    // constructed over it.
    FakeAudioCaptureBackend backend;
    SystemAudioCapture capture{backend};
};

TEST_F(SystemAudioCaptureTest, RecordsTheMonitorAsFloatAndYieldsConvertedChunks) {
    const ChunkStream stream = capture.makeAudioStream();
    EXPECT_EQ(start(), QString());
    ASSERT_TRUE(capture.isCapturing());
    // Recording asks the backend for 16000 Hz, one channel, 32-bit float.
    EXPECT_EQ(backend.requestedFormat(monitor), (AudioFormat{16000, 1, AudioSampleType::Float32}));

    backend.deliver(monitor, floats({0.5f, -0.5f}));
    backend.deliver(monitor, QByteArray(3, '\0')); // less than one float: no chunk
    // 0.5 and -0.5 become 16383 and -16383, as in the conversion test.
    EXPECT_EQ(int16s(*stream.tryNext()), (std::vector<qint16>{16383, -16383}));
    EXPECT_FALSE(stream.tryNext().has_value());

    EXPECT_EQ(start(), QString()); // while capturing: nothing new
    // Still only one backend start.
    EXPECT_EQ(backend.startCount(monitor), 1);
    capture.stopCapture();
    // Stopping ends the stream that was made before the start.
    EXPECT_TRUE(stream.hasEnded());
    EXPECT_FALSE(backend.isRecording(monitor));
}

TEST_F(SystemAudioCaptureTest, StartErrorsReachTheCaller) {
    // With no source format, the start fails as unsupported; a backend start failure passes its
    // own message through.
    backend.setSourceFormat(monitor, std::nullopt);
    EXPECT_EQ(start(), QStringLiteral("Audio capture is not supported"));
    backend.setSourceFormat(monitor, AudioFormat{44100, 2, AudioSampleType::Int16});
    backend.failNextStart(monitor, QStringLiteral("Invalid argument"));
    EXPECT_EQ(start(), QStringLiteral("Invalid argument"));
    EXPECT_FALSE(capture.isCapturing());
}

TEST_F(SystemAudioCaptureTest, AStreamStoppedByTheServerEndsAndANewStartWorks) {
    const ChunkStream stream = capture.makeAudioStream();
    // The result is ignored here; this test is about the end that the server causes.
    start();
    backend.endRecording(monitor, QStringLiteral("Connection terminated"));
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_TRUE(stream.hasEnded());
    capture.stopCapture(); // nothing left to stop

    // A fresh stream for the second recording, since the first one has ended.
    const ChunkStream next = capture.makeAudioStream();
    EXPECT_EQ(start(), QString());
    EXPECT_TRUE(capture.isCapturing());
    backend.deliver(monitor, floats({1.0f}));
    EXPECT_TRUE(next.tryNext().has_value());
}

TEST_F(SystemAudioCaptureTest, AStartThatCompletesAfterAStopIsDiscarded) {
    // Starts reach the backend but do not finish until releaseStarts is called.
    backend.holdStarts(monitor);
    bool done = false;
    [](SystemAudioCapture &capture, bool &done) -> QCoro::Task<void> {
        co_await capture.startCapture();
        done = true;
    }(capture, done);
    // Waiting for the count makes sure the stop comes while the backend start is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend.startCount(monitor) == 1; }, 5000));
    capture.stopCapture();
    // The start now finishes after the stop, so the capture must drop it and end the recording it
    // opened.
    backend.releaseStarts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(backend.isRecording(monitor));
}

// The recording a late start made must end while the backend is known to be there: in
// the capture's destructor, not whenever the worker's result is released.
TEST_F(SystemAudioCaptureTest, ACaptureDestroyedDuringAStartEndsWhatItStarted) {
    // Held as above, so the capture is destroyed while a backend start is in flight.
    backend.holdStarts(monitor);
    auto doomed = std::make_unique<SystemAudioCapture>(backend);
    bool done = false;
    [](SystemAudioCapture &capture, bool &done) -> QCoro::Task<void> {
        co_await capture.startCapture();
        done = true;
    }(*doomed, done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend.startCount(monitor) == 1; }, 5000));
    backend.releaseStarts();
    // The worker finishes without the event loop, so the start cannot complete.
    for (int i = 0; i < 5000 && !backend.isRecording(monitor); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(backend.isRecording(monitor));
    // Destruction alone must end the recording that the late start made.
    doomed.reset();
    EXPECT_FALSE(backend.isRecording(monitor));
    // The abandoned start resumes and finds the capture gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
}

} // namespace
