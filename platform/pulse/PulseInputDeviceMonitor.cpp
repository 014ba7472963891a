/*
 * Tells listeners on the main thread when a given input source starts or stops running, and when
 * the default input source changes. A connection subscribes to source and server events. On the
 * server's thread each event starts an asynchronous look-up, and its answer is compared with the
 * last state each watch saw; only a change is posted to the main thread. When the server goes
 * away, every watch hears that its device stopped and that the default became none, and
 * reconnection is retried on a pool thread while any watch remains. A new connection is followed
 * by a reconcile that reads the current states.
 */
#include "PulseInputDeviceMonitor.h"

#include "AudioCaptureBackend.h"
#include "PulseConnection.h"

#include <QMetaObject>
#include <QThreadPool>

#include <map>
#include <mutex>
#include <set>

namespace {

// Devices are source indices plus one, so 0 stays free to mean no device: index 0 is device 1, and
// PA_INVALID_INDEX is 0. isDeviceRunning subtracts the one again.
std::uint32_t deviceFromIndex(std::uint32_t index) {
    return index == PA_INVALID_INDEX ? 0 : index + 1;
}

} // namespace

// What the listeners watch. The server's thread compares new states with the last ones
// and posts a call to the main thread only when something changed.
struct PulseInputDeviceMonitor::Watches {
    struct Watch {
        std::uint32_t device = 0; // for running watches
        bool lastRunning = false;
        std::uint32_t lastDefault = 0; // for default-device watches
        std::function<void()> onChange;
    };

    // An asynchronous look-up started from the subscription callback, on the server's thread.
    struct Lookup {
        Watches &watches;
        std::uint32_t device;
        // Whether any answer arrived; an end of list with none means the source no longer exists.
        bool seen = false;
    };

    explicit Watches(QObject &mainThread)
        : mainThread(mainThread) {}

    // Guards both maps, nextId and pendingLookups, from both the server's thread and the main
    // thread. It is not recursive, so no code may call another locking method while holding it.
    std::mutex mutex;
    std::map<int, Watch> running;
    std::map<int, Watch> defaults;
    int nextId = 1;
    QObject &mainThread;
    // Look-ups whose last answer has not come; a connection that goes away drops their
    // answers, and what is left goes with the watches.
    std::map<const Lookup *, std::unique_ptr<Lookup>> pendingLookups;

    void post(int id, bool isRunningWatch) {
        QMetaObject::invokeMethod(
            &mainThread,
            [this, id, isRunningWatch] {
                // The id is looked up again when the call runs, so a listener destroyed after the
                // post is not called. The callback is copied out and runs after the lock is
                // released, so it may add or remove listeners without deadlocking.
                std::function<void()> callback;
                {
                    const std::lock_guard lock(mutex);
                    auto &map = isRunningWatch ? running : defaults;
                    const auto found = map.find(id);
                    if (found == map.end())
                        return;
                    callback = found->second.onChange;
                }
                callback();
            },
            Qt::QueuedConnection);
    }

    void sourceStateSeen(std::uint32_t device, bool isRunning) {
        const std::lock_guard lock(mutex);
        for (auto &[id, watch] : running) {
            // Only watches on this device whose remembered state differs are told, so repeated
            // events with the same state post nothing.
            if (watch.device != device || watch.lastRunning == isRunning)
                continue;
            watch.lastRunning = isRunning;
            post(id, true);
        }
    }

    void serverGone() {
        // Listeners do not keep stale states while disconnected: devices read as stopped, and the
        // default reads as none.
        for (const std::uint32_t device : watchedDevices())
            sourceStateSeen(device, false);
        defaultSeen(0);
    }

    std::set<std::uint32_t> watchedDevices() {
        const std::lock_guard lock(mutex);
        // A copy taken under the lock, so callers can then call sourceStateSeen, which takes the
        // lock itself.
        std::set<std::uint32_t> devices;
        for (const auto &[id, watch] : running)
            devices.insert(watch.device);
        return devices;
    }

    bool isEmpty() {
        const std::lock_guard lock(mutex);
        return running.empty() && defaults.empty();
    }

    void defaultSeen(std::uint32_t device) {
        const std::lock_guard lock(mutex);
        for (auto &[id, watch] : defaults) {
            if (watch.lastDefault == device)
                continue;
            watch.lastDefault = device;
            post(id, false);
        }
    }

    Lookup *startLookup(std::uint32_t device) {
        // pendingLookups owns the Lookup, keyed by its own address. The raw pointer is the
        // userdata the server's callbacks receive until finishLookup destroys it.
        auto lookup = std::make_unique<Lookup>(Lookup{*this, device});
        Lookup *const started = lookup.get();
        const std::lock_guard lock(mutex);
        pendingLookups.emplace(started, std::move(lookup));
        return started;
    }

    void finishLookup(const Lookup *lookup) {
        const std::lock_guard lock(mutex);
        // Destroys the Lookup, so each callback calls this last and touches the pointer no more.
        pendingLookups.erase(lookup);
    }
};

namespace {

using Lookup = PulseInputDeviceMonitor::Watches::Lookup;

class Listener final : public InputDeviceListener {
  public:
    Listener(std::weak_ptr<PulseInputDeviceMonitor::Watches> watches, int id, bool isRunningWatch)
        : m_watches(std::move(watches))
        , m_id(id)
        , m_isRunningWatch(isRunningWatch) {}
    ~Listener() override {
        // The watches may already have gone with the monitor; then there is nothing to remove.
        if (const auto watches = m_watches.lock()) {
            const std::lock_guard lock(watches->mutex);
            (m_isRunningWatch ? watches->running : watches->defaults).erase(m_id);
        }
    }

  private:
    std::weak_ptr<PulseInputDeviceMonitor::Watches> m_watches;
    int m_id;
    bool m_isRunningWatch;
};

void onWatchedSourceInfo(pa_context *, const pa_source_info *info, int endOfList, void *userdata) {
    auto *lookup = static_cast<Lookup *>(userdata);
    if (endOfList == 0) {
        if (info) {
            lookup->seen = true;
            lookup->watches.sourceStateSeen(lookup->device, info->state == PA_SOURCE_RUNNING);
        }
        return;
    }
    // Reached at the end of the list; if no row came, the source has been removed.
    if (!lookup->seen) // removed: nobody uses it any more
        lookup->watches.sourceStateSeen(lookup->device, false);
    lookup->watches.finishLookup(lookup);
}

void onDefaultSourceInfo(pa_context *, const pa_source_info *info, int endOfList, void *userdata) {
    auto *lookup = static_cast<Lookup *>(userdata);
    if (endOfList == 0) {
        // A monitor source as default counts as no input, as in defaultInput; device then stays 0.
        if (info && info->monitor_of_sink == PA_INVALID_INDEX)
            lookup->device = deviceFromIndex(info->index);
        return;
    }
    // Reported only at the end of the list, and 0 if no usable source was seen.
    lookup->watches.defaultSeen(lookup->device);
    lookup->watches.finishLookup(lookup);
}

// Lets a look-up's operation run on; one that did not start is finished at once.
void letRun(pa_operation *operation, Lookup *lookup) {
    // A null operation means no callback will come, so the Lookup is finished here instead of
    // staying in pendingLookups until the watches go.
    if (operation)
        pa_operation_unref(operation);
    else
        lookup->watches.finishLookup(lookup);
}

void onServerInfo(pa_context *context, const pa_server_info *info, void *userdata) {
    auto *lookup = static_cast<Lookup *>(userdata);
    // No default source name means the default is none; the Lookup ends here because no second
    // request follows.
    if (!info || !info->default_source_name) {
        lookup->watches.defaultSeen(0);
        lookup->watches.finishLookup(lookup);
        return;
    }
    // The same Lookup carries on into the source request, whose last answer finishes it.
    letRun(pa_context_get_source_info_by_name(context, info->default_source_name,
                                              onDefaultSourceInfo, lookup),
           lookup);
}

void onSubscription(pa_context *context, pa_subscription_event_type_t event, std::uint32_t index,
                    void *userdata) {
    // The userdata is the Watches object given in install.
    auto &watches = *static_cast<PulseInputDeviceMonitor::Watches *>(userdata);
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // Every source change starts a look-up, watched or not, and sourceStateSeen ignores devices
    // that no watch names. An event for index 5 reports device 6.
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        auto *lookup = watches.startLookup(deviceFromIndex(index));
        letRun(pa_context_get_source_info_by_index(context, index, onWatchedSourceInfo, lookup),
               lookup);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        auto *lookup = watches.startLookup(0);
        letRun(pa_context_get_server_info(context, onServerInfo, lookup), lookup);
    }
}

// Turns a failed connect into null, for callers on the main thread and on pool threads alike.
std::shared_ptr<PulseConnection> tryConnect() {
    try {
        return PulseConnection::connect("Tallowmere activity");
    } catch (const AudioBackendError &) {
        return nullptr;
    }
}

} // namespace

// Brings a worker's connection back to the main thread. The monitor closes it when it goes,
// so an attempt that ends later drops its connection.
struct PulseInputDeviceMonitor::Handoff {
    explicit Handoff(PulseInputDeviceMonitor &monitor)
        : monitor(&monitor) {}

    std::mutex mutex;
    // Cleared by close under the mutex, so deliver either posts while the monitor is still there
    // or does not post at all.
    PulseInputDeviceMonitor *monitor;

    void deliver(const std::shared_ptr<PulseConnection> &fresh) {
        const std::lock_guard lock(mutex);
        // With no monitor left, the fresh connection is dropped when the pool task lets go of it.
        if (!monitor)
            return;
        QMetaObject::invokeMethod(
            &monitor->m_mainThreadContext, [target = monitor, fresh] { target->connected(fresh); },
            Qt::QueuedConnection);
    }

    void close() {
        const std::lock_guard lock(mutex);
        monitor = nullptr;
    }
};

PulseInputDeviceMonitor::PulseInputDeviceMonitor(Clock &clock)
    : m_clock(clock)
    , m_watches(std::make_shared<Watches>(m_mainThreadContext))
    , m_handoff(std::make_shared<Handoff>(*this)) {}

PulseInputDeviceMonitor::~PulseInputDeviceMonitor() {
    m_handoff->close();   // an attempt under way is not waited for
    m_connection.reset(); // the server's thread calls nothing after this
}

// Returns the live connection, or else connects on the calling thread and waits for it. Returns
// null when no server answers, or while a pool attempt is already under way.
std::shared_ptr<PulseConnection> PulseInputDeviceMonitor::connection() {
    serverLost(); // in case the connection has died and that news is still on its way
    if (m_connection)
        return m_connection;
    if (attemptPending()) // that attempt tells the listeners
        return nullptr;
    connected(tryConnect());
    return m_connection;
}

// Runs on the main thread, for synchronous attempts and for those handed off from a pool thread.
void PulseInputDeviceMonitor::connected(std::shared_ptr<PulseConnection> fresh) {
    m_isReconnecting = false;
    // A failed attempt is retried only while some watch remains; with none, nothing needs the
    // server.
    if (!fresh || !install(fresh)) {
        if (!m_watches->isEmpty())
            scheduleReconnect();
        return;
    }
    // The watches still hold what serverGone set, stopped and none, or a baseline read with no
    // server, so reconcile reads the real states and posts what differs.
    m_connection = std::move(fresh);
    m_reconnectPause.reset();
    if (!m_watches->isEmpty()) // after the caller's own look-ups
        QMetaObject::invokeMethod(
            &m_mainThreadContext, [this] { reconcile(); }, Qt::QueuedConnection);
}

bool PulseInputDeviceMonitor::install(const std::shared_ptr<PulseConnection> &fresh) {
    const PulseConnection::Lock lock(*fresh);
    if (!fresh->isAlive()) // gone before anyone would have heard of it
        return false;
    // The lost handler runs on the server's thread with the lock held, so it only posts serverLost
    // to the main thread, where m_connection is used.
    fresh->setOnLost([this] {
        QMetaObject::invokeMethod(
            &m_mainThreadContext, [this] { serverLost(); }, Qt::QueuedConnection);
    });
    // The callback is set before subscribing, so no event is missed.
    pa_context_set_subscribe_callback(fresh->context(), onSubscription, m_watches.get());
    // Held only so its reference is dropped at the end of the scope; the subscription stays in
    // effect.
    const PulseOperation subscription(
        pa_context_subscribe(fresh->context(),
                             static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                 PA_SUBSCRIPTION_MASK_SERVER),
                             nullptr, nullptr));
    return true;
}

// Called from the posted lost notice and at the start of every connection() call, so it does
// nothing while the connection is still alive.
void PulseInputDeviceMonitor::serverLost() {
    if (!m_connection)
        return;
    {
        const PulseConnection::Lock lock(*m_connection);
        if (m_connection->isAlive()) // nothing lost, or an older connection's news
            return;
    }
    m_connection.reset();
    m_watches->serverGone();
    if (!m_watches->isEmpty())
        scheduleReconnect();
}

void PulseInputDeviceMonitor::scheduleReconnect() {
    if (attemptPending()) // a failure schedules the next attempt
        return;
    m_reconnectTimer = m_clock.singleShot(m_reconnectPause.next(), [this] {
        m_reconnectTimer.reset();
        reconnect();
    });
}

void PulseInputDeviceMonitor::reconnect() {
    // All listeners may have gone during the pause; then no attempt is made and none is scheduled.
    if (m_watches->isEmpty())
        return;
    m_isReconnecting = true;
    // connect may wait seconds for the server, so it runs on a pool thread. The task holds the
    // Handoff by shared_ptr, so the Handoff can outlive the monitor.
    QThreadPool::globalInstance()->start([handoff = m_handoff] { handoff->deliver(tryConnect()); });
}

// Each read goes through connection(), which may notice a lost server and reset the watches before
// the comparison.
void PulseInputDeviceMonitor::reconcile() {
    m_watches->defaultSeen(defaultInputDevice());
    for (const std::uint32_t device : m_watches->watchedDevices())
        m_watches->sourceStateSeen(device, isDeviceRunning(device));
}

std::uint32_t PulseInputDeviceMonitor::defaultInputDevice() {
    const auto server = connection();
    if (!server)
        return 0;
    const PulseConnection::Lock lock(*server);
    const auto source = server->defaultInput();
    return source ? deviceFromIndex(source->index) : 0;
}

bool PulseInputDeviceMonitor::isDeviceRunning(std::uint32_t device) {
    const auto server = connection();
    // Device 0 is no device, so the server is not asked about it.
    if (!server || device == 0)
        return false;
    const PulseConnection::Lock lock(*server);
    const auto source = server->sourceInfo(device - 1);
    return source && source->isRunning;
}

InputDeviceMonitor::Installation
PulseInputDeviceMonitor::listenForRunningChanges(std::uint32_t device,
                                                 std::function<void()> onChange) {
    // Without a server, a running watch is refused with a PulseAudio error code.
    if (!connection() || device == 0)
        return {nullptr, PA_ERR_CONNECTIONREFUSED};
    // Read before taking the watches' mutex, because isDeviceRunning may reach serverLost, which
    // takes it. The state becomes the baseline, so only later changes are posted.
    const bool running = isDeviceRunning(device);
    const std::lock_guard lock(m_watches->mutex);
    const int id = m_watches->nextId++;
    m_watches->running.emplace(id, Watches::Watch{device, running, 0, std::move(onChange)});
    return {std::make_unique<Listener>(m_watches, id, true), 0};
}

std::unique_ptr<InputDeviceListener>
PulseInputDeviceMonitor::listenForDefaultDeviceChanges(std::function<void()> onChange) {
    // Read before the mutex for the same reason. It is 0 when no server answers, which a later
    // connection's reconcile corrects.
    const std::uint32_t current = defaultInputDevice();
    const std::lock_guard lock(m_watches->mutex);
    const int id = m_watches->nextId++;
    m_watches->defaults.emplace(id, Watches::Watch{0, false, current, std::move(onChange)});
    // A default watch is accepted even without a server, and a reconnection is scheduled so the
    // listener hears when one appears.
    if (!m_connection)
        scheduleReconnect();
    return std::make_unique<Listener>(m_watches, id, false);
}
