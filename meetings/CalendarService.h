#pragma once

#include "CalendarStore.h"
#include "Cancellation.h"
#include "MeetingEvent.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class Clock;

// The system's window on the user's calendars: the three meeting queries and the
// recognition of video-call links. Only events with two or more attendees count as
// meetings. The queries ask the store only with calendar access and never ask for it.
class CalendarService final {
  public:
    CalendarService(std::shared_ptr<CalendarStore> store, Clock &clock);
    ~CalendarService();

    bool isAuthorized() const;
    // Ends with the calendar's answer; a request that fails is asked again, with
    // growing pauses, and ends with false only when the service is destroyed.
    QCoro::Task<bool> requestAccess();

    // Meetings with a video link from 300 s ago to `withinSeconds` ahead, in the
    // store's order.
    QCoro::Task<QList<MeetingEvent>> upcomingMeetings(double withinSeconds) const;
    // The meeting under way now that started last.
    QCoro::Task<std::optional<MeetingEvent>> currentMeeting() const;
    // Meetings overlapping [from, to], earliest start first; the link is optional.
    QCoro::Task<QList<MeetingEvent>> meetings(QDateTime from, QDateTime to) const;

    static std::optional<QUrl> extractVideoURL(const CalendarEvent &event);

  private:
    std::shared_ptr<CalendarStore> m_store;
    Clock &m_clock;
    CancellationSource m_accessRequests;
};
