#pragma once

#include "OnboardingWindowController.h"
#include "ProcessingServices.h"
#include "SettingsWindowController.h"

#include <QObject>

#include <functional>
#include <memory>

class ActivationPolicy;
class AppCoordinator;
class AppDelegate;
class AppSettings;
class AudioCaptureBackend;
class AutoModeController;
class CalendarStore;
class Clock;
class GlobalKeyMonitor;
class InputDeviceMonitor;
class MenuBarExtra;
class MenuBarLabel;
class MenuBarView;
class MicrophoneAuthorization;
class RecordingPipeline;
class UpdateController;
class UsageAnalytics;
class Workspace;

// The application: owns the long-lived objects, shows the tray item with its menu window,
// and runs the one-time wiring once launching has finished.
class TallowmereApp final : public QObject {
    Q_OBJECT

  public:
    // The adapters the application runs on; the real ones in main, fakes in tests.
    struct Platform {
        Clock &clock;
        AudioCaptureBackend &audio;
        InputDeviceMonitor &inputDevices;
        std::shared_ptr<CalendarStore> calendarStore;
        MicrophoneAuthorization &microphone;
        ProcessingServices services;
        std::function<std::unique_ptr<AppSettings>()> makeSettings;
        std::unique_ptr<GlobalKeyMonitor> keyMonitor;
        std::unique_ptr<UpdateController> updateController;
        Workspace &workspace;
        UsageAnalytics &analytics;
        ActivationPolicy &activation;
        OnboardingWindowController::Platform onboarding;
        SettingsWindowController::PlatformFactory settingsWindow;
        std::function<bool()> isTrayAvailable;
        std::function<void()> quit;
    };

    explicit TallowmereApp(Platform platform, QObject *parent = nullptr);
    ~TallowmereApp() override;

    // Launching has finished: the save-folder check, the tray item (or the window), then
    // the one-time wiring one turn later.
    void launch();
    void openSettings();
    // The one-time wiring; every later call does nothing.
    void setUp();
    bool hasSetUp() const { return m_hasSetUp; }

    AppDelegate &appDelegate() const { return *m_appDelegate; }
    RecordingPipeline &pipeline() const { return *m_pipeline; }
    AppSettings &settings() const { return *m_settings; }
    AutoModeController &autoMode() const { return *m_autoMode; }
    AppCoordinator &coordinator() const { return *m_coordinator; }
    UpdateController &updateController() const { return *m_updateController; }
    OnboardingWindowController &onboardingController() const { return *m_onboardingController; }
    SettingsWindowController &settingsController() const { return *m_settingsController; }
    MenuBarLabel &menuLabel() const { return *m_menuLabel; }
    MenuBarView &menuContent() const { return *m_menuContent; }
    MenuBarExtra &menuBarExtra() const { return *m_menuBarExtra; }

  private:
    void followModelsInLabel();
    void updateLabel();
    // Footer actions leave the popup first, so it does not sit over their windows.
    std::function<void()> closingPopup(std::function<void()> action);

    Platform m_platform;
    std::unique_ptr<AppDelegate> m_appDelegate;
    std::unique_ptr<RecordingPipeline> m_pipeline;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<AutoModeController> m_autoMode;
    std::unique_ptr<AppCoordinator> m_coordinator;
    std::unique_ptr<UpdateController> m_updateController;
    std::unique_ptr<OnboardingWindowController> m_onboardingController;
    std::unique_ptr<SettingsWindowController> m_settingsController;
    std::unique_ptr<MenuBarLabel> m_menuLabel;
    MenuBarView *m_menuContent = nullptr; // owned by the extra's window
    std::unique_ptr<MenuBarExtra> m_menuBarExtra;
    bool m_hasSetUp = false;
};
