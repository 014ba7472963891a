/*
 * Wires the settings, the meeting monitor, the prompt controller and the recording pipeline
 * together. The constructor builds the monitor and prompt controller. start() stores the pipeline,
 * auto-mode and settings pointers, applies the current calendar and auto-mode settings, records
 * them as the last seen values, and then subscribes. From then on, a settings change is handled
 * one event-loop turn late and only reapplies flags that differ from the last seen ones. The
 * monitor's prompt flag shows or dismisses the prompt, and an idle pipeline clears the upcoming
 * meeting. All connections are kept in m_cancellables and cut on destruction.
 */
#include "AppCoordinator.h"

#include "AppSettings.h"
#include "AutoModeController.h"
#include "RecordingPipeline.h"
#include "Workspace.h"

AppCoordinator::AppCoordinator(std::shared_ptr<CalendarStore> calendarStore, Clock &clock,
                               Workspace &workspace, QObject *parent)
    : QObject(parent)
    , m_meetingMonitor(std::move(calendarStore), clock)
    , m_meetingPromptController(clock)
    , m_workspace(workspace) {}

AppCoordinator::~AppCoordinator() {
    // Cut in the destructor body, before members such as the monitor are destroyed, so no signal
    // reaches this object while it is being torn down.
    for (const QMetaObject::Connection &connection : m_cancellables)
        disconnect(connection);
}

void AppCoordinator::start(RecordingPipeline &pipeline, AutoModeController &autoMode,
                           AppSettings &settings) {
    m_pipeline = &pipeline;
    m_autoMode = &autoMode;
    m_settings = &settings;

    // Turning the calendar off here also dismisses any prompt already on screen.
    updateCalendarMonitoring(settings.calendarEnabled());
    // The flag follows the setting even when the controller refuses to enable (no keys).
    if (settings.autoModeEnabled())
        applyAutoMode(true);
    // Recorded after the first application, so handleSettingsChange reacts only to values that
    // differ from these.
    m_lastCalendarEnabled = settings.calendarEnabled();
    m_lastAutoModeEnabled = settings.autoModeEnabled();
    subscribe();
}

void AppCoordinator::subscribe() {
    // The guarded pointer makes the connected and queued lambdas do nothing once this coordinator
    // is gone.
    const QPointer<AppCoordinator> self(this);
    m_cancellables << connect(m_settings, &AppSettings::settingsChanged, this, [self] {
        // One turn later, so the handler sees the values of the whole change.
        QMetaObject::invokeMethod(
            self,
            [self] {
                // Any stored pointer may have been cleared by its object's destruction before the
                // queued turn runs.
                if (self && self->m_settings && self->m_autoMode && self->m_pipeline)
                    self->handleSettingsChange();
            },
            Qt::QueuedConnection);
    });
    m_cancellables << connect(&m_meetingMonitor, &MeetingMonitor::isShowingPromptChanged, this,
                              &AppCoordinator::promptVisibilityChanged);
    m_cancellables << connect(m_pipeline, &RecordingPipeline::stateChanged, this, [self] {
        if (self && self->m_pipeline)
            self->pipelineStateChanged(self->m_pipeline->state());
    });
    // Pushes the current prompt flag and pipeline state once, since the signals report only later
    // changes; the empty m_lastPromptVisibility lets this first call through.
    promptVisibilityChanged(m_meetingMonitor.isShowingPrompt());
    pipelineStateChanged(m_pipeline->state());
}

void AppCoordinator::updateCalendarMonitoring(bool enabled) {
    if (enabled) {
        m_meetingMonitor.startMonitoring();
        return;
    }
    m_meetingMonitor.stopMonitoring();
    m_meetingPromptController.dismiss();
}

void AppCoordinator::applyAutoMode(bool enabled) {
    if (enabled)
        m_autoMode->enable();
    else
        m_autoMode->disable();
    m_pipeline->setAutoModeActive(enabled);
}

// Compares each flag with its last seen value, so a change to other settings reapplies nothing;
// e.g. calendar false→true with auto mode unchanged only starts monitoring.
void AppCoordinator::handleSettingsChange() {
    const bool calendarEnabled = m_settings->calendarEnabled();
    if (calendarEnabled != m_lastCalendarEnabled) {
        m_lastCalendarEnabled = calendarEnabled;
        updateCalendarMonitoring(calendarEnabled);
    }
    const bool autoModeEnabled = m_settings->autoModeEnabled();
    if (autoModeEnabled != m_lastAutoModeEnabled) {
        m_lastAutoModeEnabled = autoModeEnabled;
        applyAutoMode(autoModeEnabled);
    }
}

void AppCoordinator::promptVisibilityChanged(bool isShowing) {
    // Repeats stop here; e.g. true, true shows the prompt once.
    if (m_lastPromptVisibility == isShowing)
        return;
    m_lastPromptVisibility = isShowing;
    if (!isShowing) {
        m_meetingPromptController.dismiss();
        return;
    }
    // The flag is already recorded, so with no upcoming meeting a repeated true will not try
    // again.
    const std::optional<MeetingEvent> meeting = m_meetingMonitor.upcomingMeeting();
    if (!meeting)
        return;
    const QPointer<AppCoordinator> self(this);
    // Each callback holds its own copy of the meeting and a guarded pointer, so it stays usable
    // after this call returns and is ignored once the coordinator is gone.
    m_meetingPromptController.show(
        *meeting,
        [self, meeting = *meeting] {
            if (self)
                self->acceptMeeting(meeting);
        },
        [self, meeting = *meeting] {
            if (self)
                self->dismissMeeting(meeting);
        });
}

void AppCoordinator::pipelineStateChanged(const RecordingState &state) {
    // Only the idle state clears the remembered meeting; every other state leaves it.
    if (state.kind == RecordingState::Case::idle)
        m_meetingMonitor.clearUpcomingMeeting();
}

void AppCoordinator::acceptMeeting(const MeetingEvent &meeting) {
    m_meetingMonitor.acceptMeeting(meeting);
    // The pipeline may refuse (auto mode on); the link opens either way.
    if (m_pipeline)
        m_pipeline->startRecording(meeting);
    if (meeting.videoURL)
        m_workspace.openUrl(*meeting.videoURL);
}

void AppCoordinator::dismissMeeting(const MeetingEvent &meeting) {
    m_meetingMonitor.dismissMeeting(meeting);
}
