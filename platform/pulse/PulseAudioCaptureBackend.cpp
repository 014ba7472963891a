#include "PulseAudioCaptureBackend.h"

#include "PulseConnection.h"

#include <atomic>
#include <utility>

namespace {

constexpr auto fragmentDuration = std::chrono::milliseconds(50);

std::optional<PulseConnection::SourceInfo> findSource(const PulseConnection &connection,
                                                      AudioSourceKind source) {
    return source == AudioSourceKind::DefaultInput ? connection.defaultInput()
                                                   : connection.defaultOutputMonitor();
}

pa_sample_spec sampleSpecFor(const AudioFormat &format) {
    pa_sample_spec spec{};
    spec.format =
        format.sampleType == AudioSampleType::Int16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
    spec.rate = format.sampleRate > 0 && format.sampleRate < 1e9
                    ? static_cast<std::uint32_t>(format.sampleRate)
                    : 0;
    spec.channels = static_cast<std::uint8_t>(std::clamp(format.channelCount, 0, 255));
    return spec;
}

AudioFormat formatFrom(const pa_sample_spec &spec) {
    const bool isFloat = spec.format == PA_SAMPLE_FLOAT32LE || spec.format == PA_SAMPLE_FLOAT32BE;
    return {static_cast<double>(spec.rate), spec.channels,
            isFloat ? AudioSampleType::Float32 : AudioSampleType::Int16};
}

// A record stream. Its callbacks run on the main loop's thread with the lock held. One that
// follows the default output has the connection to itself: the connection's server events
// are its own, and dropping the connection ends the look-ups it started. Those carry `this`,
// which outlives them, but not the stream: an answer that comes once the stream is let go
// of finds it gone and does nothing.
class PulseRecording final : public AudioRecording {
  public:
    PulseRecording(std::shared_ptr<PulseConnection> connection, AudioRecordingCallbacks callbacks,
                   PulseAudioCaptureBackend::StopHook onStreamReleased)
        : m_connection(std::move(connection))
        , m_callbacks(std::move(callbacks))
        , m_onStreamReleased(std::move(onStreamReleased)) {}

    ~PulseRecording() override {
        releaseStream();
        if (m_onStreamReleased)
            m_onStreamReleased(*m_connection);
        m_connection.reset(); // ends the look-ups, before the members they read
    }

    // With the lock held. Throws AudioBackendError.
    void connect(const std::string &sourceName, const pa_sample_spec &spec,
                 pa_stream_flags_t extraFlags) {
        if (!pa_sample_spec_valid(&spec))
            throw AudioBackendError(QStringLiteral("Invalid sample format"));
        m_stream = pa_stream_new(m_connection->context(), "Tallowmere recording", &spec, nullptr);
        if (!m_stream)
            throw AudioBackendError(m_connection->lastError());
        pa_stream_set_state_callback(m_stream, &PulseRecording::onState, this);
        pa_stream_set_read_callback(m_stream, &PulseRecording::onRead, this);

        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
            std::chrono::duration_cast<std::chrono::microseconds>(fragmentDuration).count(),
            &spec));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | extraFlags);
        if (pa_stream_connect_record(m_stream, sourceName.c_str(), &attributes, flags) < 0)
            throw AudioBackendError(m_connection->lastError());
        const bool ready = m_connection->waitUntil([this] {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            return state != PA_STREAM_CREATING && state != PA_STREAM_UNCONNECTED;
        });
        if (!ready || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            throw AudioBackendError(m_connection->lastError());
        m_isReady = true;
    }

    // With the lock held, once connected. The server names no monitor for "the default
    // output" that it keeps up to date (PipeWire 0.3 resolves "@DEFAULT_MONITOR@" to the
    // default source), so the stream is moved whenever the default sink changes.
    void followDefaultOutput() {
        pa_context *const context = m_connection->context();
        pa_context_set_subscribe_callback(context, &PulseRecording::onServerEvent, this);
        PulseOperation::letRun(
            pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
    }

  private:
    // The stream goes while look-ups may still be under way; they find it gone here.
    void releaseStream() {
        const PulseConnection::Lock lock(*m_connection);
        pa_context_set_subscribe_callback(m_connection->context(), nullptr, nullptr);
        m_isReady = false;
        pa_stream *const stream = std::exchange(m_stream, nullptr);
        if (!stream)
            return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    // With the lock held: false before the stream is ready, once it has ended, and once it
    // has been let go of.
    bool isRecording() const { return m_isReady && m_stream; }

    static void onServerEvent(pa_context *context, pa_subscription_event_type_t event,
                              std::uint32_t, void *userdata) {
        const auto *self = static_cast<PulseRecording *>(userdata);
        if (self->isRecording() &&
            (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
            PulseOperation::letRun(
                pa_context_get_server_info(context, &PulseRecording::onServerInfo, userdata));
    }

    static void onServerInfo(pa_context *context, const pa_server_info *info, void *userdata) {
        const auto *self = static_cast<PulseRecording *>(userdata);
        if (self->isRecording() && info && info->default_sink_name)
            PulseOperation::letRun(pa_context_get_sink_info_by_name(
                context, info->default_sink_name, &PulseRecording::onDefaultSink, userdata));
    }

    static void onDefaultSink(pa_context *context, const pa_sink_info *info, int endOfList,
                              void *userdata) {
        const auto *self = static_cast<PulseRecording *>(userdata);
        if (endOfList != 0 || !info || !self->isRecording() ||
            pa_stream_get_device_index(self->m_stream) == info->monitor_source)
            return;
        PulseOperation::letRun(pa_context_move_source_output_by_index(
            context, pa_stream_get_index(self->m_stream), info->monitor_source, nullptr, nullptr));
    }

    static void onState(pa_stream *stream, void *userdata) {
        auto *self = static_cast<PulseRecording *>(userdata);
        self->m_connection->signal();
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (!self->isRecording() || (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED))
            return;
        self->m_isReady = false;
        if (self->m_callbacks.onEnded)
            self->m_callbacks.onEnded(self->m_connection->lastError());
    }

    static void onRead(pa_stream *stream, std::size_t, void *userdata) {
        auto *self = static_cast<PulseRecording *>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void *data = nullptr;
            std::size_t byteCount = 0;
            if (pa_stream_peek(stream, &data, &byteCount) < 0 || byteCount == 0)
                return;
            if (data && self->m_callbacks.onData) // no data: a hole, dropped
                self->m_callbacks.onData(static_cast<const char *>(data), byteCount);
            pa_stream_drop(stream);
        }
    }

    std::shared_ptr<PulseConnection> m_connection;
    AudioRecordingCallbacks m_callbacks;
    PulseAudioCaptureBackend::StopHook m_onStreamReleased;
    pa_stream *m_stream = nullptr; // these two touched with the lock held only
    bool m_isReady = false;
};

} // namespace

PulseAudioCaptureBackend::PulseAudioCaptureBackend() = default;
PulseAudioCaptureBackend::~PulseAudioCaptureBackend() = default;

std::shared_ptr<PulseConnection> PulseAudioCaptureBackend::connection() {
    const std::lock_guard guard(m_mutex);
    if (m_connection) {
        const PulseConnection::Lock lock(*m_connection);
        if (m_connection->isAlive())
            return m_connection;
    }
    m_connection = PulseConnection::connect("Tallowmere");
    return m_connection;
}

void PulseAudioCaptureBackend::setStopHook(StopHook hook) {
    const std::lock_guard guard(m_mutex);
    m_stopHook = std::move(hook);
}

PulseAudioCaptureBackend::StopHook PulseAudioCaptureBackend::stopHook() {
    const std::lock_guard guard(m_mutex);
    return m_stopHook;
}

std::optional<AudioFormat> PulseAudioCaptureBackend::sourceFormat(AudioSourceKind source) {
    try {
        const auto server = connection();
        const PulseConnection::Lock lock(*server);
        const auto info = findSource(*server, source);
        if (!info)
            return std::nullopt;
        return formatFrom(info->sampleSpec);
    } catch (const AudioBackendError &) {
        return std::nullopt; // no server: no device
    }
}

std::unique_ptr<AudioRecording>
PulseAudioCaptureBackend::startRecording(AudioSourceKind source, const AudioFormat &format,
                                         AudioRecordingCallbacks callbacks) {
    const bool followsDefaultOutput = source == AudioSourceKind::DefaultOutputMonitor;
    const auto server =
        followsDefaultOutput ? PulseConnection::connect("Tallowmere system audio") : connection();
    auto recording = std::make_unique<PulseRecording>(server, std::move(callbacks), stopHook());
    const PulseConnection::Lock lock(*server);
    const auto info = findSource(*server, source);
    if (!info)
        throw AudioBackendError(QStringLiteral("No such audio source"));
    // The microphone is not moved elsewhere when it goes away: the capture ends instead.
    recording->connect(info->name, sampleSpecFor(format),
                       followsDefaultOutput ? PA_STREAM_NOFLAGS : PA_STREAM_DONT_MOVE);
    if (followsDefaultOutput)
        recording->followDefaultOutput();
    return recording;
}
