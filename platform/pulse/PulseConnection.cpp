/*
 * Runs a PulseAudio threaded main loop with one context and answers introspection questions by
 * blocking on it. connect starts the loop's thread, then holds the loop's lock while it waits for
 * the context to become ready. Each query sends a request whose callback runs on the loop's
 * thread, fills a Query on the caller's stack and signals; meanwhile the caller sleeps in
 * waitUntil. Queries and waitUntil need the lock already taken through Lock, because
 * pa_threaded_mainloop_wait releases and retakes it. The default-device helpers chain queries:
 * server info first, then the named sink or source.
 */
#include "PulseConnection.h"

#include "AudioCaptureBackend.h"

#include <utility>

namespace {

// Results of one introspection request, filled in by its callback.
template <typename Result> struct Query {
    explicit Query(const PulseConnection *connection)
        : connection(connection) {}

    const PulseConnection *connection;
    std::optional<Result> result;
    bool done = false;

    // done is set before signalling because waitUntil checks done after each wake-up; a signal
    // while done is still false just sends the caller back to sleep.
    void finish() {
        done = true;
        connection->signal();
    }
};

PulseConnection::SourceInfo sourceInfoFrom(const pa_source_info &info) {
    PulseConnection::SourceInfo result;
    result.index = info.index;
    // A source with no name gets an empty string instead of a null pointer.
    result.name = info.name ? info.name : "";
    result.sampleSpec = info.sample_spec;
    // A source is a monitor when it mirrors some sink; PA_INVALID_INDEX means it mirrors none.
    result.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
    result.isRunning = info.state == PA_SOURCE_RUNNING;
    return result;
}

void onSourceInfo(pa_context *, const pa_source_info *info, int endOfList, void *userdata) {
    auto *query = static_cast<Query<PulseConnection::SourceInfo> *>(userdata);
    // List requests call once per match, then once more with endOfList set. Only that last call
    // ends the wait, so an unknown name finishes with no result.
    if (endOfList != 0) {
        query->finish();
        return;
    }
    if (info)
        query->result = sourceInfoFrom(*info);
}

template <typename Result>
std::optional<Result> runQuery(const PulseConnection &connection, Query<Result> &query,
                               pa_operation *operation) {
    // Owns the operation's reference on every return path. A null operation means the request was
    // never sent, so there is nothing to wait for.
    PulseOperation pending(operation);
    if (!pending.isValid())
        return std::nullopt;
    // On time-out or a failed context the callback could still come later and write into the
    // caller's stack Query, so the operation is cancelled before returning.
    if (!connection.waitUntil([&query] { return query.done; })) {
        pending.cancel();
        return std::nullopt;
    }
    return query.result;
}

} // namespace

PulseConnection::PulseConnection() = default;

std::shared_ptr<PulseConnection> PulseConnection::connect(const char *clientName) {
    // Built with new because the constructor is private, which make_shared cannot reach. A throw
    // below hands the partial object to the destructor, which checks each handle for null.
    std::shared_ptr<PulseConnection> connection(new PulseConnection);
    connection->m_mainloop = pa_threaded_mainloop_new();
    if (!connection->m_mainloop)
        throw AudioBackendError(QStringLiteral("Cannot create the sound server main loop"));
    connection->m_context =
        pa_context_new(pa_threaded_mainloop_get_api(connection->m_mainloop), clientName);
    if (!connection->m_context)
        throw AudioBackendError(QStringLiteral("Cannot create a sound server context"));
    // Wakes waitUntil on every context state change, which is how the ready wait below ends.
    pa_context_set_state_callback(connection->m_context, &PulseConnection::onContextState,
                                  connection.get());
    if (pa_threaded_mainloop_start(connection->m_mainloop) < 0)
        throw AudioBackendError(QStringLiteral("Cannot start the sound server main loop"));

    const Lock lock(*connection);
    // Never start a server of our own: no server means no device.
    if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw AudioBackendError(connection->lastError());
    // Ends on READY, on a failed or terminated context, or after the default three seconds;
    // anything but READY throws.
    const bool ready = connection->waitUntil(
        [&connection] { return pa_context_get_state(connection->m_context) == PA_CONTEXT_READY; });
    if (!ready)
        throw AudioBackendError(connection->lastError());
    return connection;
}

PulseConnection::~PulseConnection() {
    if (m_context) {
        {
            // The callback is cleared before disconnecting, so the state changes that teardown
            // causes do not call back into an object being destroyed.
            const Lock lock(*this);
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
    }
    if (m_mainloop) {
        // This runs after the lock's scope has closed, because pa_threaded_mainloop_stop must not
        // be called with the lock held.
        pa_threaded_mainloop_stop(m_mainloop);
        pa_threaded_mainloop_free(m_mainloop);
    }
}

PulseConnection::Lock::Lock(const PulseConnection &connection)
    : m_mainloop(connection.m_mainloop) {
    pa_threaded_mainloop_lock(m_mainloop);
}

PulseConnection::Lock::~Lock() {
    pa_threaded_mainloop_unlock(m_mainloop);
}

void PulseConnection::onContextState(pa_context *, void *userdata) {
    auto *self = static_cast<PulseConnection *>(userdata);
    self->signal();
    // exchange empties m_onLost before the call, so the handler runs at most once even if more
    // dead states arrive.
    if (!self->isAlive() && self->m_onLost)
        std::exchange(self->m_onLost, nullptr)();
}

bool PulseConnection::isAlive() const {
    const pa_context_state_t state = pa_context_get_state(m_context);
    return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED;
}

QString PulseConnection::lastError() const {
    return QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
}

void PulseConnection::signal() const {
    pa_threaded_mainloop_signal(m_mainloop, 0);
}

bool PulseConnection::waitUntil(const std::function<bool()> &done,
                                std::chrono::milliseconds timeout) const {
    // Lives on this stack frame; the timer is freed before returning so its callback cannot reach
    // the frame afterwards.
    struct Deadline {
        const PulseConnection *connection;
        bool passed = false;
    } deadline{this};
    const auto onDeadline = [](pa_mainloop_api *, pa_time_event *, const struct timeval *,
                               void *userdata) {
        auto *d = static_cast<Deadline *>(userdata);
        d->passed = true;
        d->connection->signal();
    };
    // Milliseconds times 1000 gives microseconds: the default 3000 ms is due 3,000,000 µs after
    // now on the loop's clock.
    const pa_usec_t due = pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * 1000;
    pa_time_event *const timer = pa_context_rttime_new(m_context, due, onDeadline, &deadline);
    // pa_threaded_mainloop_wait releases the lock while asleep so callbacks can run, and retakes
    // it before the conditions are checked again.
    while (!done() && !deadline.passed && isAlive())
        pa_threaded_mainloop_wait(m_mainloop);
    if (timer)
        pa_threaded_mainloop_get_api(m_mainloop)->time_free(timer);
    // Checked again instead of trusting why the loop ended, so a condition met just as the
    // deadline passed still counts as done.
    return done();
}

std::optional<PulseConnection::ServerInfo> PulseConnection::serverInfo() const {
    Query<ServerInfo> query(this);
    // Server info has a single answer, so every call finishes the query, with or without info.
    const auto callback = [](pa_context *, const pa_server_info *info, void *userdata) {
        auto *q = static_cast<Query<ServerInfo> *>(userdata);
        if (info)
            q->result = ServerInfo{info->default_source_name ? info->default_source_name : "",
                                   info->default_sink_name ? info->default_sink_name : ""};
        q->finish();
    };
    return runQuery(*this, query, pa_context_get_server_info(m_context, callback, &query));
}

std::optional<PulseConnection::SourceInfo>
PulseConnection::sourceInfo(const std::string &name) const {
    Query<SourceInfo> query(this);
    return runQuery(
        *this, query,
        pa_context_get_source_info_by_name(m_context, name.c_str(), onSourceInfo, &query));
}

std::optional<PulseConnection::SourceInfo> PulseConnection::sourceInfo(std::uint32_t index) const {
    Query<SourceInfo> query(this);
    return runQuery(*this, query,
                    pa_context_get_source_info_by_index(m_context, index, onSourceInfo, &query));
}

std::optional<std::string> PulseConnection::monitorOfSink(const std::string &sinkName) const {
    Query<std::string> query(this);
    const auto callback = [](pa_context *, const pa_sink_info *info, int endOfList,
                             void *userdata) {
        auto *q = static_cast<Query<std::string> *>(userdata);
        if (endOfList != 0) {
            q->finish();
            return;
        }
        if (info && info->monitor_source_name)
            q->result = std::string(info->monitor_source_name);
    };
    return runQuery(
        *this, query,
        pa_context_get_sink_info_by_name(m_context, sinkName.c_str(), callback, &query));
}

std::optional<PulseConnection::SourceInfo> PulseConnection::defaultInput() const {
    const auto server = serverInfo();
    if (!server || server->defaultSourceName.empty())
        return std::nullopt;
    auto source = sourceInfo(server->defaultSourceName);
    // With no microphone the server falls back to a sink's monitor: that is no input.
    if (!source || source->isMonitor)
        return std::nullopt;
    return source;
}

std::optional<PulseConnection::SourceInfo> PulseConnection::defaultOutputMonitor() const {
    const auto server = serverInfo();
    if (!server || server->defaultSinkName.empty())
        return std::nullopt;
    // Two steps: first the monitor's name from the sink, then that source's own details, such as
    // its sample format.
    const auto monitorName = monitorOfSink(server->defaultSinkName);
    if (!monitorName)
        return std::nullopt;
    return sourceInfo(*monitorName);
}
