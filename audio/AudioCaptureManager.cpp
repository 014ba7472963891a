/*
 * Runs a recording from the microphone alone, or from the microphone and system audio combined by
 * a mixer, and hands each recorded chunk to an optional file writer and to the external stream
 * given out by prepareAudioStream. startCapture starts the microphone and opens the file, then
 * either forwards microphone chunks straight on or starts system capture in a coroutine and feeds
 * both sources into the mixer, whose output is recorded. The forwarding coroutines share one
 * cancellation token, which stopCapture cancels before it stops the sources and drains what they
 * still hold. A capture number lets coroutines that resume late see that their capture is over,
 * and a stream that ends without being cancelled stops the capture and emits captureEndedByItself.
 */
#include "AudioCaptureManager.h"

#include "AudioCaptureError.h"
#include "Log.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("AudioCapture"));
    return instance;
}

// Uses the readable message of the two known error types and falls back to what() for any other
// exception.
QString describe(const std::exception &error) {
    if (const auto *capture = dynamic_cast<const AudioCaptureError *>(&error))
        return capture->message();
    if (const auto *backend = dynamic_cast<const AudioBackendError *>(&error))
        return backend->message();
    return QString::fromUtf8(error.what());
}

} // namespace

AudioCaptureManager::AudioCaptureManager(AudioCaptureBackend &backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_micCapture(backend)
    , m_systemCapture(backend) {}

AudioCaptureManager::~AudioCaptureManager() {
    if (m_isCapturing)
        stopCapture();
}

// Chunks go only to the latest continuation; stopCapture finishes and drops it, so each prepared
// stream serves one capture.
ChunkStream AudioCaptureManager::prepareAudioStream() {
    auto [stream, continuation] = ChunkStream::make();
    m_externalContinuation = continuation;
    logger().info("Audio stream prepared");
    return stream;
}

void AudioCaptureManager::startCapture(bool systemAudio, bool stereo,
                                       const std::optional<QString> &saveURL,
                                       ReadyCallback onReady) {
    // A start while already capturing does nothing, and onReady is not called.
    if (m_isCapturing)
        return;
    // Each start gets a new number, so a coroutine of an earlier capture that resumes late can
    // tell it no longer applies.
    ++m_captureNumber;
    m_captureSystemAudio = systemAudio;
    m_pendingSaveURL = saveURL;
    m_savedAudioURL.reset();
    setSystemAudioActive(false);
    // One channel until system audio has actually started in stereo.
    m_channelCount = 1;
    m_micChunksReceived = m_sysChunksReceived = m_mixedChunksOutput = 0;

    bool systemAudioPermitted = false;
    try {
        m_micCapture.makeAudioStream();
        m_micCapture.startCapture();
        // System audio is tried only when asked for and the backend reports a format for the
        // output monitor; without one it is handled below as missing permission.
        systemAudioPermitted =
            systemAudio && m_backend.sourceFormat(AudioSourceKind::DefaultOutputMonitor);
        // Opened before any audio flows, so a file that cannot be created fails the start;
        // a dual capture that falls back to the microphone rewrites it as mono.
        createFileWriter(saveURL, systemAudioPermitted && stereo ? 2 : 1);
    } catch (...) {
        // Any failure stops the microphone and finishes the external stream so its reader is not
        // left waiting, then rethrows.
        m_micCapture.stopCapture();
        if (m_externalContinuation)
            m_externalContinuation->finish();
        m_externalContinuation.reset();
        throw;
    }
    // A new cancellation source for this capture's forwarding coroutines.
    m_forwarding.emplace();
    setCapturing(true);

    if (systemAudioPermitted) {
        // onReady is called later from the coroutine, once the final channel count is known.
        startDualCapture(stereo, std::move(onReady));
        return;
    }
    if (systemAudio) {
        logger().error("Screen Recording permission not granted — system audio unavailable");
        m_captureSystemAudio = false;
    } else {
        logger().info("Capture started — mic only, 1 channel");
    }
    startMicOnlyForwarding();
    if (onReady)
        onReady(1);
}

void AudioCaptureManager::createFileWriter(const std::optional<QString> &url, int channels) {
    if (!url)
        return;
    // The writer is kept only once open() succeeds; a failure is logged and rethrown so
    // startCapture unwinds.
    auto writer = std::make_unique<AudioFileWriter>(*url, 16000, channels, m_maximumFileBytes);
    try {
        writer->open();
    } catch (const AudioFileWriterError &error) {
        logger().error("Failed to create audio file writer: %@", {error.message()});
        throw;
    }
    m_audioFileWriter = std::move(writer);
}

QCoro::Task<void> AudioCaptureManager::startDualCapture(bool stereo, ReadyCallback onReady) {
    m_systemCapture.makeAudioStream();
    m_mixer.makeOutputStream();
    m_mixer.setStereo(stereo);
    logger().info("Starting dual capture — requesting system audio via ScreenCaptureKit");

    // The capture number and a guarded pointer are taken before the await, since a stop, a new
    // start or the manager's destruction can happen while suspended.
    const quint64 capture = m_captureNumber;
    QPointer<AudioCaptureManager> self(this);
    std::optional<QString> failure;
    try {
        co_await m_systemCapture.startCapture();
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // self is tested first: if the manager was destroyed during the await, the other checks would
    // read freed members.
    if (!self || capture != m_captureNumber || !m_isCapturing)
        co_return; // that capture is over; the system capture discarded the late start

    // Example: stereo was requested and the system start fails, so the mixer goes mono, the count
    // is 1, the file is rewritten with one channel and only the microphone is forwarded.
    if (failure) {
        logger().error("System audio failed, falling back to mic only: %{public}s", {*failure});
        m_captureSystemAudio = false;
        setSystemAudioActive(false);
        m_mixer.setStereo(false);
        m_channelCount = 1;
        rewriteFileAsMono();
        logger().info("Capture started — mic only (fallback), 1 channel");
        startMicOnlyForwarding();
        if (onReady)
            onReady(1);
        co_return;
    }

    logger().info("System audio capture started successfully");
    setSystemAudioActive(true);
    m_channelCount = stereo ? 2 : 1;
    logger().info("Capture started — dual capture, %s, %ld channel(s)",
                  {stereo ? "stereo interleaved" : "mono mixdown", m_channelCount});
    // The callback may stop the capture, which is why the guard is checked again before forwarding
    // starts.
    if (onReady)
        onReady(m_channelCount);
    if (self && capture == m_captureNumber && m_isCapturing)
        startDualForwarding();
}

// If the rewrite fails the writer is dropped and the recording goes on without a file instead of
// failing.
void AudioCaptureManager::rewriteFileAsMono() {
    if (!m_audioFileWriter)
        return;
    try {
        m_audioFileWriter->setChannels(1);
    } catch (const AudioFileWriterError &error) {
        logger().error("Failed to create audio file writer: %@", {error.message()});
        m_audioFileWriter.reset();
    }
}

void AudioCaptureManager::startMicOnlyForwarding() {
    forwardMicOnly(m_micCapture.audioStream(), m_forwarding->token());
}

// All three coroutines share one token, so a single cancel stops them together.
void AudioCaptureManager::startDualForwarding() {
    const CancellationToken token = m_forwarding->token();
    forwardMicToMixer(m_micCapture.audioStream(), token);
    forwardSystemToMixer(m_systemCapture.audioStream(), token);
    forwardMixedOutput(m_mixer.outputStream(), token);
}

QCoro::Task<void> AudioCaptureManager::forwardMicOnly(ChunkStream stream, CancellationToken token) {
    // next() gives nothing both when the stream ends and when the token is cancelled; the check
    // after the loop tells the two apart.
    while (auto chunk = co_await stream.next(token)) {
        ++m_micChunksReceived;
        if (const std::optional<QString> failure = recordChunk(*chunk)) {
            endByItself(*failure);
            co_return;
        }
    }
    // Only an end nobody asked for stops the capture; an empty end reason becomes a default text
    // in endByItself.
    if (!token.isCancelled())
        endByItself(stream.endReason());
}

QCoro::Task<void> AudioCaptureManager::forwardMicToMixer(ChunkStream stream,
                                                         CancellationToken token) {
    while (auto chunk = co_await stream.next(token)) {
        // The post-increment makes this log only the very first chunk, when the counter was still
        // zero.
        if (m_micChunksReceived++ == 0)
            logger().info("First mic chunk received in mixer path — %ld bytes", {chunk->size()});
        m_mixer.appendMic(*chunk);
    }
    logger().info("Mic stream ended");
    if (!token.isCancelled())
        endByItself(stream.endReason());
}

QCoro::Task<void> AudioCaptureManager::forwardSystemToMixer(ChunkStream stream,
                                                            CancellationToken token) {
    while (auto chunk = co_await stream.next(token)) {
        if (m_sysChunksReceived++ == 0)
            logger().info("First system audio chunk received — %ld bytes", {chunk->size()});
        m_mixer.appendSystem(*chunk);
    }
    // Without system audio the mixer goes on with the microphone, silence on the right.
    logger().info("System audio stream ended");
}

QCoro::Task<void> AudioCaptureManager::forwardMixedOutput(ChunkStream stream,
                                                          CancellationToken token) {
    // In dual mode this is what gets recorded and streamed; its end on its own does not stop the
    // capture.
    while (auto chunk = co_await stream.next(token)) {
        ++m_mixedChunksOutput;
        if (const std::optional<QString> failure = recordChunk(*chunk)) {
            endByItself(*failure);
            co_return;
        }
    }
    logger().info("Mixed output stream ended");
}

// Returns the write error's message, or nothing on success; a chunk whose write failed is not
// yielded to the external stream.
std::optional<QString> AudioCaptureManager::recordChunk(const QByteArray &chunk) {
    if (m_audioFileWriter) {
        try {
            m_audioFileWriter->write(chunk);
        } catch (const AudioFileWriterError &error) {
            // Nothing may follow a chunk that is missing: the file ends with what was written.
            finishFile();
            return error.message();
        }
    }
    if (m_externalContinuation)
        m_externalContinuation->yield(chunk);
    return std::nullopt;
}

// Stops first and emits afterwards, so listeners already see the capture as stopped.
void AudioCaptureManager::endByItself(const QString &reason) {
    const QString why = reason.isEmpty() ? QStringLiteral("the microphone stopped") : reason;
    logger().error("Capture ended unexpectedly: %{public}s", {why});
    stopCapture();
    Q_EMIT captureEndedByItself(why);
}

void AudioCaptureManager::stopCapture() {
    // In dual mode a count of zero system chunks adds an error to the diagnostics.
    if (m_captureSystemAudio) {
        logger().info("Stream diagnostics — mic chunks: %ld, system chunks: %ld, mixed output: %ld",
                      {m_micChunksReceived, m_sysChunksReceived, m_mixedChunksOutput});
        if (m_sysChunksReceived == 0)
            logger().error("System audio produced ZERO chunks — system audio was not captured");
    } else {
        logger().info("Stream diagnostics — mic chunks: %ld (mic-only mode)",
                      {m_micChunksReceived});
    }
    // The source is moved out and m_forwarding emptied before cancel, so code that runs during
    // cancellation finds no forwarding in place.
    if (m_forwarding) {
        CancellationSource forwarding = std::move(*m_forwarding);
        m_forwarding.reset();
        forwarding.cancel();
    }
    // Only a live capture has sources to stop and buffered chunks to record.
    if (m_isCapturing)
        stopSourcesAndDrain();
    else
        m_savedAudioURL.reset(); // a stop while idle has no file to tell of
    // Sets m_savedAudioURL when a writer exists, which is why the idle branch clears it first.
    finishFile();
    // Finishing tells the stream's reader the recording is over; the continuation is then dropped
    // until the next prepareAudioStream.
    if (m_externalContinuation)
        m_externalContinuation->finish();
    m_externalContinuation.reset();
    setCapturing(false);
    setSystemAudioActive(false);
    logger().info(
        "Capture stopped — audio saved to: %s",
        {m_savedAudioURL ? QFileInfo(*m_savedAudioURL).fileName() : QStringLiteral("none")});
}

void AudioCaptureManager::stopSourcesAndDrain() {
    // Once the sources have stopped, what the streams and the mixer hold is the whole rest
    // of the recording.
    const ChunkStream micStream = m_micCapture.audioStream();
    m_micCapture.stopCapture();
    if (!m_captureSystemAudio) {
        drainIntoRecording(micStream);
        return;
    }
    const ChunkStream systemStream = m_systemCapture.audioStream();
    const ChunkStream mixedStream = m_mixer.outputStream();
    m_systemCapture.stopCapture();
    // In turns, as they arrived: one side drained first would run a second ahead and be
    // padded with silence instead of paired.
    for (;;) {
        // Example: with three mic chunks and one system chunk left, the first turn appends both
        // and the next two append only mic; the loop ends when neither stream gives a chunk.
        const std::optional<QByteArray> micChunk = micStream.tryNext();
        const std::optional<QByteArray> systemChunk = systemStream.tryNext();
        if (!micChunk && !systemChunk)
            break;
        if (micChunk)
            m_mixer.appendMic(*micChunk);
        if (systemChunk)
            m_mixer.appendSystem(*systemChunk);
    }
    // Flushing pushes what the mixer still holds into its output before that output is drained.
    m_mixer.flush();
    drainIntoRecording(mixedStream);
}

// Stops at the first failed write, since recordChunk has already finished the file.
void AudioCaptureManager::drainIntoRecording(const ChunkStream &stream) {
    while (const std::optional<QByteArray> chunk = stream.tryNext()) {
        if (const std::optional<QString> failure = recordChunk(*chunk)) {
            logger().error("Failed to write the end of the recording: %{public}s", {*failure});
            return;
        }
    }
}

// The location is kept before the writer is destroyed, so savedAudioURL still reports it after the
// stop.
void AudioCaptureManager::finishFile() {
    if (!m_audioFileWriter)
        return;
    m_savedAudioURL = m_audioFileWriter->fileLocation();
    reportWhenClosed(m_audioFileWriter->closed());
    m_audioFileWriter.reset(); // completes the header; the last sync follows on its own thread
}

// Nothing waits for the file's last sync; when it fails, the end of the recording is a
// write that failed.
void AudioCaptureManager::reportWhenClosed(
    const QFuture<std::optional<AudioFileWriterError>> &closed) {
    // Parented to the manager so the watcher and its connection go with it; deleteLater frees it
    // only after the slot has read the result.
    auto *watcher = new QFutureWatcher<std::optional<AudioFileWriterError>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const std::optional<AudioFileWriterError> failure = watcher->result();
        if (!failure)
            return;
        logger().error("Failed to write the end of the recording: %{public}s",
                       {failure->message()});
        Q_EMIT recordingFileFailed(failure->message());
    });
    watcher->setFuture(closed);
}

// While recording this is the open writer's location; after a stop it is the finished file's.
std::optional<QString> AudioCaptureManager::savedAudioURL() const {
    if (m_savedAudioURL)
        return m_savedAudioURL;
    if (m_audioFileWriter)
        return m_audioFileWriter->fileLocation();
    return std::nullopt;
}

// Emits only on a real change, so a repeated stop sends no signal.
void AudioCaptureManager::setCapturing(bool capturing) {
    if (m_isCapturing == capturing)
        return;
    m_isCapturing = capturing;
    Q_EMIT isCapturingChanged();
}

void AudioCaptureManager::setSystemAudioActive(bool active) {
    if (m_systemAudioActive == active)
        return;
    m_systemAudioActive = active;
    Q_EMIT systemAudioActiveChanged();
}
