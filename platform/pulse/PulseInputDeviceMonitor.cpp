#include "PulseInputDeviceMonitor.h"

#include "AudioCaptureBackend.h"
#include "PulseConnection.h"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <map>
#include <mutex>
#include <set>

namespace {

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

    std::mutex mutex;
    std::map<int, Watch> running;
    std::map<int, Watch> defaults;
    int nextId = 1;
    QPointer<QObject> mainThread;
    std::weak_ptr<Watches> self;
    // Look-ups whose answer has not come; a connection that goes away drops their answers.
    std::set<void *> pendingLookups;

    void post(int id, bool isRunningWatch, const std::shared_ptr<Watches> &self) {
        QMetaObject::invokeMethod(
            mainThread.data(),
            [weak = std::weak_ptr<Watches>(self), id, isRunningWatch] {
                const auto watches = weak.lock();
                if (!watches)
                    return;
                std::function<void()> callback;
                {
                    const std::lock_guard lock(watches->mutex);
                    auto &map = isRunningWatch ? watches->running : watches->defaults;
                    const auto found = map.find(id);
                    if (found == map.end())
                        return;
                    callback = found->second.onChange;
                }
                callback();
            },
            Qt::QueuedConnection);
    }

    void sourceStateSeen(std::uint32_t device, bool isRunning,
                         const std::shared_ptr<Watches> &self) {
        const std::lock_guard lock(mutex);
        for (auto &[id, watch] : running) {
            if (watch.device != device || watch.lastRunning == isRunning)
                continue;
            watch.lastRunning = isRunning;
            post(id, true, self);
        }
    }

    void serverGone(const std::shared_ptr<Watches> &self) {
        for (const std::uint32_t device : watchedDevices())
            sourceStateSeen(device, false, self);
        defaultSeen(0, self);
    }

    std::set<std::uint32_t> watchedDevices() {
        const std::lock_guard lock(mutex);
        std::set<std::uint32_t> devices;
        for (const auto &[id, watch] : running)
            devices.insert(watch.device);
        return devices;
    }

    bool isEmpty() {
        const std::lock_guard lock(mutex);
        return running.empty() && defaults.empty();
    }

    void defaultSeen(std::uint32_t device, const std::shared_ptr<Watches> &self) {
        const std::lock_guard lock(mutex);
        for (auto &[id, watch] : defaults) {
            if (watch.lastDefault == device)
                continue;
            watch.lastDefault = device;
            post(id, false, self);
        }
    }
};

namespace {

class Listener final : public InputDeviceListener {
  public:
    Listener(std::weak_ptr<PulseInputDeviceMonitor::Watches> watches, int id, bool isRunningWatch)
        : m_watches(std::move(watches))
        , m_id(id)
        , m_isRunningWatch(isRunningWatch) {}
    ~Listener() override {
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

// Asynchronous look-ups started from the subscription callback, on the server's thread.
struct Lookup {
    Lookup(std::weak_ptr<PulseInputDeviceMonitor::Watches> watches, std::uint32_t device)
        : watches(std::move(watches))
        , device(device) {}

    std::weak_ptr<PulseInputDeviceMonitor::Watches> watches;
    std::uint32_t device;
    bool seen = false;
};

Lookup *startLookup(const std::weak_ptr<PulseInputDeviceMonitor::Watches> &watches,
                    std::uint32_t device) {
    auto *lookup = new Lookup(watches, device);
    if (const auto alive = watches.lock()) {
        const std::lock_guard lock(alive->mutex);
        alive->pendingLookups.insert(lookup);
    }
    return lookup;
}

void finishLookup(Lookup *lookup) {
    if (const auto alive = lookup->watches.lock()) {
        const std::lock_guard lock(alive->mutex);
        alive->pendingLookups.erase(lookup);
    }
    delete lookup;
}

void onWatchedSourceInfo(pa_context *, const pa_source_info *info, int endOfList, void *userdata) {
    auto *lookup = static_cast<Lookup *>(userdata);
    if (endOfList == 0) {
        if (info) {
            lookup->seen = true;
            if (const auto watches = lookup->watches.lock())
                watches->sourceStateSeen(lookup->device, info->state == PA_SOURCE_RUNNING, watches);
        }
        return;
    }
    if (!lookup->seen) // removed: nobody uses it any more
        if (const auto watches = lookup->watches.lock())
            watches->sourceStateSeen(lookup->device, false, watches);
    finishLookup(lookup);
}

void onDefaultSourceInfo(pa_context *, const pa_source_info *info, int endOfList, void *userdata) {
    auto *lookup = static_cast<Lookup *>(userdata);
    if (endOfList == 0) {
        if (info && info->monitor_of_sink == PA_INVALID_INDEX)
            lookup->device = deviceFromIndex(info->index);
        return;
    }
    if (const auto watches = lookup->watches.lock())
        watches->defaultSeen(lookup->device, watches);
    finishLookup(lookup);
}

void unrefOperation(pa_operation *operation, Lookup *lookup) {
    if (operation)
        pa_operation_unref(operation);
    else
        finishLookup(lookup);
}

void onServerInfo(pa_context *context, const pa_server_info *info, void *userdata) {
    auto *lookup = static_cast<Lookup *>(userdata);
    if (!info || !info->default_source_name) {
        if (const auto watches = lookup->watches.lock())
            watches->defaultSeen(0, watches);
        finishLookup(lookup);
        return;
    }
    unrefOperation(pa_context_get_source_info_by_name(context, info->default_source_name,
                                                      onDefaultSourceInfo, lookup),
                   lookup);
}

void onSubscription(pa_context *context, pa_subscription_event_type_t event, std::uint32_t index,
                    void *userdata) {
    const auto &watches = static_cast<PulseInputDeviceMonitor::Watches *>(userdata)->self;
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        auto *lookup = startLookup(watches, deviceFromIndex(index));
        unrefOperation(
            pa_context_get_source_info_by_index(context, index, onWatchedSourceInfo, lookup),
            lookup);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        auto *lookup = startLookup(watches, 0);
        unrefOperation(pa_context_get_server_info(context, onServerInfo, lookup), lookup);
    }
}

std::shared_ptr<PulseConnection> tryConnect() {
    try {
        return PulseConnection::connect("Tallowmere activity");
    } catch (const AudioBackendError &) {
        return nullptr;
    }
}

} // namespace

// Brings a worker's connection back to the main thread. The monitor closes it when it goes,
// so an attempt that ends later drops its connection instead of calling into freed memory.
struct PulseInputDeviceMonitor::Handoff {
    explicit Handoff(PulseInputDeviceMonitor *monitor)
        : monitor(monitor) {}

    std::mutex mutex;
    PulseInputDeviceMonitor *monitor;

    void deliver(const std::shared_ptr<PulseConnection> &fresh) {
        const std::lock_guard lock(mutex);
        if (!monitor)
            return;
        // A posted call dies with its receiver, which the monitor owns.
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
    , m_watches(std::make_shared<Watches>())
    , m_handoff(std::make_shared<Handoff>(this)) {
    m_watches->mainThread = &m_mainThreadContext;
    m_watches->self = m_watches;
}

PulseInputDeviceMonitor::~PulseInputDeviceMonitor() {
    m_handoff->close();   // an attempt under way is not waited for
    m_connection.reset(); // no callback runs after this
    for (void *lookup : m_watches->pendingLookups)
        delete static_cast<Lookup *>(lookup);
}

std::shared_ptr<PulseConnection> PulseInputDeviceMonitor::connection() {
    serverLost(); // in case the connection has died and that news is still on its way
    if (m_connection)
        return m_connection;
    if (attemptPending()) // that attempt tells the listeners
        return nullptr;
    connected(tryConnect());
    return m_connection;
}

void PulseInputDeviceMonitor::connected(std::shared_ptr<PulseConnection> fresh) {
    m_isReconnecting = false;
    if (!fresh || !install(fresh)) {
        if (!m_watches->isEmpty())
            scheduleReconnect();
        return;
    }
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
    fresh->setOnLost([context = &m_mainThreadContext, this] {
        QMetaObject::invokeMethod(
            context, [this] { serverLost(); }, Qt::QueuedConnection);
    });
    // The watches outlive every connection of this monitor.
    pa_context_set_subscribe_callback(fresh->context(), onSubscription, m_watches.get());
    const PulseOperation subscription(
        pa_context_subscribe(fresh->context(),
                             static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                 PA_SUBSCRIPTION_MASK_SERVER),
                             nullptr, nullptr));
    return true;
}

void PulseInputDeviceMonitor::serverLost() {
    if (!m_connection)
        return;
    {
        const PulseConnection::Lock lock(*m_connection);
        if (m_connection->isAlive()) // nothing lost, or an older connection's news
            return;
    }
    m_connection.reset();
    m_watches->serverGone(m_watches);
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
    if (m_watches->isEmpty())
        return;
    m_isReconnecting = true;
    QThreadPool::globalInstance()->start([handoff = m_handoff] { handoff->deliver(tryConnect()); });
}

void PulseInputDeviceMonitor::reconcile() {
    m_watches->defaultSeen(defaultInputDevice(), m_watches);
    for (const std::uint32_t device : m_watches->watchedDevices())
        m_watches->sourceStateSeen(device, isDeviceRunning(device), m_watches);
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
    if (!server || device == 0)
        return false;
    const PulseConnection::Lock lock(*server);
    const auto source = server->sourceInfo(device - 1);
    return source && source->isRunning;
}

InputDeviceMonitor::Installation
PulseInputDeviceMonitor::listenForRunningChanges(std::uint32_t device,
                                                 std::function<void()> onChange) {
    if (!connection() || device == 0)
        return {nullptr, PA_ERR_CONNECTIONREFUSED};
    const bool running = isDeviceRunning(device);
    const std::lock_guard lock(m_watches->mutex);
    const int id = m_watches->nextId++;
    m_watches->running.emplace(id, Watches::Watch{device, running, 0, std::move(onChange)});
    return {std::make_unique<Listener>(m_watches, id, true), 0};
}

std::unique_ptr<InputDeviceListener>
PulseInputDeviceMonitor::listenForDefaultDeviceChanges(std::function<void()> onChange) {
    const std::uint32_t current = defaultInputDevice();
    const std::lock_guard lock(m_watches->mutex);
    const int id = m_watches->nextId++;
    m_watches->defaults.emplace(id, Watches::Watch{0, false, current, std::move(onChange)});
    if (!m_connection)
        scheduleReconnect();
    return std::make_unique<Listener>(m_watches, id, false);
}
