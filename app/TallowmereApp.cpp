/*
 * Builds every long-lived object from the Platform adapters in the constructor and takes ownership
 * of the key monitor and the update controller. It then ties the tray label to the pipeline and
 * auto-mode signals. launch() installs the tray item and queues setUp(). That one-time step hands
 * the settings to the pipeline and auto mode, binds the hotkey to toggling a recording, shows
 * onboarding when needed, and starts the coordinator and the update controller. Footer actions in
 * the menu are wrapped by closingPopup, so the popup is closed before their action runs.
 */
#include "TallowmereApp.h"

#include "AppCoordinator.h"
#include "AppDelegate.h"
#include "AppSettings.h"
#include "AutoModeController.h"
#include "GlobalHotkeyManager.h"
#include "MenuBarExtra.h"
#include "MenuBarLabel.h"
#include "MenuBarView.h"
#include "RecordingPipeline.h"
#include "UpdateController.h"
#include "UsageAnalytics.h"

#include <QPointer>

TallowmereApp::TallowmereApp(Platform platform, QObject *parent)
    : QObject(parent)
    , m_platform(std::move(platform)) {
    // `p` aliases the stored member, so the fields moved out below (keyMonitor, updateController)
    // are left empty in m_platform afterwards.
    Platform &p = m_platform;
    m_appDelegate = std::make_unique<AppDelegate>(
        std::make_unique<GlobalHotkeyManager>(std::move(p.keyMonitor)), p.makeSettings);
    m_pipeline = std::make_unique<RecordingPipeline>(
        RecordingPipeline::Dependencies{p.audio, p.calendarStore, p.microphone, p.services});
    // The same factory is also handed to AppDelegate, so this call may not be the only place
    // settings objects get made.
    m_settings = p.makeSettings();
    m_autoMode = std::make_unique<AutoModeController>(
        AutoModeController::Dependencies{p.audio, p.inputDevices, p.calendarStore, p.services});
    m_coordinator = std::make_unique<AppCoordinator>(p.calendarStore, p.clock, p.workspace);
    m_updateController = std::move(p.updateController);
    m_onboardingController =
        std::make_unique<OnboardingWindowController>(p.activation, p.onboarding);
    m_settingsController =
        std::make_unique<SettingsWindowController>(p.activation, p.settingsWindow);
    p.analytics.initialize(QStringLiteral(TALLOWMERE_ANALYTICS_APP_ID));

    m_menuLabel = std::make_unique<MenuBarLabel>();
    // Only the settings action is wrapped to close the popup first; quit is passed through
    // unchanged.
    m_menuContent =
        new MenuBarView({*m_pipeline, *m_settings, *m_autoMode, *m_updateController},
                        {closingPopup([this] { openSettings(); }), p.quit}, p.clock, p.workspace);
    m_menuBarExtra = std::make_unique<MenuBarExtra>(
        *m_menuLabel, m_menuContent, MenuBarExtra::Platform{p.clock, p.isTrayAvailable, p.quit});
    // Connects the label and also computes it once now, so the tray shows the right state before
    // any signal fires.
    followModelsInLabel();
}

TallowmereApp::~TallowmereApp() = default;

void TallowmereApp::launch() {
    m_appDelegate->applicationDidFinishLaunching();
    m_menuBarExtra->install();
    // Not at the menu's first showing: on a tray desktop that could be never, and the
    // hotkey, auto mode, the calendar and onboarding would wait for a click. Queued behind
    // the save-folder check, so the folder is there first.
    QMetaObject::invokeMethod(this, &TallowmereApp::setUp, Qt::QueuedConnection);
}

std::function<void()> TallowmereApp::closingPopup(std::function<void()> action) {
    // Captures `this`, so the returned action may only run while the app object is alive; the
    // popup closes before the action runs.
    return [this, action = std::move(action)] {
        m_menuBarExtra->closePopup();
        action();
    };
}

void TallowmereApp::openSettings() {
    m_settingsController->show(*m_settings);
}

void TallowmereApp::setUp() {
    // Guards against a second run, whether from a repeated launch() or from a direct call.
    if (m_hasSetUp)
        return;
    m_hasSetUp = true;
    m_settings->cleanupLegacyKeychainKeys();
    m_pipeline->setSettings(m_settings.get());
    m_autoMode->setSettings(m_settings.get());
    m_appDelegate->setPipeline(m_pipeline.get());
    m_appDelegate->setAutoMode(m_autoMode.get());
    // The hotkey callback holds a guarded pointer, so a key press after the pipeline is gone does
    // nothing.
    const QPointer<RecordingPipeline> pipeline = m_pipeline.get();
    m_appDelegate->hotkeyManager().registerCallback([pipeline] {
        // Queued onto the pipeline's thread, so the toggle runs from the event loop and not inside
        // the key monitor's callback.
        QMetaObject::invokeMethod(
            pipeline,
            [pipeline] {
                if (pipeline)
                    pipeline->toggleRecording();
            },
            Qt::QueuedConnection);
    });
    m_onboardingController->showIfNeeded(*m_settings);
    m_coordinator->start(*m_pipeline, *m_autoMode, *m_settings);
    m_updateController->start();
}

void TallowmereApp::followModelsInLabel() {
    connect(m_pipeline.get(), &RecordingPipeline::stateChanged, this, &TallowmereApp::updateLabel);
    connect(m_pipeline.get(), &RecordingPipeline::activeJobsChanged, this,
            &TallowmereApp::updateLabel);
    connect(m_autoMode.get(), &AutoModeController::stateChanged, this, &TallowmereApp::updateLabel);
    updateLabel();
}

void TallowmereApp::updateLabel() {
    // Lit when either a manual recording or an auto-mode recording is in progress.
    m_menuLabel->setRecording(m_pipeline->isRecording() ||
                              m_autoMode->state() == AutoModeController::State::recording);
    // Auto-mode processing makes no job and so lights no dot.
    m_menuLabel->setProcessing(!m_pipeline->activeJobs().isEmpty());
}
