/*
 * Runs EdsCalendarStore against the Evolution Data Server daemons of the test session bus. The
 * suite seeds calendar files and starts the registry and the calendar factory once, so one shared
 * store reads a known set of events. The fixture tests check what a reading gives and how
 * CalendarService answers on top of it. They also check that changes made by a second client are
 * seen, and that kept windows match what the daemon expands, even with the daemon stopped. The
 * other tests start this same binary again as children on a missing, empty or stalled bus, and
 * check how the store fails, retries and finishes. EdsCalendarStoreChild.Run does the child's
 * side, taking its mode from an environment variable.
 */
#include "EdsCalendarStore.h"
#include "BackOff.h"
#include "CalendarService.h"
#include "ChildProcess.h"
#include "DateFormatting.h"
#include "EdsEventReader_p.h"
#include "GLibHandles_p.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "RealComponents.h"
#include "SecretServiceKeychain.h"
#include "SystemClock.h"

#include <gio/gio.h>
#include <libecal/libecal.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <string>

using namespace std::chrono_literals;

namespace {

// Parses texts ending in "Z" and keeps them in UTC, the form every expected time below takes.
QDateTime utc(const char *isoText) {
    return QDateTime::fromString(QString::fromLatin1(isoText), Qt::ISODate).toUTC();
}

// Creates the parent directories first, since the calendar and source directories do not exist
// yet. An ASSERT inside a void helper returns from the helper only, so the test goes on with the
// file missing.
void writeFile(const QString &path, const QByteArray &contents) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(contents);
}

// iCalendar lines end in CRLF; events is a run of VEVENT blocks placed inside one VCALENDAR.
QByteArray calendarOf(const QByteArray &events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tallowmere tests//EN\r\n" + events +
           "END:VCALENDAR\r\n";
}

// The key file of a calendar under the local-stub parent. A backend name the daemon does not know
// gives a calendar that is listed but cannot be opened.
QByteArray localSource(const char *name, bool isEnabled, const char *backend = "local") {
    return QByteArray("[Data Source]\nDisplayName=") + name +
           "\nEnabled=" + (isEnabled ? "true" : "false") +
           "\nParent=local-stub\n\n[Calendar]\nBackendName=" + backend + "\n";
}

// One attendee with a common name and one without, so a reader yields one named and one unnamed
// attendee.
const QByteArray twoAttendees = "ATTENDEE;CN=Ann:mailto:ann@example.com\r\n"
                                "ATTENDEE:mailto:bob@example.com\r\n";

// One mebibyte of filler before the link, which must pass through the daemon and still be found.
const QByteArray hugeDescription = QByteArray(1024 * 1024, 'x') + " https://zoom.us/j/999";

// One case per event. "single" fills every field and adds an attendee with an empty name and no
// address; "allday" uses date values; "daily" repeats three times in Berlin time; "mars" names a
// zone that does not exist. "backwards" ends before it starts, "noend" has no end, "badurl"
// carries a URL that is no link, and "huge" carries the long description.
QByteArray personalEvents() {
    return "BEGIN:VEVENT\r\nUID:single\r\nSUMMARY:Design review\r\n"
           "DTSTART:20260304T100000Z\r\nDTEND:20260304T110000Z\r\n" +
           twoAttendees +
           "ATTENDEE;CN=\"\":\r\n"
           "DESCRIPTION:Agenda first\r\nLOCATION:https://acme.zoom.us/j/123?pwd=x\r\n"
           "URL:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:allday\r\nSUMMARY:Offsite\r\n"
           "DTSTART;VALUE=DATE:20260305\r\nDTEND;VALUE=DATE:20260306\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:daily\r\nSUMMARY:Standup\r\n"
           "DTSTART;TZID=Europe/Berlin:20260304T090000\r\n"
           "DTEND;TZID=Europe/Berlin:20260304T091500\r\nRRULE:FREQ=DAILY;COUNT=3\r\n" +
           twoAttendees +
           "DESCRIPTION:https://teams.microsoft.com/l/meetup-join/19%3ameeting%40thread.v2/0\r\n"
           "END:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:mars\r\nSUMMARY:Unknown zone\r\n"
           "DTSTART;TZID=Mars/Olympus:20260304T120000\r\n"
           "DTEND;TZID=Mars/Olympus:20260304T130000\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:backwards\r\nDTSTART:20260304T150000Z\r\n"
           "DTEND:20260304T140000Z\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:noend\r\nDTSTART:20260304T180000Z\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:badurl\r\nDTSTART:20260304T190000Z\r\nDTEND:20260304T193000Z\r\n"
           "URL:not a link\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:huge\r\nSUMMARY:Long notes\r\nDTSTART:20260304T200000Z\r\n"
           "DTEND:20260304T210000Z\r\n" +
           twoAttendees + "DESCRIPTION:" + hugeDescription + "\r\nEND:VEVENT\r\n";
}

// Written before anything in this process talks to the calendar daemons, which read
// their files when the bus first starts them.
void seedCalendars() {
    // Paths follow the XDG data and config homes that the daemons read.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // The personal events go to the built-in system calendar. "work" is a second, enabled
    // calendar; "off" is disabled and holds an event that must never show; "broken" is enabled,
    // but its backend cannot be found.
    writeFile(data + "/evolution/calendar/system/calendar.ics", calendarOf(personalEvents()));
    writeFile(config + "/evolution/sources/work.source", localSource("Work", true));
    writeFile(data + "/evolution/calendar/work/calendar.ics",
              calendarOf("BEGIN:VEVENT\r\nUID:work-meeting\r\nSUMMARY:Planning\r\n"
                         "DTSTART:20260304T103000Z\r\nDTEND:20260304T113000Z\r\n" +
                         twoAttendees + "END:VEVENT\r\n"));
    writeFile(config + "/evolution/sources/off.source", localSource("Off", false));
    writeFile(data + "/evolution/calendar/off/calendar.ics",
              calendarOf("BEGIN:VEVENT\r\nUID:hidden\r\nDTSTART:20260304T100000Z\r\n"
                         "DTEND:20260304T110000Z\r\nEND:VEVENT\r\n"));
    writeFile(config + "/evolution/sources/broken.source",
              localSource("Broken", true, "nosuchbackend"));
}

// The bus names of the source registry and of the calendar factory.
const char *registryName = "org.gnome.evolution.dataserver.Sources5";
const char *calendarFactoryName = "org.gnome.evolution.dataserver.Calendar8";

// The store bounds every call to the daemons by a few seconds, which a daemon's first
// start on a loaded machine may exceed; the tests start them beforehand, with no limit.
void startDaemon(const char *name) {
    // Asks the bus to start the named service and waits up to 120 s for the reply; a service that
    // already runs answers at once. error is read only when no connection or no reply came back.
    GError *error = nullptr;
    GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(connection) << error->message;
    GVariant *reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "StartServiceByName", g_variant_new("(su)", name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        120000, nullptr, &error);
    g_object_unref(connection);
    ASSERT_TRUE(reply) << name << ": " << error->message;
    g_variant_unref(reply);
}

// Blocks until the task ends and returns its value.
template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(task);
}

// A bound on every call to the daemons far above what a reading takes, even a calendar's
// first on a loaded machine, for the stores of the tests that are not about the bound.
constexpr std::chrono::milliseconds generousBound = std::chrono::minutes(1);

class EdsCalendarStoreTest : public ::testing::Test {
  protected:
    // Runs once for the suite. The files are written before the daemons start, and the daemons
    // start before the store exists, so the store's bounded calls never meet a first start. Locale
    // and time zone are set to Berlin before any reading, which all the local times expected below
    // assume.
    static void SetUpTestSuite() {
        if (!RealComponents::sessionBusProblem().isEmpty())
            return; // never write into a real user's calendars
        seedCalendars();
        startDaemon(registryName);
        startDaemon(calendarFactoryName);
        DateFormatting::setDefaultLocaleAndTimeZone("en_US", "Europe/Berlin");
        // One store serves every test of the suite, so later tests meet the windows and
        // connections that earlier tests left behind.
        store = std::make_shared<EdsCalendarStore>(SystemClock::shared(), generousBound);
    }
    static void TearDownTestSuite() { store.reset(); }

    // Stops the test when RealComponents reports a session bus problem; otherwise each test begins
    // with access granted on the shared store.
    void SetUp() override {
        REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
        ASSERT_TRUE(await(store->requestAccess()).granted);
    }

    static std::shared_ptr<EdsCalendarStore> store;
};

std::shared_ptr<EdsCalendarStore> EdsCalendarStoreTest::store;

QMap<QString, CalendarEvent> byIdentifier(const QList<CalendarEvent> &events) {
    QMap<QString, CalendarEvent> map;
    for (const CalendarEvent &event : events)
        map.insert(event.identifier.value_or("<none>"), event);
    return map;
}

TEST_F(EdsCalendarStoreTest, ReadsTheEventsOfEveryEnabledCalendar) {
    EXPECT_EQ(store->authorization(), CalendarStore::Authorization::Authorized);
    LogCapture log;
    // A fresh store, so that its first opening of the calendars happens inside this log capture.
    EdsCalendarStore fresh(SystemClock::shared(), generousBound);
    ASSERT_TRUE(await(fresh.requestAccess()).granted);
    const QDateTime from = utc("2026-03-04T00:00:00Z"), to = utc("2026-03-07T00:00:00Z");
    const auto events = byIdentifier(await(fresh.events(from, to)));
    // A second reading must give as many events as the first gave distinct identifiers: it holds
    // no duplicates and loses none.
    EXPECT_EQ(await(fresh.events(from, to)).size(), events.size());

    EXPECT_TRUE(events.contains("work-meeting")) << "the second calendar answers";
    EXPECT_FALSE(events.contains("hidden")) << "disabled calendars are left out";
    // Two readings but one line: the broken calendar is reported only once.
    EXPECT_EQ(log.lines("CalendarStore").filter("Calendar Broken could not be opened").size(), 1)
        << "a calendar that fails to open is reported once while the others answer";

    const CalendarEvent single = events.value("single");
    EXPECT_EQ(single.title, QString("Design review"));
    EXPECT_EQ(single.startDate, utc("2026-03-04T10:00:00Z"));
    EXPECT_EQ(single.endDate, utc("2026-03-04T11:00:00Z"));
    ASSERT_TRUE(single.attendees);
    // The third ATTENDEE has an empty name and no address.
    ASSERT_EQ(single.attendees->size(), 2) << "an ATTENDEE without address is not passed on";
    EXPECT_EQ((*single.attendees)[0].name, QString("Ann"));
    EXPECT_EQ((*single.attendees)[0].address, QString("mailto:ann@example.com"));
    // Bob's ATTENDEE has no CN, so his name is absent rather than empty.
    EXPECT_FALSE((*single.attendees)[1].name);
    EXPECT_EQ((*single.attendees)[1].address, QString("mailto:bob@example.com"));
    EXPECT_EQ(single.notes, QString("Agenda first"));
    EXPECT_EQ(single.location, QString("https://acme.zoom.us/j/123?pwd=x"));
    EXPECT_EQ(single.url, QUrl("https://meet.google.com/abc-defg-hij"));
}

TEST_F(EdsCalendarStoreTest, ReadsTimesOfEveryKind) {
    const auto events = byIdentifier(
        await(store->events(utc("2026-03-04T00:00:00Z"), utc("2026-03-07T00:00:00Z"))));
    struct Case {
        const char *identifier;
        std::optional<QDateTime> start;
        std::optional<QDateTime> end;
    };
    // Berlin is one hour ahead of UTC on these dates. Local midnight of 5 March is therefore 23:00
    // UTC on the 4th, and the all-day event ends at the next local midnight. A series instance is
    // named by its UID, "#" and its local start; 09:00 in Berlin is 08:00 UTC. The unknown zone is
    // read as local time, so 12:00 becomes 11:00 UTC.
    const Case cases[] = {
        {"allday", utc("2026-03-04T23:00:00Z"), utc("2026-03-05T23:00:00Z")}, // local day
        {"daily#20260304T090000", utc("2026-03-04T08:00:00Z"), utc("2026-03-04T08:15:00Z")},
        {"daily#20260305T090000", utc("2026-03-05T08:00:00Z"), utc("2026-03-05T08:15:00Z")},
        {"daily#20260306T090000", utc("2026-03-06T08:00:00Z"), utc("2026-03-06T08:15:00Z")},
        {"mars", utc("2026-03-04T11:00:00Z"), utc("2026-03-04T12:00:00Z")}, // read as local
        {"backwards", utc("2026-03-04T15:00:00Z"), utc("2026-03-04T14:00:00Z")},
        {"noend", utc("2026-03-04T18:00:00Z"), std::nullopt},
    };
    // The store hands on the backwards event unchanged and leaves the missing end absent;
    // CalendarService drops such events, as its own BadEventTest shows.
    for (const Case &c : cases) {
        ASSERT_TRUE(events.contains(c.identifier)) << c.identifier;
        const CalendarEvent &event = events[c.identifier];
        EXPECT_EQ(event.startDate, c.start) << c.identifier;
        EXPECT_EQ(event.endDate, c.end) << c.identifier;
    }
    EXPECT_FALSE(events.value("badurl").url) << "a malformed URL is no link";
}

TEST_F(EdsCalendarStoreTest, AnswersTheCalendarServiceQueries) {
    // At 10:45 UTC "single" (10:00–11:00) and "work-meeting" (10:30–11:30) are both under way, and
    // the later started one wins.
    ManualClock clock(utc("2026-03-04T10:45:00Z"));
    const CalendarService service(store, clock);
    ASSERT_TRUE(service.isAuthorized());

    const auto current = await(service.currentMeeting());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->id, "work-meeting");
    // Ann by her name and Bob by his address.
    EXPECT_EQ(current->attendees, QStringList({"Ann", "mailto:bob@example.com"}));

    QStringList ids;
    for (const MeetingEvent &meeting :
         await(service.meetings(utc("2026-03-04T07:00:00Z"), utc("2026-03-04T23:00:00Z"))))
        ids.append(meeting.id);
    // Ordered by start: 08:00, 10:00, 10:30 and 20:00 UTC. "allday" starts at 23:00, where the
    // half-open span ends. "mars", "backwards", "noend" and "badurl" also lie inside the span but
    // are left out.
    EXPECT_EQ(ids, QStringList({"daily#20260304T090000", "single", "work-meeting", "huge"}));

    // Upcoming asks the store for 09:54:30 to 10:01:30, where "single" is the only start.
    clock.setNow(utc("2026-03-04T09:59:30Z"));
    const auto upcoming = await(service.upcomingMeetings(120));
    ASSERT_EQ(upcoming.size(), 1);
    EXPECT_EQ(upcoming[0].id, "single");
    EXPECT_EQ(upcoming[0].videoURL, QUrl("https://acme.zoom.us/j/123?pwd=x"))
        << "the location comes before the URL";

    // "huge" starts 30 s later, and its link comes after one mebibyte of text.
    clock.setNow(utc("2026-03-04T19:59:30Z"));
    const auto huge = await(service.upcomingMeetings(120));
    ASSERT_EQ(huge.size(), 1);
    EXPECT_EQ(huge[0].videoURL, QUrl("https://zoom.us/j/999"));
}

// ---- changes made while the store runs ------------------------------------------------

// Another application of the same session, writing to the calendars and reading them
// straight from the daemons.
class CalendarWriter {
  public:
    // Opens a registry connection of its own. A failure is recorded rather than ending the test.
    CalendarWriter() {
        GError *error = nullptr;
        m_registry =
            GObjectRef<ESourceRegistry>::adopt(e_source_registry_new_sync(nullptr, &error));
        EXPECT_TRUE(m_registry) << (error ? error->message : "");
        g_clear_error(&error);
    }

    ESourceRegistry *registry() const { return m_registry.get(); }

    // Records a failed connection but still returns the empty reference, so callers check it.
    GObjectRef<ECalClient> connect(const char *sourceUid) {
        QString problem;
        auto client = tryConnect(sourceUid, &problem);
        EXPECT_TRUE(client) << problem.toStdString();
        return client;
    }

    // A calendar just added is known to this registry before the calendar daemon has
    // heard of it, so its first connects may fail.
    GObjectRef<ECalClient> connectOnceKnown(const char *sourceUid) {
        // Up to 80 attempts 100 ms apart, about 8 s in all; qWait keeps events flowing between
        // them. On failure the last problem is recorded and an empty reference returned.
        QString problem;
        for (int attempt = 0; attempt < 80; ++attempt) {
            if (auto client = tryConnect(sourceUid, &problem))
                return client;
            QTest::qWait(100);
        }
        ADD_FAILURE() << problem.toStdString();
        return {};
    }

    // The adopted references release the source and the client when they go out of scope. problem
    // is set when the source is missing or when the connect reports an error.
    GObjectRef<ECalClient> tryConnect(const char *sourceUid, QString *problem) {
        const auto source =
            GObjectRef<ESource>::adopt(e_source_registry_ref_source(m_registry.get(), sourceUid));
        if (!source) {
            *problem = QStringLiteral("no source ") + QString::fromUtf8(sourceUid);
            return {};
        }
        GError *error = nullptr;
        auto client = GObjectRef<ECalClient>::adopt(
            E_CAL_CLIENT(e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                   static_cast<guint32>(-1), nullptr, &error)));
        if (error)
            *problem = QString::fromUtf8(error->message);
        g_clear_error(&error);
        return client;
    }

    // The identifiers the daemon itself expands for the window, in Berlin time.
    QStringList identifiersWithin(ECalClient *client, const QDateTime &start,
                                  const QDateTime &end) {
        // The client's default zone is set to Berlin, the zone the store reads in, so local times
        // expand alike on both sides. Each instance goes through EdsEventReader in Berlin, so
        // identifiers take the store's form, such as uid#start for a series. Returning TRUE asks
        // for the next instance.
        e_cal_client_set_default_timezone(client,
                                          i_cal_timezone_get_builtin_timezone("Europe/Berlin"));
        QStringList identifiers;
        e_cal_client_generate_instances_sync(
            client, start.toSecsSinceEpoch(), end.toSecsSinceEpoch(), nullptr,
            [](ICalComponent *component, ICalTime *from, ICalTime *to, gpointer data,
               GCancellable *, GError **) -> gboolean {
                static_cast<QStringList *>(data)->append(
                    *EdsEventReader::read(component, from, to, QTimeZone("Europe/Berlin"))
                         .identifier);
                return TRUE;
            },
            &identifiers);
        return identifiers;
    }

  private:
    GObjectRef<ESourceRegistry> m_registry;
};

// Records any error together with what was being done, then frees it.
void expectNoError(GError *error, const char *what) {
    EXPECT_FALSE(error) << what << ": " << (error ? error->message : "");
    g_clear_error(&error);
}

// Parses a VEVENT text and stores it as a new object; the UID the daemon hands back is not needed
// and is freed.
void create(ECalClient *client, const QByteArray &event) {
    const auto component =
        GObjectRef<ICalComponent>::adopt(i_cal_component_new_from_string(event.constData()));
    GError *error = nullptr;
    gchar *uid = nullptr;
    e_cal_client_create_object_sync(client, component.get(), E_CAL_OPERATION_FLAG_NONE, &uid,
                                    nullptr, &error);
    g_free(uid);
    expectNoError(error, "create");
}

// Replaces the stored event with the same UID, every instance of it.
void modify(ECalClient *client, const QByteArray &event) {
    const auto component =
        GObjectRef<ICalComponent>::adopt(i_cal_component_new_from_string(event.constData()));
    GError *error = nullptr;
    e_cal_client_modify_object_sync(client, component.get(), E_CAL_OBJ_MOD_ALL,
                                    E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    expectNoError(error, "modify");
}

// Removes the event with this UID and all its instances.
void remove(ECalClient *client, const char *uid) {
    GError *error = nullptr;
    e_cal_client_remove_object_sync(client, uid, nullptr, E_CAL_OBJ_MOD_ALL,
                                    E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    expectNoError(error, "remove");
}

// Two attendees and a Zoom location, so CalendarService counts it among upcoming meetings.
QByteArray meeting(const char *uid, const char *title, const char *start, const char *end) {
    return QByteArray("BEGIN:VEVENT\r\nUID:") + uid + "\r\nSUMMARY:" + title +
           "\r\nDTSTART:" + start + "\r\nDTEND:" + end + "\r\n" + twoAttendees +
           "LOCATION:https://zoom.us/j/42\r\nEND:VEVENT\r\n";
}

// Changes reach the store a fraction of a second after they are made: polls until the
// answer shows them, or gives up after a few seconds.
template <typename Answer, typename Seen> bool eventually(Answer answer, Seen seen) {
    // Tries every 100 ms for 8 s; qWait runs the event loop in between, so notifications delivered
    // through it can arrive.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 8000) {
        if (seen(answer()))
            return true;
        QTest::qWait(100);
    }
    return false;
}

QStringList identifiersOf(const QList<CalendarEvent> &events) {
    QStringList identifiers;
    for (const CalendarEvent &event : events)
        identifiers.append(event.identifier.value_or("<none>"));
    return identifiers;
}

// Reads until the store answers [from, to) without asking the calendar service: it then
// follows the calendars' changes and keeps what they gave for a window around it.
void warmUp(EdsCalendarStore &store, const QDateTime &from, const QDateTime &to) {
    // Counts the log lines the store writes when it asks the daemon for a query. A reading that
    // adds none was answered from what the store keeps; qWaitFor repeats readings for up to 60 s
    // until one does.
    const LogCapture log;
    const auto timesAsked = [&log] {
        return log.lines("CalendarStore").filter("Calendar query asks the service").size();
    };
    const auto isAnsweredFromMemory = [&] {
        const qsizetype before = timesAsked();
        await(store.events(from, to));
        return timesAsked() == before;
    };
    ASSERT_TRUE(QTest::qWaitFor(isAnsweredFromMemory, 60000));
}

TEST_F(EdsCalendarStoreTest, SeesMeetingsAddedChangedAndRemovedByTheNextCheck) {
    CalendarWriter writer;
    const auto personal = writer.connect("system-calendar");
    ASSERT_TRUE(personal);
    ManualClock clock(utc("2026-04-01T09:59:30Z"));
    const CalendarService service(store, clock);
    // Each check is a fresh upcomingMeetings(120) at the fixed clock.
    const auto check = [&] { return await(service.upcomingMeetings(120)); };
    // Warms the window upcomingMeetings(120) asks the store for at this clock: 300 s back to 120 s
    // ahead.
    warmUp(*store, clock.now().addSecs(-300), clock.now().addSecs(120));
    ASSERT_TRUE(check().isEmpty());

    // Starts 30 s after the clock's now, inside the 120 s looked ahead.
    create(personal.get(), meeting("runtime", "Kick-off", "20260401T100000Z", "20260401T103000Z"));
    EXPECT_TRUE(eventually(check, [](const QList<MeetingEvent> &meetings) {
        return meetings.size() == 1 && meetings[0].title == "Kick-off";
    })) << "an added meeting";

    // Renamed and moved to 10:01:00, still before 10:01:30, so both changes must show.
    modify(personal.get(), meeting("runtime", "Renamed", "20260401T100100Z", "20260401T103000Z"));
    EXPECT_TRUE(eventually(check, [](const QList<MeetingEvent> &meetings) {
        return meetings.size() == 1 && meetings[0].title == "Renamed" &&
               meetings[0].startDate == utc("2026-04-01T10:01:00Z");
    })) << "a changed meeting";

    remove(personal.get(), "runtime");
    EXPECT_TRUE(eventually(check, [](const QList<MeetingEvent> &meetings) {
        return meetings.isEmpty();
    })) << "a removed meeting";
}

TEST_F(EdsCalendarStoreTest, SeesCalendarsAddedAndDisabledByTheNextCheck) {
    CalendarWriter writer;
    const QDateTime from = utc("2026-04-02T09:00:00Z"), to = utc("2026-04-02T12:00:00Z");
    const auto read = [&] { return identifiersOf(await(store->events(from, to))); };
    warmUp(*store, from, to);
    ASSERT_TRUE(read().isEmpty());

    GError *error = nullptr;
    // A new calendar under local-stub with the local backend, committed through the writer's
    // registry.
    const auto source = GObjectRef<ESource>::adopt(e_source_new_with_uid("added", nullptr, &error));
    expectNoError(error, "new source");
    e_source_set_display_name(source.get(), "Added");
    e_source_set_parent(source.get(), "local-stub");
    e_source_backend_set_backend_name(static_cast<ESourceBackend *>(e_source_get_extension(
                                          source.get(), E_SOURCE_EXTENSION_CALENDAR)),
                                      "local");
    e_source_registry_commit_source_sync(writer.registry(), source.get(), nullptr, &error);
    expectNoError(error, "commit source");
    // Waits until the registry knows the source; connectOnceKnown then retries until the calendar
    // daemon knows it too.
    ASSERT_TRUE(eventually(
        [&] {
            return GObjectRef<ESource>::adopt(
                e_source_registry_ref_source(writer.registry(), "added"));
        },
        [](const GObjectRef<ESource> &found) { return bool(found); }));
    const auto added = writer.connectOnceKnown("added");
    ASSERT_TRUE(added);
    create(added.get(), meeting("in-added", "Elsewhere", "20260402T100000Z", "20260402T110000Z"));
    EXPECT_TRUE(eventually(read, [](const QStringList &ids) {
        return ids == QStringList{"in-added"};
    })) << "a meeting of a newly added calendar";

    // Disabling is written through the source itself, and the store must then drop that calendar's
    // events.
    const auto registered =
        GObjectRef<ESource>::adopt(e_source_registry_ref_source(writer.registry(), "added"));
    e_source_set_enabled(registered.get(), FALSE);
    e_source_write_sync(registered.get(), nullptr, &error);
    expectNoError(error, "disable source");
    EXPECT_TRUE(eventually(read, [](const QStringList &ids) { return ids.isEmpty(); }))
        << "a disabled calendar is left out";
    // Removes the calendar, so later tests of the suite do not find it.
    e_source_remove_sync(registered.get(), nullptr, &error);
    expectNoError(error, "remove source");
}

// What the store keeps must give, for any window inside it, what the daemon would.
TEST_F(EdsCalendarStoreTest, KeptInstancesMatchWhatTheDaemonExpands) {
    CalendarWriter writer;
    const auto personal = writer.connect("system-calendar");
    const auto work = writer.connect("work");
    ASSERT_TRUE(personal && work);
    // Warms the three seeded days, so every case below falls inside what the store keeps.
    warmUp(*store, utc("2026-03-04T00:00:00Z"), utc("2026-03-07T00:00:00Z"));
    struct Case {
        const char *from;
        const char *to;
    };
    const Case cases[] = {
        {"2026-03-04T09:00:00Z", "2026-03-04T10:00:00Z"}, // ends where a meeting starts
        {"2026-03-04T18:00:00Z", "2026-03-04T18:00:01Z"}, // an instant at the start
        {"2026-03-04T17:59:00Z", "2026-03-04T18:00:00Z"}, // and at the end
        {"2026-03-04T15:00:00Z", "2026-03-04T15:30:00Z"}, // an end before the start
        {"2026-03-04T22:00:00Z", "2026-03-04T23:00:00Z"}, // the local all-day bounds
        {"2026-03-05T22:59:59Z", "2026-03-05T23:00:00Z"},
        {"2026-03-05T07:00:00Z", "2026-03-05T10:00:00Z"}, // one day of a series
    };
    for (const Case &c : cases) {
        const QDateTime from = utc(c.from), to = utc(c.to);
        // The daemon's expansion of both enabled calendars is the reference. Sorting and joining
        // both lists makes the comparison ignore order and print both lists in full on failure.
        QStringList expected = writer.identifiersWithin(personal.get(), from, to) +
                               writer.identifiersWithin(work.get(), from, to);
        QStringList kept = identifiersOf(await(store->events(from, to)));
        expected.sort();
        kept.sort();
        EXPECT_EQ(kept.join(' ').toStdString(), expected.join(' ').toStdString())
            << c.from << " to " << c.to;
    }
}

// The calendar daemon of this test's own session bus (other sessions may run theirs).
std::optional<pid_t> calendarFactory() {
    // /proc/<pid>/comm holds at most 15 characters of a name, so the calendar factory appears cut
    // to "evolution-calen". Its NUL-separated environment must hold this session's exact bus
    // address entry. Entries that cannot be opened are skipped.
    const QByteArray ownBus = "DBUS_SESSION_BUS_ADDRESS=" + qgetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile comm("/proc/" + pid + "/comm");
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("evolution-calen"))
            continue;
        QFile environment("/proc/" + pid + "/environ");
        if (environment.open(QIODevice::ReadOnly) &&
            environment.readAll().split('\0').contains(ownBus))
            return pid.toInt();
    }
    return std::nullopt;
}

// A stopped process answers nothing until it is continued.
class StoppedProcess {
  public:
    // Stops the process for this object's lifetime and continues it on destruction, also when an
    // assertion ends the test early.
    explicit StoppedProcess(pid_t pid)
        : m_pid(pid) {
        ::kill(m_pid, SIGSTOP);
    }
    ~StoppedProcess() { ::kill(m_pid, SIGCONT); }

  private:
    pid_t m_pid;
};

TEST_F(EdsCalendarStoreTest, AnswersAKeptWindowWithoutAskingTheDaemon) {
    // Built with the store's default bound rather than generousBound, so a query that reached the
    // stopped daemon would end within that bound instead of holding up the test.
    EdsCalendarStore guarded(SystemClock::shared());
    ASSERT_TRUE(await(guarded.requestAccess()).granted);
    const QDateTime from = utc("2026-03-04T09:00:00Z"), to = utc("2026-03-04T12:00:00Z");
    warmUp(guarded, from, to);
    const QStringList expected = identifiersOf(await(guarded.events(from, to)));
    // Both enabled calendars must have given events, so the kept window is known to hold data from
    // each.
    ASSERT_TRUE(expected.contains("single") && expected.contains("work-meeting"));
    const auto factory = calendarFactory();
    ASSERT_TRUE(factory);
    // From here on the factory answers nothing until this object goes out of scope.
    const StoppedProcess stopped(*factory);
    // Asked, the stopped daemon would give nothing before the guard ends the query.
    EXPECT_EQ(identifiersOf(await(guarded.events(from, to))), expected);
    EXPECT_EQ(identifiersOf(await(guarded.events(utc("2026-03-04T10:45:00Z"), to))), expected)
        << "a window inside the kept one";
}

// ---- calendars that cannot be reached --------------------------------------------------

// A session bus with no services to start: the situation of a desktop without the
// calendar daemons installed.
const char *emptyBusConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";

// Runs a dbus-daemon from the emptyBusConfig text, with %1 set to a temporary directory for its
// socket; it has no services it could start. The daemon prints its address as the first line of
// its output. The destructor body kills it before the members, the temporary directory last, are
// destroyed.
class PrivateBus {
  public:
    PrivateBus() {
        QFile config(directory.filePath("bus.conf"));
        EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QString::fromLatin1(emptyBusConfig).arg(directory.path()).toUtf8());
        config.close();
        daemon.start("dbus-daemon",
                     {"--nofork", "--print-address=1", "--config-file=" + config.fileName()});
        EXPECT_TRUE(daemon.waitForReadyRead(5000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished();
    }

    QTemporaryDir directory;
    QProcess daemon;
    QString address;
};

// This test binary again, as a child running EdsCalendarStoreChild in `mode` on the bus
// at `busAddress`.
ChildProcess::Options childOptions(const QString &mode, const QString &busAddress,
                                   std::map<QString, QString> environment = {}) {
    // The child runs only EdsCalendarStoreChild and reads its mode and its bus from the
    // environment; DISPLAY is removed from it.
    environment["TALLOWMERE_EDS_CHILD"] = mode;
    environment["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
    return {.testFilter = "EdsCalendarStoreChild.*",
            .environment = std::move(environment),
            .unsetEnvironment = {"DISPLAY"}};
}

// Returns the child still running, for tests that talk to it while it runs.
std::unique_ptr<QProcess> startChild(const QString &mode, const QString &busAddress) {
    return ChildProcess::start(childOptions(mode, busAddress));
}

// Waits up to 30 s for the child to finish.
ChildProcess::Outcome runChild(const QString &mode, const QString &busAddress,
                               std::map<QString, QString> environment = {}) {
    return ChildProcess::run(childOptions(mode, busAddress, std::move(environment)), 30s);
}

// Holds the registry's bus name and never answers, like a daemon that hangs.
class StuckRegistry {
  public:
    // The child prints "holding" once it owns the name. Waiting for that output makes the name
    // held before the store under test starts.
    explicit StuckRegistry(const QString &address)
        : holder(startChild("hold-name", address)) {
        EXPECT_TRUE(holder->waitForReadyRead(10000));
    }
    ~StuckRegistry() {
        holder->kill();
        holder->waitForFinished();
    }
    std::unique_ptr<QProcess> holder;
};

TEST(EdsCalendarStoreUnavailable, DeniesPromptlyWithoutBusOrDaemon) {
    REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
    PrivateBus bus;
    struct Case {
        const char *name;
        QString address;
    };
    // At a path with no bus the connection itself fails; the private bus answers but can start no
    // daemon. In both cases the child expects a prompt failure without the timeout text.
    const Case cases[] = {{"no bus", "unix:path=/nonexistent/bus"},
                          {"bus without calendar daemons", bus.address}};
    for (const Case &c : cases) {
        const ChildProcess::Outcome outcome = runChild("denied", c.address);
        EXPECT_TRUE(outcome.succeeded()) << c.name << "\n" << outcome.output.toStdString();
    }
}

TEST(EdsCalendarStoreUnavailable, GivesUpOnARegistryThatNeverAnswers) {
    REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
    PrivateBus bus;
    StuckRegistry stuck(bus.address);
    // The only mode where the child expects the guard's timeout text.
    const ChildProcess::Outcome outcome = runChild("stuck", bus.address);
    EXPECT_TRUE(outcome.succeeded()) << outcome.output.toStdString();
}

// The real registry on a bus of its own, stopped until resumed: a daemon still busy
// starting at login.
class StalledRegistry {
  public:
    // Starts the real registry on the private bus and waits, through gdbus wait (60 s, inside a 70
    // s limit), until it owns its name. It then stops the registry, so calls reach a name whose
    // owner does not answer.
    explicit StalledRegistry(const QString &address) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        daemon.setProcessEnvironment(environment);
        daemon.start("/usr/libexec/evolution-source-registry", QStringList{});
        QProcess wait;
        wait.setProcessEnvironment(environment);
        wait.start("gdbus", {"wait", "--session", "--timeout", "60", registryName});
        EXPECT_TRUE(wait.waitForFinished(70000) && wait.exitCode() == 0);
        ::kill(static_cast<pid_t>(daemon.processId()), SIGSTOP);
    }
    // Continues the daemon before killing it.
    ~StalledRegistry() {
        resume();
        daemon.kill();
        daemon.waitForFinished();
    }
    void resume() { ::kill(static_cast<pid_t>(daemon.processId()), SIGCONT); }

    QProcess daemon;
};

TEST(EdsCalendarStoreUnavailable, ConnectsAgainToARegistryThatAnswersAfterTheGuard) {
    REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
    PrivateBus bus;
    StalledRegistry registry(bus.address);
    const std::unique_ptr<QProcess> child = startChild("late", bus.address);
    QByteArray output;
    // Reads the child's output until it reports that the guard ended its access request, or until
    // 30 s pass without new output.
    while (!output.contains("timed out") && child->waitForReadyRead(30000))
        output += child->readAll();
    ASSERT_TRUE(output.contains("timed out")) << output.toStdString();
    // The child, blocked on its standard input, goes on to its next query only after the registry
    // runs again.
    registry.resume();
    child->write("resumed\n");
    child->closeWriteChannel();
    ASSERT_TRUE(child->waitForFinished(60000));
    output += child->readAll();
    EXPECT_EQ(child->exitCode(), 0) << output.toStdString();
}

// The store opens its registry on GLib's worker threads while the keychain, on the main
// thread, brings up libsecret: both initialise GLib's D-Bus types, which could deadlock
// the start of the application. Each child is a fresh process, where the types are new.
TEST(EdsCalendarStoreBesideTheKeychain, ManyFreshStartsAllFinish) {
    REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
    startDaemon(registryName);
    std::vector<std::unique_ptr<QProcess>> children;
    // Twelve fresh processes, each facing that start-up race once.
    for (int i = 0; i < 12; ++i)
        children.push_back(
            startChild("beside-keychain", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")));
    QElapsedTimer elapsed;
    elapsed.start();
    int hung = 0;
    // All children share one 60 s budget, and each wait gets what is left. At least 1 ms is
    // passed, since Qt reads a negative wait as no limit. Hung children are killed and counted,
    // and their exit code is not checked.
    for (const auto &child : children) {
        if (!child->waitForFinished(
                static_cast<int>(std::max<qint64>(1, 60000 - elapsed.elapsed())))) {
            ++hung;
            child->kill();
            child->waitForFinished();
            continue;
        }
        EXPECT_EQ(child->exitCode(), 0) << child->readAll().toStdString();
    }
    EXPECT_EQ(hung, 0);
}

// Without the GLib dispatcher no answer of the daemons could ever arrive.
TEST(EdsCalendarStoreUnavailable, FailsAtOnceOutsideTheGLibEventLoop) {
    REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
    // QT_NO_GLIB makes Qt use its own event dispatcher, so the child runs without GLib's loop.
    const ChildProcess::Outcome outcome = runChild(
        "no-glib", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), {{"QT_NO_GLIB", "1"}});
    EXPECT_TRUE(outcome.succeeded()) << outcome.output.toStdString();
}

// The registry is stopped while the store connects, so the guard ends the attempt; then
// it runs again. The next query after the pause connects and reads.
void runAgainstALateRegistry() {
    ManualClock clock(QDateTime::currentDateTimeUtc());
    // The guard and the retry pauses follow this manual clock, so advancing it by 1500 ms ends the
    // connect attempt on the stalled registry.
    EdsCalendarStore store(clock, 1500ms);
    auto access = store.requestAccess();
    clock.advance(1500ms);
    const CalendarStore::AccessAnswer answer = QCoro::waitFor(access);
    ASSERT_FALSE(answer.granted);
    ASSERT_EQ(answer.errorDescription, QString("The calendar service did not answer in time"));
    // The parent waits for this line; flushing sends it through the pipe at once.
    std::puts("timed out");
    std::fflush(stdout);
    std::string resumed;
    // Blocks until the parent has resumed the registry and written a line.
    std::getline(std::cin, resumed);

    const QDateTime from = utc("2026-03-04T00:00:00Z"), to = utc("2026-03-05T00:00:00Z");
    // Within the first retry pause the store answers empty without connecting.
    EXPECT_TRUE(await(store.events(from, to)).isEmpty()) << "still pausing";
    EXPECT_NE(store.authorization(), CalendarStore::Authorization::Authorized);
    // BackOff::defaultFirst is that pause; the query after it connects to the registry, which runs
    // again by now.
    clock.advance(BackOff::defaultFirst);
    await(store.events(from, to));
    EXPECT_EQ(store.authorization(), CalendarStore::Authorization::Authorized)
        << "the query after the pause connected";
}

// Runs only as a child of the tests above.
TEST(EdsCalendarStoreChild, Run) {
    const QString mode = qEnvironmentVariable("TALLOWMERE_EDS_CHILD");
    if (mode.isEmpty())
        GTEST_SKIP() << "only run as a child process";
    // Takes the registry's name on the bus, so it is owned by a process that then stops itself.
    if (mode == "hold-name") {
        GError *error = nullptr;
        GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_TRUE(connection);
        GVariant *reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", registryName, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, &error);
        ASSERT_TRUE(reply);
        g_variant_unref(reply);
        std::puts("holding");
        std::fflush(stdout);
        // raise runs in a loop, so a process that is continued stops again at once.
        for (;;)
            ::raise(SIGSTOP); // a stopped process answers no call at all
    }
    // Creates the store and then the keychain and reads an entry, so both bring up GLib's D-Bus
    // types at the same time; the child passes if the access request answers at all.
    if (mode == "beside-keychain") {
        EdsCalendarStore store(SystemClock::shared());
        SecretServiceKeychain keychain(QStringLiteral("app.tallowmere.tests"),
                                       SystemClock::shared());
        keychain.read("openai_api_key");
        await(store.requestAccess()); // either answer: what counts is that it comes
        return;
    }
    if (mode == "late") {
        runAgainstALateRegistry();
        return;
    }
    // The "denied", "stuck" and "no-glib" modes share these checks, with a 1500 ms bound.
    EdsCalendarStore store(SystemClock::shared(), 1500ms);
    const CalendarStore::AccessAnswer answer = await(store.requestAccess());
    EXPECT_FALSE(answer.granted);
    // A failure, to be tried again, never a final answer: the calendar may come later.
    ASSERT_TRUE(answer.errorDescription);
    // Only a daemon that never answers may be ended by the guard; the others fail at once.
    EXPECT_EQ(*answer.errorDescription == "The calendar service did not answer in time",
              mode == "stuck")
        << answer.errorDescription->toStdString();
    if (mode == "no-glib") {
        EXPECT_EQ(*answer.errorDescription, "The calendar needs the GLib event loop");
    }
    // A store that failed stays unauthorised and answers a query with no events.
    EXPECT_NE(store.authorization(), CalendarStore::Authorization::Authorized);
    EXPECT_TRUE(await(store.events(QDateTime::currentDateTimeUtc().addDays(-1),
                                   QDateTime::currentDateTimeUtc()))
                    .isEmpty());
}

} // namespace
