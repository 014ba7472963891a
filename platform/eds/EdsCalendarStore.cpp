#include "EdsCalendarStore.h"

#include "BackOff.h"
#include "CalendarWatch_p.h"
#include "Clock.h"
#include "EdsEventReader_p.h"
#include "GLibHandles_p.h"
#include "InstanceCache_p.h"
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

namespace {

// One connected calendar with what it gave, kept current by its change notifications.
struct Calendar {
    explicit Calendar(GObjectRef<ECalClient> connected)
        : client(std::move(connected)) {}

    GObjectRef<ECalClient> client;
    std::shared_ptr<InstanceCache> cache = std::make_shared<InstanceCache>();
    CalendarWatch watch{client, cache};
};

} // namespace

struct EdsCalendarStore::State {
    State(Clock &clock, std::chrono::milliseconds timeout)
        : clock(clock)
        , timeout(timeout) {}

    Clock &clock;
    const std::chrono::milliseconds timeout;
    Authorization authorization = Authorization::NotDetermined;
    GObjectRef<ESourceRegistry> registry;
    std::shared_ptr<OneShot<AccessAnswer>> connecting; // present while the registry is asked
    BackOff retryPause;
    TimerHandle pausing; // present after a failed connection, until it may be tried again
    std::map<QString, std::shared_ptr<Calendar>> calendars; // by source uid
    QSet<QString> failingSources;                           // reported once until they open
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

// GLib before 2.76 can deadlock when two threads bring up the same GObject type while one
// of them is inside another type's class initialisation. The registry is opened on GLib's
// worker threads while the keychain's libsecret brings up GLib's D-Bus proxy types on the
// main thread; bringing them up here first, before any worker starts, removes the race.
void initialiseSharedDBusTypes() {
    static const bool initialised = [] {
        for (const GType type : {G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_PROXY,
                                 G_TYPE_DBUS_OBJECT_PROXY, G_TYPE_DBUS_OBJECT_MANAGER_CLIENT})
            g_type_class_unref(g_type_class_ref(type));
        return true;
    }();
    Q_UNUSED(initialised)
}

// Without the GLib dispatcher no callback of the library would ever run.
bool eventLoopRunsGLib() {
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

struct RegistryOutcome {
    GObjectRef<ESourceRegistry> registry;
    std::optional<QString> problem;
};

void onRegistryReady(GObject *, GAsyncResult *result, gpointer data) {
    const auto shot = takeBack<RegistryOutcome>(data);
    GError *rawError = nullptr;
    auto registry =
        GObjectRef<ESourceRegistry>::adopt(e_source_registry_new_finish(result, &rawError));
    const GErrorOwner error(rawError);
    shot->finish({registry, registry ? std::nullopt : std::optional(messageOf(error))});
}

// Not cancelled on time-out: the cancellation would reach the next attempt too, which
// shares the library's pending start-up, and so fail it at once.
QCoro::Task<RegistryOutcome> openRegistry(std::shared_ptr<State> state) {
    const auto shot = std::make_shared<OneShot<RegistryOutcome>>();
    e_source_registry_new(nullptr, onRegistryReady, holdFor(shot));
    const TimerHandle deadline =
        guard(*state, shot, GObjectRef<GCancellable>(), RegistryOutcome{{}, timeoutMessage()});
    co_return co_await *shot;
}

// A bus without the daemons installed still hands out a registry, one without sources.
bool hasSources(ESourceRegistry *registry) {
    return GObjectListOwner(e_source_registry_list_sources(registry, nullptr)).get();
}

// Only the registry with its sources is an answer of the daemon. Everything else (no
// bus yet, a daemon still starting, one not installed) may change, so it is reported as
// a failed request, to be tried again.
QCoro::Task<AccessAnswer> answerAccess(std::shared_ptr<State> state) {
    if (!eventLoopRunsGLib())
        co_return AccessAnswer{false, QStringLiteral("The calendar needs the GLib event loop")};
    const RegistryOutcome outcome = co_await openRegistry(state);
    if (!outcome.registry)
        co_return AccessAnswer{false, outcome.problem};
    if (!hasSources(outcome.registry.get()))
        co_return AccessAnswer{false, QStringLiteral("The calendar service has no calendars")};
    state->registry = outcome.registry;
    co_return AccessAnswer{true, std::nullopt};
}

// Checks and queries try a failed connection again only after a pause, longer after
// each failure.
void pauseRetries(const std::shared_ptr<State> &state) {
    const std::weak_ptr<State> weak = state;
    state->pausing = state->clock.singleShot(state->retryPause.next(), [weak] {
        if (const auto alive = weak.lock())
            alive->pausing.reset();
    });
}

QCoro::Task<> connectRegistry(std::shared_ptr<State> state,
                              std::shared_ptr<OneShot<AccessAnswer>> shot) {
    const AccessAnswer answer = co_await answerAccess(state);
    if (answer.granted) {
        state->authorization = Authorization::Authorized;
        state->retryPause.reset();
    } else {
        pauseRetries(state);
    }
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

// A connection that failed is tried again by the next check or query, once its pause
// is over.
void retryConnectingWhenDue(const std::shared_ptr<State> &state) {
    if (!state->registry && !state->connecting && !state->pausing)
        beginConnecting(state);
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
    std::map<QString, std::shared_ptr<Calendar>> kept;
    std::vector<PendingClient> pending;
    for (GList *item = sources.get(); item; item = item->next) {
        auto *source = static_cast<ESource *>(item->data);
        if (isBirthdaysCalendar(source))
            continue;
        const QString uid = QString::fromUtf8(e_source_get_uid(source));
        if (const auto known = state->calendars.find(uid); known != state->calendars.end())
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
            kept.emplace(client.uid, std::make_shared<Calendar>(outcome.client));
            state->failingSources.remove(client.uid);
        } else if (!state->failingSources.contains(client.uid)) {
            state->failingSources.insert(client.uid);
            logger().error("Calendar %{public}s could not be opened: %{public}s",
                           {client.name, outcome.problem});
        }
    }
    state->calendars = std::move(kept);
}

// One reading of several calendars, each for its own window. Each calendar's instances
// count only once that calendar has delivered all of them; on time-out the finished
// calendars answer.
struct InstanceQuery {
    QTimeZone localZone;
    std::vector<std::optional<std::vector<ExpandedInstance>>> perCalendar;
    int outstanding = 0;
    OneShot<bool> done;
};

struct CalendarRun {
    std::shared_ptr<InstanceQuery> query;
    size_t position;
    std::vector<ExpandedInstance> instances;
};

qint64 secondsOf(const ICalTime *time, const QTimeZone &localZone) {
    return EdsEventReader::instantOf(time, localZone).toSecsSinceEpoch();
}

gboolean onInstance(ICalComponent *component, ICalTime *start, ICalTime *end, gpointer data,
                    GCancellable *, GError **) {
    auto *run = static_cast<CalendarRun *>(data);
    const InstanceQuery &query = *run->query;
    if (query.done.isFinished())
        return FALSE;
    run->instances.push_back({EdsEventReader::read(component, start, end, query.localZone),
                              secondsOf(start, query.localZone), secondsOf(end, query.localZone)});
    return TRUE;
}

void onCalendarFinished(gpointer data) {
    const std::unique_ptr<CalendarRun> run(static_cast<CalendarRun *>(data));
    InstanceQuery &query = *run->query;
    if (query.done.isFinished())
        return;
    query.perCalendar[run->position] = std::move(run->instances);
    if (--query.outstanding == 0)
        query.done.finish(true);
}

ICalTimezone *icalZone(const QTimeZone &zone) {
    if (ICalTimezone *builtin = i_cal_timezone_get_builtin_timezone(zone.id().constData()))
        return builtin;
    return i_cal_timezone_get_utc_timezone();
}

// A calendar to read, and the window to read it for.
struct Reading {
    std::shared_ptr<Calendar> calendar;
    SecondsWindow window;
    quint64 generation; // of its cache when the reading began
};

QCoro::Task<std::vector<std::optional<std::vector<ExpandedInstance>>>>
expand(std::shared_ptr<State> state, std::vector<Reading> readings, QTimeZone localZone) {
    const auto query = std::make_shared<InstanceQuery>();
    query->localZone = localZone;
    query->perCalendar.resize(readings.size());
    query->outstanding = static_cast<int>(readings.size());
    const auto cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
    for (size_t position = 0; position < readings.size(); ++position) {
        const Reading &reading = readings[position];
        ECalClient *client = reading.calendar->client.get();
        e_cal_client_set_default_timezone(client, icalZone(localZone));
        auto run = std::make_unique<CalendarRun>(CalendarRun{query, position, {}});
        e_cal_client_generate_instances(client, reading.window.start, reading.window.end,
                                        cancellable.get(), onInstance, run.release(),
                                        onCalendarFinished);
    }
    const auto shot = std::shared_ptr<OneShot<bool>>(query, &query->done);
    const TimerHandle deadline = guard(*state, shot, cancellable, false);
    if (!co_await *shot)
        logger().error("Calendar query timed out");
    co_return std::move(query->perCalendar);
}

SecondsWindow secondsWindow(const QDateTime &start, const QDateTime &end) {
    return {start.toSecsSinceEpoch(), end.toSecsSinceEpoch() + (end.time().msec() > 0 ? 1 : 0)};
}

// A calendar whose changes are followed answers from what it gave before when the
// window lies inside; otherwise it is read for a wider window, kept for the next polls.
QCoro::Task<QList<CalendarEvent>> instancesOf(std::shared_ptr<State> state, QDateTime start,
                                              QDateTime end) {
    // Floating times and time zones the calendar cannot resolve read as local time.
    const QTimeZone localZone = QTimeZone::systemTimeZone();
    const QByteArray zoneId = localZone.id();
    const SecondsWindow request = secondsWindow(start, end);
    std::vector<std::optional<QList<CalendarEvent>>> perCalendar;
    std::vector<Reading> readings;
    std::vector<size_t> readingPositions;
    for (const auto &[uid, calendar] : state->calendars) {
        const InstanceCache &cache = *calendar->cache;
        perCalendar.push_back(cache.answer(request, zoneId));
        if (perCalendar.back())
            continue;
        readings.push_back({calendar, cache.isWatched() ? InstanceCache::widened(request) : request,
                            cache.generation()});
        readingPositions.push_back(perCalendar.size() - 1);
    }
    if (!readings.empty()) {
        logger().debug("Calendar query asks the service for %ld of %ld calendars",
                       {readings.size(), state->calendars.size()});
        auto read = co_await expand(state, readings, localZone);
        for (size_t i = 0; i < readings.size(); ++i) {
            if (!read[i])
                continue;
            perCalendar[readingPositions[i]] = InstanceCache::within(*read[i], request);
            readings[i].calendar->cache->keep(readings[i].generation, readings[i].window, zoneId,
                                              std::move(*read[i]));
        }
    }
    QList<CalendarEvent> events;
    for (const auto &calendar : perCalendar)
        if (calendar)
            events.append(*calendar);
    co_return events;
}

} // namespace

EdsCalendarStore::EdsCalendarStore(Clock &clock, std::chrono::milliseconds timeout)
    : m_state(std::make_shared<State>(clock, timeout)) {
    initialiseSharedDBusTypes();
    beginConnecting(m_state);
}

EdsCalendarStore::~EdsCalendarStore() = default;

Authorization EdsCalendarStore::authorization() const {
    retryConnectingWhenDue(m_state);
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
    if (!state->registry) {
        retryConnectingWhenDue(state);
        if (const auto connecting = state->connecting)
            co_await *connecting;
        if (!state->registry)
            co_return QList<CalendarEvent>{};
    }
    co_await refreshClients(state);
    co_return co_await instancesOf(state, std::move(start), std::move(end));
}
