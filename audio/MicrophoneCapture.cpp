/*
 * Records the default input through the backend and feeds it to a ChunkStream read on the main
 * thread. startCapture makes sure a stream is open and rejects a device without a usable sample
 * rate. It then starts a recording whose callbacks hold a per-capture Tap, which yields
 * even-length chunks and counts them on the audio thread. stopCapture ends the recording, then
 * finishes and drops the stream.
 */
#include "MicrophoneCapture.h"

#include "AudioCaptureError.h"
#include "Log.h"

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("MicCapture"));
    return instance;
}

} // namespace

AudioFormat MicrophoneCapture::targetFormat() {
    return {targetSampleRate, static_cast<int>(targetChannels), AudioSampleType::Int16};
}

MicrophoneCapture::MicrophoneCapture(AudioCaptureBackend &backend)
    : m_backend(backend) {}

MicrophoneCapture::~MicrophoneCapture() {
    stopCapture();
}

ChunkStream MicrophoneCapture::makeAudioStream() {
    auto [stream, continuation] = ChunkStream::make();
    m_audioStream = stream;
    m_audioContinuation = continuation;
    return stream;
}

ChunkStream MicrophoneCapture::audioStream() {
    // Hands out the current stream, or makes one when none is held, for example after stopCapture
    // dropped it.
    return m_audioStream ? *m_audioStream : makeAudioStream();
}

long MicrophoneCapture::chunkCount() const {
    return m_tap->chunkCount.load(std::memory_order_relaxed);
}

void MicrophoneCapture::startCapture() {
    if (isCapturing())
        return;
    // A stream already finished, for example by the server's onEnded, takes no more chunks, so a
    // new one is made.
    if (!m_audioContinuation || m_audioContinuation->isFinished())
        makeAudioStream();

    const AudioFormat hardware =
        m_backend.sourceFormat(AudioSourceKind::DefaultInput).value_or(AudioFormat{});
    logger().info("Mic hardware format: %fHz, %uch", {hardware.sampleRate, hardware.channelCount});
    if (!(hardware.sampleRate > 0)) {
        logger().error("No input device — sampleRate is 0");
        throw AudioCaptureError(AudioCaptureError::Case::noInputDevice);
    }

    // A fresh tap per capture: a late buffer of the last capture cannot reach this one.
    auto tap = std::make_shared<Tap>();
    tap->continuation = *m_audioContinuation;
    AudioRecordingCallbacks callbacks;
    callbacks.onData = [tap](const char *data, std::size_t byteCount) {
        tap->handleBuffer(data, byteCount);
    };
    callbacks.onEnded = [tap](const QString &reason) { tap->continuation.finish(reason); };
    m_recording = m_backend.startRecording(AudioSourceKind::DefaultInput, targetFormat(),
                                           std::move(callbacks));
    m_tap = std::move(tap);
    logger().info("Mic capture started");
}

void MicrophoneCapture::Tap::handleBuffer(const char *data, std::size_t byteCount) {
    // Clearing the low bit rounds down to whole 16-bit samples: 321 bytes yield 320, and a 1-byte
    // buffer yields nothing.
    const std::size_t wholeSamples = byteCount & ~std::size_t{1};
    if (wholeSamples == 0)
        return;
    continuation.yield(QByteArray(data, static_cast<qsizetype>(wholeSamples)));
    // fetch_add returns the count before the increment, so only the first chunk of a capture is
    // logged.
    if (chunkCount.fetch_add(1, std::memory_order_relaxed) == 0)
        logger().info("First mic chunk: %ld bytes", {wholeSamples});
}

void MicrophoneCapture::stopCapture() {
    if (!isCapturing())
        return;
    m_recording.reset(); // no buffer arrives after this
    logger().info("Mic capture stopped — %ld chunks produced", {chunkCount()});
    if (m_audioContinuation)
        m_audioContinuation->finish();
    m_audioContinuation.reset();
    m_audioStream.reset();
}
