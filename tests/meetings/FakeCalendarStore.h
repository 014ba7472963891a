#pragma once

#include "CalendarStore.h"

#include <QObject>

// A calendar in memory. Like the real store it answers on a later event-loop turn, and
// it can hold access answers back until a test releases them.
class FakeCalendarStore final : public QObject, public CalendarStore {
    Q_OBJECT

  public:
    struct Window {
        QDateTime start;
        QDateTime end;
    };

    Authorization authorization() const override { return authorizationStatus; }
    QCoro::Task<AccessAnswer> requestAccess() override;
    QCoro::Task<QList<CalendarEvent>> events(QDateTime start, QDateTime end) override;

    // Answers the held access requests with `nextAnswer`.
    void releaseAccessAnswers();

    Authorization authorizationStatus = Authorization::Authorized;
    AccessAnswer nextAnswer{true, std::nullopt};
    bool holdsAccessAnswers = false;
    QList<CalendarEvent> calendar;
    QList<Window> queries;
    int accessRequestCount = 0;

  Q_SIGNALS:
    void accessAnswersReleased();
};

// Runs queued calls until nothing is left to do.
void settle();
