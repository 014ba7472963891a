#include "EdsCalendarStore.h"

#include "Clock.h"
#include "EdsEventReader_p.h"
#include "GLibHandles_p.h"
#include "Log.h"
#include "OneShot_p.h"

#include <libecal/libecal.h>

#include <QAbstractEventDispatcher>
#include <QSet>
#include <QTimeZone>

#include <map>
#include <vector>

using Authorization = CalendarStore::Authorization;
using AccessAnswer = CalendarStore::AccessAnswer;

struct EdsCalendarStore::State {
    State(Clock &clock, std::chrono::milliseconds timeout)
        : clock(clock)
        , timeout(timeout) {}

    Clock &clock;
    const std::chrono::milliseconds timeout;
    Authorization authorization = Authorization::NotDetermined;
    GObjectRef<ESourceRegistry> registry;
    std::shared_ptr<OneShot<AccessAnswer>> connecting; // present while the registry is asked
    std::map<QString, GObjectRef<ECalClient>> clients; // by source uid
    QSet<QString> failingSources;                      // reported once until they open
};

namespace {

using State = EdsCalendarStore::State;
template <typename T> using Shot = std::shared_ptr<OneShot<T>>;

const Logger &logger() {
    static const Logger instance(QStringLiteral("CalendarStore"));
    return instance;
}

QString timeoutMessage() {
    return QStringLiteral("The calendar service did not answer in time");
}

// A GLib callback's user data: one reference to the shot, given back by the callback.
template <typename T> gpointer holdFor(const Shot<T> &shot) {
    return std::make_unique<Shot<T>>(shot).release();
}
template <typename T> Shot<T> takeBack(gpointer data) {
    const std::unique_ptr<Shot<T>> owner(static_cast<Shot<T> *>(data));
    return *owner;
}

// Finishes `shot` with `fallback` and cancels the call when it has not answered in time.
template <typename T>
TimerHandle guard(const State &state, const Shot<T> &shot,
                  const GObjectRef<GCancellable> &cancellable, T fallback) {
    return state.clock.singleShot(state.timeout, [shot, cancellable, fallback] {
        shot->finish(fallback);
        g_cancellable_cancel(cancellable.get());
    });
}

// Without the GLib dispatcher no callback of the library would ever run.
bool eventLoopRunsGLib() {
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

struct RegistryOutcome {
    GObjectRef<ESourceRegistry> registry;
    std::optional<QString> problem;
    bool timedOut = false;
};

void onRegistryReady(GObject *, GAsyncResult *result, gpointer data) {
    const auto shot = takeBack<RegistryOutcome>(data);
    GError *rawError = nullptr;
    auto registry =
        GObjectRef<ESourceRegistry>::adopt(e_source_registry_new_finish(result, &rawError));
    const GErrorOwner error(rawError);
    shot->finish({registry, registry ? std::nullopt : std::optional(messageOf(error)), false});
}

QCoro::Task<RegistryOutcome> openRegistry(std::shared_ptr<State> state) {
    const auto shot = std::make_shared<OneShot<RegistryOutcome>>();
    const auto cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
    e_source_registry_new(cancellable.get(), onRegistryReady, holdFor(shot));
    const TimerHandle deadline =
        guard(*state, shot, cancellable, RegistryOutcome{{}, timeoutMessage(), true});
    co_return co_await *shot;
}

// A bus without the daemons installed still hands out a registry, one without sources.
bool hasSources(ESourceRegistry *registry) {
    return GObjectListOwner(e_source_registry_list_sources(registry, nullptr)).get();
}

QCoro::Task<AccessAnswer> answerAccess(std::shared_ptr<State> state) {
    if (!eventLoopRunsGLib())
        co_return AccessAnswer{false, QStringLiteral("The calendar needs the GLib event loop")};
    const RegistryOutcome outcome = co_await openRegistry(state);
    if (outcome.timedOut)
        co_return AccessAnswer{false, timeoutMessage()};
    if (!outcome.registry) {
        logger().info("Calendar store unavailable: %{public}s", {*outcome.problem});
        co_return AccessAnswer{false, std::nullopt};
    }
    if (!hasSources(outcome.registry.get())) {
        logger().info("Calendar store unavailable: %{public}s",
                      {QStringLiteral("no calendar sources")});
        co_return AccessAnswer{false, std::nullopt};
    }
    state->registry = outcome.registry;
    co_return AccessAnswer{true, std::nullopt};
}

QCoro::Task<> connectRegistry(std::shared_ptr<State> state,
                              std::shared_ptr<OneShot<AccessAnswer>> shot) {
    const AccessAnswer answer = co_await answerAccess(state);
    state->authorization = answer.granted ? Authorization::Authorized : Authorization::Denied;
    if (state->connecting == shot)
        state->connecting.reset();
    shot->finish(answer);
}

// The answer may be known before this returns, when the registry cannot even be asked.
std::shared_ptr<OneShot<AccessAnswer>> beginConnecting(const std::shared_ptr<State> &state) {
    auto shot = std::make_shared<OneShot<AccessAnswer>>();
    state->connecting = shot;
    connectRegistry(state, shot);
    return shot;
}

// The built-in birthdays calendar is served by the address book and holds no meetings.
bool isBirthdaysCalendar(ESource *source) {
    auto *extension =
        static_cast<ESourceBackend *>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    return g_strcmp0(e_source_backend_get_backend_name(extension), "contacts") == 0;
}

struct ClientOutcome {
    GObjectRef<ECalClient> client;
    QString problem;
};

void onClientReady(GObject *, GAsyncResult *result, gpointer data) {
    const auto shot = takeBack<ClientOutcome>(data);
    GError *rawError = nullptr;
    auto client = GObjectRef<ECalClient>::adopt(
        reinterpret_cast<ECalClient *>(e_cal_client_connect_finish(result, &rawError)));
    const GErrorOwner error(rawError);
    shot->finish({client, messageOf(error)});
}

struct PendingClient {
    QString uid;
    QString name;
    Shot<ClientOutcome> shot;
};

PendingClient startConnecting(ESource *source, const GObjectRef<GCancellable> &cancellable) {
    PendingClient pending{QString::fromUtf8(e_source_get_uid(source)),
                          QString::fromUtf8(e_source_get_display_name(source)),
                          std::make_shared<OneShot<ClientOutcome>>()};
    // -1: do not wait for remote backends to go online; 0 would wait for ever.
    e_cal_client_connect(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1),
                         cancellable.get(), onClientReady, holdFor(pending.shot));
    return pending;
}

// Connects the calendars enabled since the last query and forgets the disabled ones. A
// calendar that fails to open is left out of this query and tried again at the next.
QCoro::Task<> refreshClients(std::shared_ptr<State> state) {
    const GObjectListOwner sources(
        e_source_registry_list_enabled(state->registry.get(), E_SOURCE_EXTENSION_CALENDAR));
    const auto cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
    std::map<QString, GObjectRef<ECalClient>> kept;
    std::vector<PendingClient> pending;
    for (GList *item = sources.get(); item; item = item->next) {
        auto *source = static_cast<ESource *>(item->data);
        if (isBirthdaysCalendar(source))
            continue;
        const QString uid = QString::fromUtf8(e_source_get_uid(source));
        if (const auto known = state->clients.find(uid); known != state->clients.end())
            kept.emplace(uid, known->second);
        else
            pending.push_back(startConnecting(source, cancellable));
    }
    std::vector<TimerHandle> deadlines;
    for (const PendingClient &client : pending)
        deadlines.push_back(
            guard(*state, client.shot, cancellable, ClientOutcome{{}, timeoutMessage()}));
    for (const PendingClient &client : pending) {
        const ClientOutcome outcome = co_await *client.shot;
        if (outcome.client) {
            kept.emplace(client.uid, outcome.client);
            state->failingSources.remove(client.uid);
        } else if (!state->failingSources.contains(client.uid)) {
            state->failingSources.insert(client.uid);
            logger().error("Calendar %{public}s could not be opened: %{public}s",
                           {client.name, outcome.problem});
        }
    }
    state->clients = std::move(kept);
}

// One query over several calendars. Each calendar's instances count only once that
// calendar has delivered all of them; on time-out the finished calendars answer.
struct InstanceQuery {
    QTimeZone localZone;
    std::vector<std::optional<QList<CalendarEvent>>> perCalendar;
    int outstanding = 0;
    OneShot<bool> done;
};

struct CalendarRun {
    std::shared_ptr<InstanceQuery> query;
    size_t position;
    QList<CalendarEvent> events;
};

gboolean onInstance(ICalComponent *component, ICalTime *start, ICalTime *end, gpointer data,
                    GCancellable *, GError **) {
    auto *run = static_cast<CalendarRun *>(data);
    if (run->query->done.isFinished())
        return FALSE;
    run->events.append(EdsEventReader::read(component, start, end, run->query->localZone));
    return TRUE;
}

void onCalendarFinished(gpointer data) {
    const std::unique_ptr<CalendarRun> run(static_cast<CalendarRun *>(data));
    InstanceQuery &query = *run->query;
    if (query.done.isFinished())
        return;
    query.perCalendar[run->position] = std::move(run->events);
    if (--query.outstanding == 0)
        query.done.finish(true);
}

ICalTimezone *icalZone(const QTimeZone &zone) {
    if (ICalTimezone *builtin = i_cal_timezone_get_builtin_timezone(zone.id().constData()))
        return builtin;
    return i_cal_timezone_get_utc_timezone();
}

QCoro::Task<QList<CalendarEvent>> instancesOf(std::shared_ptr<State> state, QDateTime start,
                                              QDateTime end) {
    if (state->clients.empty())
        co_return QList<CalendarEvent>{};
    const auto query = std::make_shared<InstanceQuery>();
    // Floating times and time zones the calendar cannot resolve read as local time.
    query->localZone = QTimeZone::systemTimeZone();
    query->perCalendar.resize(state->clients.size());
    query->outstanding = static_cast<int>(state->clients.size());
    const auto cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
    size_t position = 0;
    for (const auto &[uid, client] : state->clients) {
        e_cal_client_set_default_timezone(client.get(), icalZone(query->localZone));
        auto run = std::make_unique<CalendarRun>(CalendarRun{query, position++, {}});
        e_cal_client_generate_instances(client.get(), start.toSecsSinceEpoch(),
                                        end.toSecsSinceEpoch() + (end.time().msec() > 0 ? 1 : 0),
                                        cancellable.get(), onInstance, run.release(),
                                        onCalendarFinished);
    }
    const auto shot = std::shared_ptr<OneShot<bool>>(query, &query->done);
    const TimerHandle deadline = guard(*state, shot, cancellable, false);
    if (!co_await *shot)
        logger().error("Calendar query timed out");
    QList<CalendarEvent> events;
    for (const auto &calendar : query->perCalendar)
        if (calendar)
            events.append(*calendar);
    co_return events;
}

} // namespace

EdsCalendarStore::EdsCalendarStore(Clock &clock, std::chrono::milliseconds timeout)
    : m_state(std::make_shared<State>(clock, timeout)) {
    beginConnecting(m_state);
}

EdsCalendarStore::~EdsCalendarStore() = default;

Authorization EdsCalendarStore::authorization() const {
    return m_state->authorization;
}

QCoro::Task<AccessAnswer> EdsCalendarStore::requestAccess() {
    const auto state = m_state;
    if (state->authorization == Authorization::Authorized)
        co_return AccessAnswer{true, std::nullopt};
    const auto answer = state->connecting ? state->connecting : beginConnecting(state);
    co_return co_await *answer;
}

QCoro::Task<QList<CalendarEvent>> EdsCalendarStore::events(QDateTime start, QDateTime end) {
    const auto state = m_state;
    if (!state->registry)
        co_return QList<CalendarEvent>{};
    co_await refreshClients(state);
    co_return co_await instancesOf(state, std::move(start), std::move(end));
}
