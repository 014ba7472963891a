/*
 * Implements an in-memory calendar store whose answers arrive on a later event-loop turn.
 * requestAccess counts the call, then waits either for the accessAnswersReleased signal or for one
 * queued turn, and records nextAnswer's outcome as the authorization status. events logs each
 * queried window, filters the calendar and yields once before returning. settle pumps the event
 * loop so these resumptions actually run.
 */
#include "FakeCalendarStore.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QEventLoop>

#include <coroutine>

namespace {

struct NextTurn {
    bool await_ready() const noexcept { return false; }
    // The coroutine is resumed from a queued call on the application object, so it continues only
    // when the event loop next processes events, for example inside settle.
    void await_suspend(std::coroutine_handle<> handle) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Events without start or end are handed out as well: the service must cope with them.
bool overlaps(const CalendarEvent &event, const QDateTime &start, const QDateTime &end) {
    if (!event.startDate || !event.endDate)
        return true;
    // Half-open overlap: an event from 100 to 200 misses a window from 200 to 300 because 200 is
    // not after 200.
    return *event.startDate<end && * event.endDate> start;
}

} // namespace

QCoro::Task<CalendarStore::AccessAnswer> FakeCalendarStore::requestAccess() {
    ++accessRequestCount;
    if (holdsAccessAnswers)
        co_await qCoro(this, &FakeCalendarStore::accessAnswersReleased);
    else
        co_await NextTurn{};
    // The status changes only after the wait, so authorization() keeps reporting the old value
    // while a request is held.
    authorizationStatus = nextAnswer.granted ? Authorization::Authorized : Authorization::Denied;
    co_return AccessAnswer(nextAnswer); // a copy: QCoro moves from a co_returned lvalue
}

QCoro::Task<QList<CalendarEvent>> FakeCalendarStore::events(QDateTime start, QDateTime end) {
    queries.append({start, end});
    QList<CalendarEvent> found;
    for (const CalendarEvent &event : calendar)
        if (overlaps(event, start, end))
            found.append(event);
    co_await NextTurn{};
    co_return found;
}

void FakeCalendarStore::releaseAccessAnswers() {
    Q_EMIT accessAnswersReleased();
}

void settle() {
    // Ten rounds let short chains of queued resumptions run out, where one resumed coroutine
    // queues the next.
    for (int round = 0; round < 10; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
