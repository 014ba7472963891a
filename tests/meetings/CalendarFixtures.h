#pragma once

#include "CalendarStore.h"

#include <QDateTime>

// Builds calendar events for tests: two named attendees and a Zoom link by default.
inline CalendarEvent calendarEvent(const QString &id, const QDateTime &start,
                                   const QDateTime &end) {
    CalendarEvent event;
    event.identifier = id;
    event.title = id;
    event.startDate = start;
    event.endDate = end;
    event.attendees =
        QList<CalendarAttendee>{{QStringLiteral("Ann"), QStringLiteral("mailto:ann@example.com")},
                                {QStringLiteral("Bob"), QStringLiteral("mailto:bob@example.com")}};
    event.location = QStringLiteral("https://zoom.us/j/") + QString::number(qHash(id) % 100000);
    return event;
}
