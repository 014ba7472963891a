#pragma once

#include "CalendarService.h"
#include "Cancellation.h"
#include "MeetingEvent.h"

#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

class Clock;

// Decides when the upcoming-meeting prompt is due: while monitoring, it looks at the
// calendar every 30 seconds and raises the prompt from one minute before a qualifying
// meeting starts until five minutes after, unless that meeting was already handled.
class MeetingMonitor final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isShowingPrompt READ isShowingPrompt NOTIFY isShowingPromptChanged)
    Q_PROPERTY(bool calendarAuthorized READ calendarAuthorized NOTIFY calendarAuthorizedChanged)

  public:
    MeetingMonitor(std::shared_ptr<CalendarStore> store, Clock &clock, QObject *parent = nullptr);
    ~MeetingMonitor() override;

    const std::optional<MeetingEvent> &upcomingMeeting() const { return m_upcomingMeeting; }
    bool isShowingPrompt() const { return m_isShowingPrompt; }
    bool calendarAuthorized() const { return m_calendarAuthorized; }
    bool isPolling() const { return m_pollTask.has_value(); }

    void startMonitoring();
    void stopMonitoring();
    void acceptMeeting(const MeetingEvent &meeting);
    void dismissMeeting(const MeetingEvent &meeting);
    void clearUpcomingMeeting();

  Q_SIGNALS:
    void upcomingMeetingChanged();
    void isShowingPromptChanged(bool isShowingPrompt);
    void calendarAuthorizedChanged(bool calendarAuthorized);

  private:
    void startPolling();
    void applyCheck(QList<MeetingEvent> meetings);
    void answerAccessRequest(bool granted);
    void setUpcomingMeeting(std::optional<MeetingEvent> meeting);
    void setShowingPrompt(bool isShowing);
    void setCalendarAuthorized(bool isAuthorized);

    static QCoro::Task<> poll(QPointer<MeetingMonitor> self, CancellationToken token, Clock &clock);
    static QCoro::Task<> askForAccess(QPointer<MeetingMonitor> self);

    std::optional<MeetingEvent> m_upcomingMeeting;
    bool m_isShowingPrompt = false;
    bool m_calendarAuthorized = false;
    CalendarService m_calendarService;
    std::optional<CancellationSource> m_pollTask;
    QSet<QString> m_dismissedEventIDs;
    Clock &m_clock;
    // One access question at a time; its answer starts polling only while wanted.
    bool m_isAccessRequestPending = false;
    bool m_isMonitoringWanted = false;
};
