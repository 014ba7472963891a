#pragma once

#include "AppSettings.h"
#include "AutoModeController.h"
#include "MeetingEvent.h"
#include "MeetingMonitor.h"
#include "MeetingPromptController.h"
#include "MeetingPromptPanel.h"
#include "RecordingPipeline.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class CalendarStore;
class Clock;
class Workspace;

// Connects the settings, the meeting monitor, the meeting prompt and the recording
// pipeline. It decides nothing itself: each reaction belongs to the object it calls.
class AppCoordinator final : public QObject {
    Q_OBJECT

  public:
    AppCoordinator(std::shared_ptr<CalendarStore> calendarStore, Clock &clock, Workspace &workspace,
                   QObject *parent = nullptr);
    ~AppCoordinator() override;

    // Applies the calendar and auto-mode settings, then follows the settings, the
    // monitor's prompt flag and the pipeline's state.
    void start(RecordingPipeline &pipeline, AutoModeController &autoMode, AppSettings &settings);

    void updateCalendarMonitoring(bool enabled);
    void handleSettingsChange();
    void promptVisibilityChanged(bool isShowing);
    void pipelineStateChanged(const RecordingState &state);
    void acceptMeeting(const MeetingEvent &meeting);
    void dismissMeeting(const MeetingEvent &meeting);

    MeetingMonitor &meetingMonitor() { return m_meetingMonitor; }
    MeetingPromptController &meetingPromptController() { return m_meetingPromptController; }

  private:
    void applyAutoMode(bool enabled);
    void subscribe();

    MeetingMonitor m_meetingMonitor;
    MeetingPromptController m_meetingPromptController;
    QList<QMetaObject::Connection> m_cancellables;
    Workspace &m_workspace;
    QPointer<RecordingPipeline> m_pipeline;
    QPointer<AutoModeController> m_autoMode;
    QPointer<AppSettings> m_settings;
    bool m_lastCalendarEnabled = false;
    bool m_lastAutoModeEnabled = false;
    std::optional<bool> m_lastPromptVisibility; // repeated values are passed on once
};
