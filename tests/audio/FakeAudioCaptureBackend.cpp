#include "FakeAudioCaptureBackend.h"

// The handle keeps a reference to the backend, so it must be destroyed before the backend is.
class FakeAudioCaptureBackend::Recording final : public AudioRecording {
  public:
    Recording(FakeAudioCaptureBackend &backend, AudioSourceKind kind, int id)
        : m_backend(backend)
        , m_kind(kind)
        , m_id(id) {}
    // Passes its own id, so finishRecording can tell a stale handle from the current recording.
    ~Recording() override { m_backend.finishRecording(m_kind, m_id); }

  private:
    FakeAudioCaptureBackend &m_backend;
    AudioSourceKind m_kind;
    int m_id;
};

std::optional<AudioFormat> FakeAudioCaptureBackend::sourceFormat(AudioSourceKind kind) {
    const std::lock_guard lock(m_mutex);
    return source(kind).format;
}

std::unique_ptr<AudioRecording>
FakeAudioCaptureBackend::startRecording(AudioSourceKind kind, const AudioFormat &format,
                                        AudioRecordingCallbacks callbacks) {
    // A unique_lock rather than a lock_guard, because the condition wait below must unlock and
    // relock it.
    std::unique_lock lock(m_mutex);
    Source &s = source(kind);
    // Counted before the wait and before any failure. A held start is visible to tests at once,
    // and a failed start still counts.
    ++s.startCount;
    // The mutex is released while waiting, so holdStarts and releaseStarts can run meanwhile.
    m_released.wait(lock, [&s] { return !s.isHeld; });
    if (s.failure) {
        // exchange clears the failure, so only the next start fails and the one after it succeeds.
        const QString reason = *std::exchange(s.failure, std::nullopt);
        throw AudioBackendError(reason);
    }
    s.requested = format;
    s.callbacks = std::move(callbacks);
    // Ids start at 1, leaving 0 to mean that no recording is current.
    s.recordingId = m_nextRecordingId++;
    return std::make_unique<Recording>(*this, kind, s.recordingId);
}

void FakeAudioCaptureBackend::finishRecording(AudioSourceKind kind, int recordingId) {
    const std::lock_guard lock(m_mutex);
    Source &s = source(kind);
    // Every ended handle is counted, including a stale one whose id no longer matches.
    ++s.endedRecordingCount;
    // A handle from an earlier start that dies after a newer start leaves the newer recording
    // running.
    if (s.recordingId != recordingId)
        return;
    s.callbacks.reset();
    s.recordingId = 0;
}

void FakeAudioCaptureBackend::setSourceFormat(AudioSourceKind kind,
                                              std::optional<AudioFormat> format) {
    const std::lock_guard lock(m_mutex);
    source(kind).format = format;
}

void FakeAudioCaptureBackend::failNextStart(AudioSourceKind kind, const QString &reason) {
    const std::lock_guard lock(m_mutex);
    source(kind).failure = reason;
}

void FakeAudioCaptureBackend::holdStarts(AudioSourceKind kind) {
    const std::lock_guard lock(m_mutex);
    source(kind).isHeld = true;
}

void FakeAudioCaptureBackend::releaseStarts() {
    {
        const std::lock_guard lock(m_mutex);
        // Releases every kind at once, not only the one that was held.
        for (auto &[kind, s] : m_sources)
            s.isHeld = false;
    }
    // Notified after the lock is dropped; each woken start rechecks isHeld under the mutex.
    m_released.notify_all();
}

bool FakeAudioCaptureBackend::isRecording(AudioSourceKind kind) const {
    const std::lock_guard lock(m_mutex);
    // Uses find, because source() would insert a default entry and is not const.
    const auto found = m_sources.find(kind);
    return found != m_sources.end() && found->second.callbacks.has_value();
}

int FakeAudioCaptureBackend::startCount(AudioSourceKind kind) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_sources.find(kind);
    return found == m_sources.end() ? 0 : found->second.startCount;
}

int FakeAudioCaptureBackend::endedRecordingCount(AudioSourceKind kind) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_sources.find(kind);
    return found == m_sources.end() ? 0 : found->second.endedRecordingCount;
}

std::optional<AudioFormat> FakeAudioCaptureBackend::requestedFormat(AudioSourceKind kind) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_sources.find(kind);
    return found == m_sources.end() ? std::nullopt : found->second.requested;
}

bool FakeAudioCaptureBackend::deliver(AudioSourceKind kind, const QByteArray &bytes) {
    std::function<void(const char *, std::size_t)> onData;
    {
        const std::lock_guard lock(m_mutex);
        Source &s = source(kind);
        if (!s.callbacks)
            return false;
        // Copied so the callback can run without the mutex. A callback that drops the recording
        // calls finishRecording, which would deadlock on this lock.
        onData = s.callbacks->onData;
    }
    onData(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

void FakeAudioCaptureBackend::endRecording(AudioSourceKind kind, const QString &reason) {
    std::function<void(const QString &)> onEnded;
    {
        const std::lock_guard lock(m_mutex);
        Source &s = source(kind);
        if (!s.callbacks)
            return;
        onEnded = s.callbacks->onEnded;
    }
    onEnded(reason);
}
