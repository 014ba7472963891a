#pragma once

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <optional>

// One calendar meeting, built by the calendar service.
struct MeetingEvent {
    QString id;
    QString title;
    QDateTime startDate;
    QDateTime endDate;
    QStringList attendees;
    std::optional<QUrl> videoURL;
};
