/*
 * Tests CalendarService against a FakeCalendarStore and a ManualClock, so time moves only when a
 * test advances it and the fake records every store query and access request. Video-link
 * extraction is checked as a static function over parameterised texts. The fixture's helpers run
 * each service coroutine to completion with QCoro::waitFor and hand back its result. The remaining
 * tests cover access handling, with its doubling retry pauses and its logging, and then the three
 * queries: the window each asks the store for, which events each keeps and in what order.
 * Malformed events are run through all three queries by one parameterised test.
 */
#include "CalendarService.h"
#include "CalendarFixtures.h"
#include "FakeCalendarStore.h"
#include "LogCapture.h"
#include "ManualClock.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Turns a case description into a gtest parameter name, which may hold only letters, digits and
// underscores: "zoom regional subdomain" becomes "zoom_regional_subdomain". The cast to unsigned
// char keeps std::isalnum defined for bytes above 127.
std::string testName(const char *description) {
    std::string name(description);
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// Keeps the order of the meetings, so comparing the returned lists also checks how a query sorted
// them.
QStringList idsOf(const QList<MeetingEvent> &meetings) {
    QStringList ids;
    for (const MeetingEvent &meeting : meetings)
        ids.append(meeting.id);
    return ids;
}

// Owns the clock, the fake store and the service built on both, fresh for every test.
class CalendarServiceTest : public ::testing::Test {
  protected:
    // Relative to the manual clock, which stands still until advanced, so at(0) names the same
    // instant everywhere in a test.
    QDateTime at(qint64 secondsFromNow) const { return clock.now().addSecs(secondsFromNow); }

    // The fake answers events in the order they were appended; tests rely on that order either
    // surviving or being replaced by a sort.
    void add(const CalendarEvent &event) { store->calendar.append(event); }

    // within is in seconds ahead of the clock's now.
    QList<MeetingEvent> upcoming(double within = 120) {
        auto task = service.upcomingMeetings(within);
        return QCoro::waitFor(task);
    }
    std::optional<MeetingEvent> current() {
        auto task = service.currentMeeting();
        return QCoro::waitFor(task);
    }
    QList<MeetingEvent> overlapping(const QDateTime &from, const QDateTime &to) {
        auto task = service.meetings(from, to);
        return QCoro::waitFor(task);
    }
    bool requestAccess() {
        auto task = service.requestAccess();
        return QCoro::waitFor(task);
    }

    // Declared before service: members are built in declaration order, and the service is
    // constructed from the clock and the store.
    ManualClock clock;
    std::shared_ptr<FakeCalendarStore> store = std::make_shared<FakeCalendarStore>();
    // The store pointer is shared, so a test can change the fake's calendar, answers and
    // authorization while the service uses it.
    CalendarService service{store, clock};
};

// ---- video links ---------------------------------------------------------------------

struct LinkCase {
    // name labels failures and becomes the parameter name; an absent notes, location or url leaves
    // that field of the event empty, and an absent expected means no link may be found.
    const char *name;
    std::optional<QString> notes;
    std::optional<QString> location;
    std::optional<QString> url;
    std::optional<QString> expected;
};

class VideoLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(VideoLinkTest, FindsTheFirstLinkByTextThenPattern) {
    const LinkCase &c = GetParam();
    CalendarEvent event;
    event.notes = c.notes;
    event.location = c.location;
    // The url is assigned only when the case gives one, so "no url" stays distinct from an empty
    // QUrl.
    if (c.url)
        event.url = QUrl(*c.url);
    const std::optional<QUrl> link = CalendarService::extractVideoURL(event);
    if (c.expected) {
        ASSERT_TRUE(link) << c.name;
        EXPECT_EQ(*link, QUrl(*c.expected)) << c.name << ": " << link->toString().toStdString();
    } else {
        // gtest builds the streamed message only when the expectation fails, which here means link
        // holds a value.
        EXPECT_FALSE(link) << c.name << ": " << link->toString().toStdString();
    }
}

// A Teams join link with percent-encoded parts, used alone, beside a Zoom link, and in notes ahead
// of a Zoom location.
const QString teams = QStringLiteral(
    "https://teams.microsoft.com/l/meetup-join/19%3ameeting_N2Q%40thread.v2/0?context=%7b%7d");

// Zoom needs zoom.us or a subdomain of it and a /j/ path, over http or https. Meet codes run over
// lower-case letters and hyphens only, so "abcDef" gives ".../abc" and "Abc" gives nothing. Scheme
// and host must be lower case, and Teams needs teams.microsoft.com. Texts are searched notes,
// location, url; within one text a Zoom link wins over an earlier Teams link. The last case shows
// that a first match that does not become a link ends the search with none, even with a valid link
// in the location.
INSTANTIATE_TEST_SUITE_P(
    Patterns, VideoLinkTest,
    ::testing::Values(
        LinkCase{"zoom",
                 "Join https://zoom.us/j/123456789?pwd=abc-D now",
                 {},
                 {},
                 "https://zoom.us/j/123456789?pwd=abc-D"},
        LinkCase{"zoom regional subdomain",
                 "https://us02web.zoom.us/j/42",
                 {},
                 {},
                 "https://us02web.zoom.us/j/42"},
        LinkCase{"zoom company subdomain over http",
                 "http://acme-corp.zoom.us/j/7",
                 {},
                 {},
                 "http://acme-corp.zoom.us/j/7"},
        LinkCase{"zoom look-alike host", "https://notzoom.us/j/123", {}, {}, {}},
        LinkCase{"zoom look-alike with hyphen", "https://my-zoom.us/j/123", {}, {}, {}},
        LinkCase{"zoom domain inside another host", "https://zoom.us.evil.example/j/1", {}, {}, {}},
        LinkCase{"zoom without meeting path", "https://zoom.us/meeting/1", {}, {}, {}},
        LinkCase{"meet",
                 "https://meet.google.com/abc-defg-hij",
                 {},
                 {},
                 "https://meet.google.com/abc-defg-hij"},
        LinkCase{"meet code cut at upper case",
                 "https://meet.google.com/abcDef",
                 {},
                 {},
                 "https://meet.google.com/abc"},
        LinkCase{"meet code starting upper case", "https://meet.google.com/Abc", {}, {}, {}},
        LinkCase{"meet on a subdomain", "https://x.meet.google.com/abc", {}, {}, {}},
        LinkCase{"upper-case scheme", "HTTPS://meet.google.com/abc", {}, {}, {}},
        LinkCase{"upper-case host", "https://ZOOM.US/j/1", {}, {}, {}},
        LinkCase{"teams", "Click " + teams + " to join", {}, {}, teams},
        LinkCase{"teams on another host", "https://teams.live.com/l/meetup-join/abc", {}, {}, {}},
        LinkCase{"notes before location",
                 "https://meet.google.com/notes",
                 "https://zoom.us/j/1",
                 {},
                 "https://meet.google.com/notes"},
        LinkCase{"location when notes hold none",
                 "agenda",
                 "https://zoom.us/j/2",
                 {},
                 "https://zoom.us/j/2"},
        LinkCase{"url last",
                 {},
                 "Room 4",
                 "https://meet.google.com/from-url",
                 "https://meet.google.com/from-url"},
        LinkCase{"pattern order beats position",
                 teams + " or https://zoom.us/j/9",
                 {},
                 {},
                 "https://zoom.us/j/9"},
        LinkCase{"text order beats pattern order", teams, "https://zoom.us/j/9", {}, teams},
        LinkCase{"no texts", {}, {}, {}, {}},
        LinkCase{"match that is no link", "https://.zoom.us/j/1", "https://zoom.us/j/2", {}, {}}),
    [](const auto &info) { return testName(info.param.name); });

// One mebibyte of text before the link: the search must still reach it and return it.
TEST(VideoLink, FindsALinkAtTheEndOfAnEnormousDescription) {
    CalendarEvent event;
    event.notes = QString(1024 * 1024, QLatin1Char('x')) + QStringLiteral(" https://zoom.us/j/555");
    const auto link = CalendarService::extractVideoURL(event);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->toString(), QStringLiteral("https://zoom.us/j/555"));
}

// ---- authorisation -------------------------------------------------------------------

TEST_F(CalendarServiceTest, WithoutAccessEveryQueryIsEmptyAndSilent) {
    add(calendarEvent("standup", at(0), at(600)));
    // Both states short of a grant are tried. A fresh LogCapture per state shows that no query,
    // and no empty answer, writes a log record; the fake shows that no query reached the store and
    // no access was requested.
    for (const auto status :
         {CalendarStore::Authorization::NotDetermined, CalendarStore::Authorization::Denied}) {
        store->authorizationStatus = status;
        LogCapture log;
        EXPECT_FALSE(service.isAuthorized());
        EXPECT_TRUE(upcoming().isEmpty());
        EXPECT_FALSE(current());
        EXPECT_TRUE(overlapping(at(-60), at(60)).isEmpty());
        EXPECT_TRUE(store->queries.isEmpty()) << "the store is not asked";
        EXPECT_EQ(store->accessRequestCount, 0) << "queries never ask for access";
        EXPECT_TRUE(log.records().isEmpty());
    }
}

TEST_F(CalendarServiceTest, AccessAnswersAreLogged) {
    // The persisted text hides the answer behind "<private>" while the revealed text carries it; a
    // grant and a refusal are both logged once at Info level.
    struct Case {
        bool granted;
        QString error; // empty: the request itself went through
        bool expected;
        Log::Level level;
        QString persisted;
        QString revealed;
    };
    const Case cases[] = {
        {true, {}, true, Log::Level::Info, "Calendar access <private>", "Calendar access granted"},
        {false, {}, false, Log::Level::Info, "Calendar access <private>", "Calendar access denied"},
    };
    for (const Case &c : cases) {
        // An empty error stands for a request that went through and was answered; otherwise the
        // fake fails the request with that text.
        store->nextAnswer = {c.granted, c.error.isEmpty() ? std::nullopt : std::optional(c.error)};
        LogCapture log;
        EXPECT_EQ(requestAccess(), c.expected);
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].category, "Calendar");
        EXPECT_EQ(records[0].level, c.level);
        EXPECT_EQ(records[0].persistedText, c.persisted);
        EXPECT_EQ(records[0].revealedText, c.revealed);
    }
}

// A calendar daemon still starting at login fails the request: it is asked again, with
// growing pauses, until the calendar answers; each new failure is logged once.
TEST_F(CalendarServiceTest, FailedAccessRequestIsAskedAgainUntilTheCalendarAnswers) {
    const QString timeout = QStringLiteral("The calendar service did not answer in time");
    store->nextAnswer = {false, timeout};
    LogCapture log;
    auto task = service.requestAccess();
    // Requests go out at 0 s and then after pauses of 5, 10 and 20 s, that is at 5, 15 and 35 s,
    // each pause twice the one before.
    settle();
    EXPECT_EQ(store->accessRequestCount, 1);
    for (const auto pause : {5s, 10s, 20s}) {
        // Stopping one millisecond short of the pause and then adding that millisecond shows that
        // the retry falls due exactly at the pause's end: had it come earlier, before would
        // already count it and the last step would add none.
        clock.advance(pause - 1ms);
        settle();
        const int before = store->accessRequestCount;
        clock.advance(1ms);
        settle();
        EXPECT_EQ(store->accessRequestCount, before + 1) << "after " << pause.count() << " s";
    }
    // After four failures the task still waits. The next pause is 40 s, after which the request is
    // answered with a grant and the task ends true.
    EXPECT_FALSE(task.isReady());
    store->nextAnswer = {true, std::nullopt};
    clock.advance(40s);
    settle();
    ASSERT_TRUE(task.isReady());
    EXPECT_TRUE(QCoro::waitFor(task));
    // Four failures with the same text give one failure line, followed by the grant logged with
    // its answer hidden.
    const QStringList lines = log.lines("Calendar");
    EXPECT_EQ(lines, QStringList({"Calendar access request failed: " + timeout,
                                  "Calendar access <private>"}));
}

TEST_F(CalendarServiceTest, PendingAccessRequestEndsFalseWithItsService) {
    auto doomed = std::make_unique<CalendarService>(store, clock);
    store->nextAnswer = {false, QStringLiteral("Could not connect")};
    auto task = doomed->requestAccess();
    settle();
    // Destroying the service while it waits between retries must end the pending task with false.
    doomed.reset();
    settle();
    ASSERT_TRUE(task.isReady());
    EXPECT_FALSE(QCoro::waitFor(task));
    // Ten minutes would span several retry pauses; a count still at one shows that no retry
    // outlived the service.
    clock.advance(10min);
    settle();
    EXPECT_EQ(store->accessRequestCount, 1);
}

// ---- the three queries ---------------------------------------------------------------

TEST_F(CalendarServiceTest, UpcomingKeepsStoreOrderOfMeetingsWithLinks) {
    CalendarEvent oneAttendee = calendarEvent("solo", at(30), at(600));
    // Leaves one attendee; this event, the one with no attendee list and the one whose location is
    // a room name all stay out of the result.
    oneAttendee.attendees->removeLast();
    CalendarEvent noAttendees = calendarEvent("nobody", at(30), at(600));
    noAttendees.attendees.reset();
    CalendarEvent noLink = calendarEvent("nolink", at(30), at(600));
    noLink.location = QStringLiteral("Room 4");
    add(calendarEvent("later", at(100), at(700)));
    add(oneAttendee);
    add(noAttendees);
    add(noLink);
    add(calendarEvent("earlier", at(-200), at(700)));
    add(calendarEvent("too-far", at(200), at(700)));

    // "later" and "earlier" are the only events with two attendees and a link that start no later
    // than 120 s ahead; "too-far" starts at 200 s. "earlier", begun 200 s ago, is kept, and it
    // stays after "later" as the store gave them, so no sorting takes place.
    EXPECT_EQ(idsOf(upcoming(120)), QStringList({"later", "earlier"}));
    ASSERT_EQ(store->queries.size(), 1);
    // The store is asked for [now − 300 s, now + within].
    EXPECT_EQ(store->queries[0].start, at(-300));
    EXPECT_EQ(store->queries[0].end, at(120));
}

TEST_F(CalendarServiceTest, CurrentMeetingIsTheLatestStartedOfThoseUnderWay) {
    // "ends-now" ends exactly at now and so is no longer under way, while "starts-now-a" and
    // "starts-now-b", starting at now, are.
    add(calendarEvent("ends-now", at(-1800), at(0)));
    add(calendarEvent("started-first", at(-1200), at(600)));
    add(calendarEvent("starts-now-a", at(0), at(600)));
    add(calendarEvent("starts-now-b", at(0), at(900)));
    add(calendarEvent("soon", at(30), at(600)));
    CalendarEvent noLink = calendarEvent("no-link-still-counts", at(-100), at(600));
    noLink.location.reset();
    add(noLink);

    const auto meeting = current();
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->id, "starts-now-a") << "equal starts keep the store's order";
    // The store is asked for [now − 2 h, now + 60 s].
    EXPECT_EQ(store->queries.last().start, at(-7200));
    EXPECT_EQ(store->queries.last().end, at(60));

    // With only "ends-now" and the event without a link, the latter is returned, so the current
    // meeting needs no video link; with "ends-now" alone there is none.
    store->calendar = {calendarEvent("ends-now", at(-1800), at(0)), noLink};
    EXPECT_EQ(current()->id, "no-link-still-counts");
    store->calendar = {calendarEvent("ends-now", at(-1800), at(0))};
    EXPECT_FALSE(current());
}

TEST_F(CalendarServiceTest, MeetingsOverlappingASpanComeEarliestFirstWithOptionalLinks) {
    // The span is half-open: "ends-at-from" and "starts-at-to" only touch it and are left out.
    const QDateTime from = at(0), to = at(3600);
    add(calendarEvent("late", at(1800), at(5400)));
    add(calendarEvent("ends-at-from", at(-600), from));
    add(calendarEvent("starts-at-to", to, at(4000)));
    add(calendarEvent("straddles-from", at(-200), at(600)));
    CalendarEvent noLink = calendarEvent("no-link", at(900), at(1200));
    noLink.location.reset();
    add(noLink);

    const auto meetings = overlapping(from, to);
    // Sorted by start, at −200, 900 and 1800 s, unlike the order the store gave.
    EXPECT_EQ(idsOf(meetings), QStringList({"straddles-from", "no-link", "late"}));
    EXPECT_FALSE(meetings[1].videoURL);
    // The store is asked from 300 s before from up to to.
    EXPECT_EQ(store->queries.last().start, at(-300));
    EXPECT_EQ(store->queries.last().end, to);
}

TEST_F(CalendarServiceTest, MapsEventFields) {
    CalendarEvent event = calendarEvent("id-1", at(10), at(70));
    // A missing title becomes "Untitled Meeting", while the empty title of id-2 stays empty.
    event.title.reset();
    // Each attendee maps to its name, else to its address; one with neither is dropped, so three
    // attendees give two entries.
    event.attendees =
        QList<CalendarAttendee>{{QStringLiteral("Ann"), QStringLiteral("mailto:ann@x.org")},
                                {std::nullopt, QStringLiteral("mailto:bob@x.org")},
                                {std::nullopt, std::nullopt}};
    event.notes = QStringLiteral("https://meet.google.com/abc-defg");
    add(event);
    CalendarEvent emptyTitle = calendarEvent("id-2", at(20), at(70));
    emptyTitle.title = QString();
    add(emptyTitle);

    const auto meetings = upcoming();
    ASSERT_EQ(meetings.size(), 2);
    EXPECT_EQ(meetings[0].id, "id-1");
    EXPECT_EQ(meetings[0].title, "Untitled Meeting");
    EXPECT_EQ(meetings[0].startDate, at(10));
    EXPECT_EQ(meetings[0].endDate, at(70));
    EXPECT_EQ(meetings[0].attendees, QStringList({"Ann", "mailto:bob@x.org"}));
    EXPECT_EQ(meetings[0].videoURL, QUrl("https://meet.google.com/abc-defg"));
    EXPECT_EQ(meetings[1].title, QString()) << "an empty title stays empty";
}

// Malformed calendar data never reaches a result, whichever query asks.
struct BadEventCase {
    // spoil damages the fixture event in exactly one way.
    const char *name;
    std::function<void(CalendarEvent &)> spoil;
};

class BadEventTest : public CalendarServiceTest,
                     public ::testing::WithParamInterface<BadEventCase> {};

TEST_P(BadEventTest, IsLeftOutOfEveryQuery) {
    // The bad event starts 10 s ago and the good one 20 s ago, so if the bad one got through,
    // current() would pick it as the later started, and the other two queries would list it as
    // well.
    CalendarEvent bad = calendarEvent("bad", at(-10), at(600));
    GetParam().spoil(bad);
    add(bad);
    add(calendarEvent("good", at(-20), at(600)));

    EXPECT_EQ(idsOf(upcoming()), QStringList({"good"}));
    EXPECT_EQ(current()->id, "good");
    EXPECT_EQ(idsOf(overlapping(at(-60), at(60))), QStringList({"good"}));
}

INSTANTIATE_TEST_SUITE_P(
    Calendar, BadEventTest,
    ::testing::Values(
        BadEventCase{"no identifier", [](CalendarEvent &e) { e.identifier.reset(); }},
        BadEventCase{"no start", [](CalendarEvent &e) { e.startDate.reset(); }},
        BadEventCase{"no end", [](CalendarEvent &e) { e.endDate.reset(); }},
        BadEventCase{"invalid start", [](CalendarEvent &e) { e.startDate = QDateTime(); }},
        BadEventCase{"end before start",
                     [](CalendarEvent &e) { e.endDate = e.startDate->addSecs(-60); }},
        BadEventCase{"attendees without name or address",
                     [](CalendarEvent &e) {
                         // Two attendees with neither name nor address, and one with only a name.
                         e.attendees = QList<CalendarAttendee>{{}, {}, {QStringLiteral("Ann"), {}}};
                     }}),
    [](const auto &info) { return testName(info.param.name); });

} // namespace
