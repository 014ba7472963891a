#pragma once

#include "CalendarStore.h"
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

    bool isAuthorized() const;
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
};
