/*
 * Polls the calendar every 30 s while monitoring is wanted and decides when to prompt for a
 * meeting. startMonitoring either starts the poll loop at once or first asks for calendar access,
 * and the answer starts polling only if monitoring is still wanted. Each check drops dismissed or
 * accepted meetings and those that started at least five minutes ago, takes the earliest, and
 * prompts once it is within 60 s of its start. The setters emit only on a change, and the
 * coroutines hold a QPointer so that a destroyed monitor is skipped.
 */
#include "MeetingMonitor.h"

#include "Clock.h"
#include "Log.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// Meetings are fetched 120 s ahead but offered only from 60 s before their start, so one starting
// in 90 s waits for a later poll.
constexpr double lookAheadSeconds = 120;
constexpr double promptLeadSeconds = 60;
constexpr double promptLateSeconds = 300;
constexpr auto pollInterval = 30s;

const Logger &logger() {
    static const Logger instance(QStringLiteral("MeetingMonitor"));
    return instance;
}

double secondsUntil(const QDateTime &start, const QDateTime &now) {
    return static_cast<double>(now.msecsTo(start)) / 1000.0;
}

} // namespace

MeetingMonitor::MeetingMonitor(std::shared_ptr<CalendarStore> store, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_calendarService(std::move(store), clock)
    , m_clock(clock) {}

MeetingMonitor::~MeetingMonitor() {
    if (m_pollTask)
        m_pollTask->cancel();
}

void MeetingMonitor::startMonitoring() {
    // A second call while polling is a no-op.
    if (m_pollTask)
        return;
    m_isMonitoringWanted = true;
    setCalendarAuthorized(m_calendarService.isAuthorized());
    if (m_calendarAuthorized) {
        startPolling();
        return;
    }
    // Only one access request runs at a time; further calls while it is pending only set
    // m_isMonitoringWanted.
    if (!m_isAccessRequestPending) {
        m_isAccessRequestPending = true;
        askForAccess(this);
    }
}

void MeetingMonitor::stopMonitoring() {
    m_isMonitoringWanted = false;
    if (m_pollTask) {
        m_pollTask->cancel();
        m_pollTask.reset();
    }
    setUpcomingMeeting(std::nullopt);
    setShowingPrompt(false);
}

void MeetingMonitor::acceptMeeting(const MeetingEvent &meeting) {
    m_dismissedEventIDs.insert(meeting.id);
    setShowingPrompt(false);
    logger().info("Meeting accepted: %{public}s", {meeting.title});
}

void MeetingMonitor::dismissMeeting(const MeetingEvent &meeting) {
    m_dismissedEventIDs.insert(meeting.id);
    setShowingPrompt(false);
    setUpcomingMeeting(std::nullopt);
    logger().info("Meeting dismissed: %{public}s", {meeting.title});
}

void MeetingMonitor::clearUpcomingMeeting() {
    setUpcomingMeeting(std::nullopt);
}

QCoro::Task<> MeetingMonitor::askForAccess(QPointer<MeetingMonitor> self) {
    // The monitor may be destroyed during the await, hence the check of self before the answer is
    // applied.
    const bool granted = co_await self->m_calendarService.requestAccess();
    if (self)
        self->answerAccessRequest(granted);
}

void MeetingMonitor::answerAccessRequest(bool granted) {
    m_isAccessRequestPending = false;
    setCalendarAuthorized(granted);
    // m_isMonitoringWanted covers a stop made while the request was pending, and !m_pollTask
    // avoids starting a second loop.
    if (granted && m_isMonitoringWanted && !m_pollTask)
        startPolling();
}

void MeetingMonitor::startPolling() {
    // Each loop gets a fresh cancellation source, so the token of a stopped loop stays cancelled
    // even when polling restarts.
    m_pollTask.emplace();
    logger().info("Meeting polling started");
    poll(this, m_pollTask->token(), m_clock);
}

// The first check runs at once, each next one 30 s after the previous one ended.
QCoro::Task<> MeetingMonitor::poll(QPointer<MeetingMonitor> self, CancellationToken token,
                                   Clock &clock) {
    while (!token.isCancelled()) {
        if (self) {
            QList<MeetingEvent> meetings =
                co_await self->m_calendarService.upcomingMeetings(lookAheadSeconds);
            // A check that outlived its monitor or its polling changes nothing.
            if (self && !token.isCancelled())
                self->applyCheck(std::move(meetings));
        }
        if (!co_await clock.sleep(pollInterval, token))
            co_return;
    }
}

void MeetingMonitor::applyCheck(QList<MeetingEvent> meetings) {
    const QDateTime now = m_clock.now();
    meetings.removeIf([&](const MeetingEvent &meeting) {
        return m_dismissedEventIDs.contains(meeting.id) ||
               secondsUntil(meeting.startDate, now) <= -promptLateSeconds;
    });
    std::stable_sort(
        meetings.begin(), meetings.end(),
        [](const MeetingEvent &a, const MeetingEvent &b) { return a.startDate < b.startDate; });

    if (meetings.isEmpty()) {
        if (m_isShowingPrompt) {
            setShowingPrompt(false);
            setUpcomingMeeting(std::nullopt);
        }
        return;
    }
    const MeetingEvent &candidate = meetings.first();
    const double secondsToStart = secondsUntil(candidate.startDate, now);
    if (secondsToStart > promptLeadSeconds)
        return;
    // The meeting already offered is not offered again, and no signals are re-emitted, at each
    // poll.
    if (m_upcomingMeeting && m_upcomingMeeting->id == candidate.id)
        return;
    setUpcomingMeeting(candidate);
    setShowingPrompt(true);
    logger().info("Showing prompt for: %{public}s (starts in %lds)",
                  {candidate.title, static_cast<long>(std::trunc(secondsToStart))});
}

void MeetingMonitor::setUpcomingMeeting(std::optional<MeetingEvent> meeting) {
    // Only a change from empty to empty is skipped; setting a meeting always emits, even when it
    // is the same one.
    if (!meeting && !m_upcomingMeeting)
        return;
    m_upcomingMeeting = std::move(meeting);
    Q_EMIT upcomingMeetingChanged();
}

void MeetingMonitor::setShowingPrompt(bool isShowing) {
    if (m_isShowingPrompt == isShowing)
        return;
    m_isShowingPrompt = isShowing;
    Q_EMIT isShowingPromptChanged(isShowing);
}

void MeetingMonitor::setCalendarAuthorized(bool isAuthorized) {
    if (m_calendarAuthorized == isAuthorized)
        return;
    m_calendarAuthorized = isAuthorized;
    Q_EMIT calendarAuthorizedChanged(isAuthorized);
}
