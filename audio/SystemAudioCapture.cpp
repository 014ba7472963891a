#include "SystemAudioCapture.h"

#include "AudioCaptureError.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <cstring>
#include <exception>
#include <mutex>

AudioFormat SystemAudioCapture::requestedFormat() {
    return {16000, 1, AudioSampleType::Float32};
}

SystemAudioCapture::SystemAudioCapture(AudioCaptureBackend &backend)
    : m_backend(backend) {}

// What the worker hands back. Kept out of the future's result, whose last copy may be
// released at any later time: a recording must end while its backend is still there.
struct SystemAudioCapture::PendingStart {
    std::mutex mutex;
    std::shared_ptr<AudioRecording> recording;
    std::exception_ptr error;
    QFuture<void> worker;
};

SystemAudioCapture::~SystemAudioCapture() {
    stopCapture();
    // A start still asking the server finishes first; what it started ends here, while the
    // backend is known to be alive.
    for (const std::shared_ptr<PendingStart> &pending : m_pendingStarts) {
        pending->worker.waitForFinished();
        const std::scoped_lock lock(pending->mutex);
        pending->recording.reset();
    }
}

ChunkStream SystemAudioCapture::makeAudioStream() {
    auto [stream, continuation] = ChunkStream::make();
    m_audioStream = stream;
    m_audioContinuation = continuation;
    return stream;
}

ChunkStream SystemAudioCapture::audioStream() {
    return m_audioStream ? *m_audioStream : makeAudioStream();
}

bool SystemAudioCapture::isCapturing() const {
    return m_recording && !m_session->endedByServer.load(std::memory_order_acquire);
}

QCoro::Task<void> SystemAudioCapture::startCapture() {
    if (isCapturing())
        co_return;
    if (!m_audioContinuation || m_audioContinuation->isFinished())
        makeAudioStream();

    auto session = std::make_shared<Session>();
    session->continuation = *m_audioContinuation;
    AudioRecordingCallbacks callbacks;
    callbacks.onData = [session](const char *data, std::size_t byteCount) {
        QByteArray chunk = extractAudioData(data, byteCount, AudioSampleType::Float32);
        if (!chunk.isEmpty())
            session->continuation.yield(std::move(chunk));
    };
    callbacks.onEnded = [session](const QString &reason) {
        session->endedByServer.store(true, std::memory_order_release);
        session->continuation.finish(reason);
    };

    AudioCaptureBackend &backend = m_backend;
    const std::weak_ptr<int> alive = m_lifetime;
    const quint64 attempt = ++m_attempt;
    auto pending = std::make_shared<PendingStart>();
    m_pendingStarts.append(pending);
    // Named, not temporaries inside the co_await: GCC 12 destroys those twice.
    auto start = [&backend, callbacks, pending] {
        std::shared_ptr<AudioRecording> recording;
        std::exception_ptr error;
        try {
            if (!backend.sourceFormat(AudioSourceKind::DefaultOutputMonitor))
                throw AudioCaptureError(AudioCaptureError::Case::captureNotSupported);
            recording = backend.startRecording(AudioSourceKind::DefaultOutputMonitor,
                                               requestedFormat(), callbacks);
        } catch (...) {
            error = std::current_exception();
        }
        const std::scoped_lock lock(pending->mutex);
        pending->recording = std::move(recording);
        pending->error = error;
    };
    pending->worker = QtConcurrent::run(std::move(start));
    QFuture<void> worker = pending->worker;
    co_await worker;
    // Destroyed meanwhile: the destructor has ended the recording.
    if (alive.expired())
        co_return;
    std::shared_ptr<AudioRecording> recording;
    std::exception_ptr error;
    {
        const std::scoped_lock lock(pending->mutex);
        recording = std::exchange(pending->recording, nullptr);
        error = pending->error;
    }
    m_pendingStarts.removeOne(pending);
    // Stopped or restarted meanwhile: the recording ends here.
    if (attempt != m_attempt)
        co_return;
    if (error)
        std::rethrow_exception(error);
    m_recording = std::move(recording);
    m_session = std::move(session);
}

void SystemAudioCapture::stopCapture() {
    ++m_attempt; // a start still under way is discarded when it completes
    if (!isCapturing())
        return;
    m_recording.reset();
    m_session.reset();
    if (m_audioContinuation)
        m_audioContinuation->finish();
    m_audioContinuation.reset();
    m_audioStream.reset();
}

QByteArray SystemAudioCapture::extractAudioData(const char *data, std::size_t byteCount,
                                                AudioSampleType sampleType) {
    if (!data || byteCount == 0)
        return {};
    if (sampleType != AudioSampleType::Float32)
        return QByteArray(data, static_cast<qsizetype>(byteCount));
    const std::size_t sampleCount = byteCount / sizeof(float);
    QByteArray chunk(static_cast<qsizetype>(sampleCount * sizeof(qint16)), Qt::Uninitialized);
    auto *out = reinterpret_cast<qint16 *>(chunk.data());
    for (std::size_t i = 0; i < sampleCount; ++i) {
        float sample;
        std::memcpy(&sample, data + i * sizeof(float), sizeof sample);
        out[i] = int16FromFloat(sample);
    }
    return chunk;
}

qint16 SystemAudioCapture::int16FromFloat(float sample) {
    // NaN fails both comparisons and lands on full scale, like values above 1.
    if (sample < 1.0f)
        return static_cast<qint16>(sample >= -1.0f ? sample * 32767.0f : -32767.0f);
    return 32767;
}
