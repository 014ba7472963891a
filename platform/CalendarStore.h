#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One participant of a calendar event, as the calendar holds it.
struct CalendarAttendee {
    std::optional<QString> name;    // the common name
    std::optional<QString> address; // the address text, such as "mailto:ann@example.com"
};

// One event (or one instance of a recurring event) as the calendar holds it. Any field
// may be missing in a calendar's data; the calendar service decides what that means.
struct CalendarEvent {
    std::optional<QString> identifier; // tells instances of a recurring event apart
    std::optional<QString> title;
    std::optional<QDateTime> startDate; // UTC
    std::optional<QDateTime> endDate;   // UTC
    std::optional<QList<CalendarAttendee>> attendees;
    std::optional<QString> notes;
    std::optional<QString> location;
    std::optional<QUrl> url; // only a well-formed link
};

// The user's calendars. Every operation is asynchronous and bounded in time, so a
// calendar daemon that does not answer never holds up the caller.
class CalendarStore {
  public:
    enum class Authorization { NotDetermined, Denied, Authorized };

    struct AccessAnswer {
        bool granted = false;
        // Present when the request itself failed, so it may succeed when asked again.
        std::optional<QString> errorDescription;
    };

    virtual ~CalendarStore() = default;

    virtual Authorization authorization() const = 0;
    virtual QCoro::Task<AccessAnswer> requestAccess() = 0;

    // The events of all calendars that fall within or overlap [start, end), recurring
    // events expanded into their instances. Empty when the calendars cannot be read.
    virtual QCoro::Task<QList<CalendarEvent>> events(QDateTime start, QDateTime end) = 0;
};
