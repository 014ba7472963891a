#pragma once

#include "CalendarStore.h"

#include <chrono>
#include <memory>

class Clock;

// The user's calendars in Evolution Data Server: every enabled calendar source (the
// local ones and those Online Accounts adds), recurring events expanded. Access counts
// as granted once the source registry answers on the session bus with its sources; until
// then (no bus yet, a daemon still starting at login) the next check of the
// authorization or the next query connects again, after a pause that grows with each
// failure, and an access request connects at once.
// Everything runs asynchronously on the GUI thread's GLib main loop, and every call to
// the daemons is bounded by `timeout`, so a stuck daemon costs a late, empty answer
// instead of a frozen window. What a calendar gave for a window around a query is kept
// while a view of that calendar reports its changes, so polls inside it cost next to
// nothing; a change reaches the store a fraction of a second after it is made.
class EdsCalendarStore final : public CalendarStore {
  public:
    explicit EdsCalendarStore(Clock &clock,
                              std::chrono::milliseconds timeout = std::chrono::seconds(3));
    ~EdsCalendarStore() override;

    Authorization authorization() const override;
    QCoro::Task<AccessAnswer> requestAccess() override;
    QCoro::Task<QList<CalendarEvent>> events(QDateTime start, QDateTime end) override;

    struct State;

  private:
    std::shared_ptr<State> m_state;
};
