/*
 * Drives MeetingMonitor against the fake store and a manual clock. Each test fills the in-memory
 * calendar, starts monitoring, advances time and pumps the event loop with settle. It then checks
 * the prompt, the upcoming meeting, the store's recorded queries and access requests, pending
 * timers and log lines. Time moves only through advance, so the thirty-second polling sleeps fire
 * exactly when a test says. The store is shared with the monitor, so edits to store->calendar show
 * up in the next check.
 */
#include "MeetingMonitor.h"
#include "CalendarFixtures.h"
#include "FakeCalendarStore.h"
#include "LogCapture.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class MeetingMonitorTest : public ::testing::Test {
  protected:
    QDateTime at(qint64 secondsFromNow) const { return clock.now().addSecs(secondsFromNow); }

    // Times are relative to the clock's current reading when add is called, so "retro" added later
    // starts 40 s after that later moment. Each event lasts 30 minutes.
    void add(const QString &id, qint64 startsIn) {
        store->calendar.append(calendarEvent(id, at(startsIn), at(startsIn + 1800)));
    }

    // The first check completes only after settle runs the fake's queued resumptions.
    void start() {
        monitor.startMonitoring();
        settle();
    }

    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        settle();
    }

    // Yields an empty string when either the flag or the meeting is missing.
    QString prompted() const {
        return monitor.isShowingPrompt() && monitor.upcomingMeeting()
                   ? monitor.upcomingMeeting()->id
                   : QString();
    }

    ManualClock clock;
    std::shared_ptr<FakeCalendarStore> store = std::make_shared<FakeCalendarStore>();
    // Declared after clock and store, so both are constructed before the monitor and destroyed
    // after it.
    MeetingMonitor monitor{store, clock};
};

TEST_F(MeetingMonitorTest, FirstCheckAtOncePromptsAMeetingDueWithinAMinute) {
    LogCapture log;
    add("standup", 45);
    start();
    EXPECT_EQ(prompted(), "standup");
    EXPECT_EQ(
        log.lines("MeetingMonitor"),
        QStringList({"Meeting polling started", "Showing prompt for: standup (starts in 45s)"}));
    ASSERT_EQ(store->queries.size(), 1);
    // The first query window ends 120 s ahead, while a meeting 45 s away is already due.
    EXPECT_EQ(store->queries[0].end, at(120));
}

TEST_F(MeetingMonitorTest, ChecksEveryThirtySeconds) {
    add("review", 61);
    start();
    EXPECT_FALSE(monitor.isShowingPrompt()) << "61 s ahead is not due yet";
    // The sleep is left one millisecond short. After the full 30 s, the meeting that was 61 s
    // ahead is 31 s away and due.
    advance(29'999ms);
    EXPECT_EQ(store->queries.size(), 1);
    LogCapture log;
    advance(1ms);
    EXPECT_EQ(store->queries.size(), 2);
    EXPECT_EQ(prompted(), "review");
    EXPECT_TRUE(log.contains(Log::Level::Info, "MeetingMonitor",
                             "Showing prompt for: review (starts in 31s)"));
}

TEST_F(MeetingMonitorTest, PromptsUntilFiveMinutesAfterTheStart) {
    struct Case {
        qint64 startsIn;
        bool isPrompted;
        const char *logLine;
    };
    // Prompting lasts while the start is less than 300 s past, so -299 prompts and -300 does not.
    // Each case builds its own clock, store and monitor so that no handled state carries over.
    const Case cases[] = {
        {60, true, "Showing prompt for: m (starts in 60s)"},
        {-299, true, "Showing prompt for: m (starts in -299s)"},
        {-300, false, nullptr},
        {-1200, false, nullptr},
    };
    for (const Case &c : cases) {
        ManualClock caseClock;
        auto caseStore = std::make_shared<FakeCalendarStore>();
        caseStore->calendar = {calendarEvent("m", caseClock.now().addSecs(c.startsIn),
                                             caseClock.now().addSecs(c.startsIn + 3600))};
        MeetingMonitor caseMonitor(caseStore, caseClock);
        LogCapture log;
        caseMonitor.startMonitoring();
        settle();
        EXPECT_EQ(caseMonitor.isShowingPrompt(), c.isPrompted) << c.startsIn;
        if (c.logLine) {
            EXPECT_TRUE(log.contains(Log::Level::Info, "MeetingMonitor", c.logLine)) << c.startsIn;
        }
    }
}

TEST_F(MeetingMonitorTest, EarliestMeetingFirstAndTheNextOnceHandled) {
    add("soon", 30);
    add("began", -120);
    start();
    // "began" started 120 s ago, so it precedes "soon" and is chosen first.
    EXPECT_EQ(prompted(), "began");
    advance(30s);
    EXPECT_EQ(prompted(), "began") << "no second prompt for the same meeting";

    LogCapture log;
    monitor.dismissMeeting(*monitor.upcomingMeeting());
    EXPECT_FALSE(monitor.isShowingPrompt());
    EXPECT_FALSE(monitor.upcomingMeeting());
    EXPECT_EQ(log.lines("MeetingMonitor"), QStringList({"Meeting dismissed: began"}));
    // By now "soon" started 30 s ago, which is still inside the five-minute window, so it gets its
    // own prompt.
    advance(30s);
    EXPECT_EQ(prompted(), "soon");
}

TEST_F(MeetingMonitorTest, DismissedMeetingsStayHandledAcrossRestarts) {
    add("standup", 20);
    start();
    monitor.dismissMeeting(*monitor.upcomingMeeting());
    monitor.stopMonitoring();
    EXPECT_EQ(clock.pendingTimerCount(), 0) << "stopping ends the sleep";
    start();
    advance(30s);
    EXPECT_FALSE(monitor.isShowingPrompt());
    // Three queries: one per start and one poll after 30 s. Standup stays unprompted because the
    // dismissal survived stop and start.
    EXPECT_EQ(store->queries.size(), 3);
}

TEST_F(MeetingMonitorTest, AcceptedMeetingStaysUpcomingAndIsNotPromptedAgain) {
    add("planning", 10);
    start();
    const MeetingEvent planning = *monitor.upcomingMeeting();
    LogCapture log;
    monitor.acceptMeeting(planning);
    EXPECT_FALSE(monitor.isShowingPrompt());
    EXPECT_EQ(monitor.upcomingMeeting()->id, "planning");
    EXPECT_EQ(log.lines("MeetingMonitor"), QStringList({"Meeting accepted: planning"}));

    advance(30s);
    EXPECT_FALSE(monitor.isShowingPrompt());
    EXPECT_EQ(monitor.upcomingMeeting()->id, "planning") << "a check without candidate keeps it";

    add("retro", 40);
    advance(30s);
    EXPECT_EQ(prompted(), "retro");
    // Clearing drops only the meeting, so prompted() reads empty while the flag stays on.
    monitor.clearUpcomingMeeting();
    EXPECT_FALSE(monitor.upcomingMeeting());
    EXPECT_TRUE(monitor.isShowingPrompt()) << "clearing leaves the prompt flag alone";
}

TEST_F(MeetingMonitorTest, MeetingThatStopsQualifyingHidesThePromptUnhandled) {
    add("sync", 30);
    start();
    ASSERT_EQ(prompted(), "sync");
    // With a plain room as location the event stops qualifying; the later meeting link makes it
    // qualify again.
    store->calendar.first().location = QStringLiteral("Room 2");
    advance(30s);
    EXPECT_FALSE(monitor.isShowingPrompt());
    EXPECT_FALSE(monitor.upcomingMeeting());

    store->calendar.first().location = QStringLiteral("https://zoom.us/j/1");
    advance(30s);
    EXPECT_EQ(prompted(), "sync") << "it was not marked handled";
}

TEST_F(MeetingMonitorTest, UpcomingMeetingIsSetBeforeThePromptFlagTurnsOn) {
    add("standup", 10);
    std::optional<QString> seenWithFlag;
    QObject::connect(&monitor, &MeetingMonitor::isShowingPromptChanged, &monitor, [&](bool on) {
        if (on && monitor.upcomingMeeting())
            seenWithFlag = monitor.upcomingMeeting()->id;
    });
    start();
    EXPECT_EQ(seenWithFlag, QString("standup"));
}

TEST_F(MeetingMonitorTest, StopHidesThePromptAndIgnoresACheckStillUnderWay) {
    add("standup", 10);
    start();
    monitor.stopMonitoring();
    EXPECT_FALSE(monitor.isShowingPrompt());
    EXPECT_FALSE(monitor.upcomingMeeting());
    EXPECT_FALSE(monitor.isPolling());

    monitor.startMonitoring(); // its first query is answered on a later turn
    // The stop lands before the fake answers, so the answer that settle delivers must be ignored.
    monitor.stopMonitoring();
    settle();
    EXPECT_FALSE(monitor.isShowingPrompt());
    EXPECT_EQ(clock.pendingTimerCount(), 0);
}

TEST_F(MeetingMonitorTest, RefusedAccessStartsNoPollingUntilAskedAgain) {
    // NotDetermined makes start ask for access. The refused answer leaves polling off, and 120 s
    // later no query has been made.
    store->authorizationStatus = CalendarStore::Authorization::NotDetermined;
    store->nextAnswer = {false, std::nullopt};
    add("standup", 10);
    start();
    EXPECT_EQ(store->accessRequestCount, 1);
    EXPECT_FALSE(monitor.isPolling());
    EXPECT_FALSE(monitor.calendarAuthorized());
    advance(120s);
    EXPECT_TRUE(store->queries.isEmpty());

    store->nextAnswer = {true, std::nullopt};
    // A second start asks again; this time the grant leads straight to a check.
    start();
    EXPECT_EQ(store->accessRequestCount, 2);
    EXPECT_TRUE(monitor.calendarAuthorized());
    EXPECT_EQ(prompted(), "standup");
}

TEST_F(MeetingMonitorTest, PendingAccessAnswerStartsOnePollOnlyWhileWanted) {
    store->authorizationStatus = CalendarStore::Authorization::NotDetermined;
    // Held answers keep requestAccess suspended until releaseAccessAnswers.
    store->holdsAccessAnswers = true;
    add("standup", 10);

    monitor.startMonitoring();
    monitor.stopMonitoring();
    store->releaseAccessAnswers();
    settle();
    EXPECT_FALSE(monitor.isPolling()) << "stopped while the question was open";

    // Reset because the released answer set the status to Authorized.
    store->authorizationStatus = CalendarStore::Authorization::NotDetermined;
    monitor.startMonitoring();
    monitor.stopMonitoring();
    // Start, stop, start while the question is open adds only one request, and the later release
    // starts exactly one poll.
    monitor.startMonitoring();
    EXPECT_EQ(store->accessRequestCount, 2) << "one question at a time";
    store->releaseAccessAnswers();
    settle();
    EXPECT_TRUE(monitor.isPolling());
    EXPECT_EQ(store->queries.size(), 1) << "a single polling task";
    EXPECT_EQ(clock.pendingTimerCount(), 1);
}

TEST_F(MeetingMonitorTest, DestroyingTheMonitorEndsItsPolling) {
    auto owned = std::make_unique<MeetingMonitor>(store, clock);
    owned->startMonitoring();
    settle();
    // Destruction must cancel the sleep: the 60 s advance adds no query beyond the first.
    owned.reset();
    EXPECT_EQ(clock.pendingTimerCount(), 0);
    advance(60s);
    EXPECT_EQ(store->queries.size(), 1);
}

} // namespace
