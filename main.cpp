/*
 * Starts the application. It sets the identity and the look, lets a termination signal quit the
 * event loop, builds the real adapters once and hands them to TallowmereApp inside its platform
 * structs, then runs the Qt event loop. The adapters and the app live on main's stack until exec
 * returns.
 */
#include "ActivationPolicy.h"
#include "AppSettings.h"
#include "BuildInfo.h"
#include "EdsCalendarStore.h"
#include "GlobalKeyMonitor.h"
#include "PermissionManager.h"
#include "ProcessingServices.h"
#include "PulseAudioCaptureBackend.h"
#include "PulseInputDeviceMonitor.h"
#include "ServiceEndpoints.h"
#include "SettingsView.h"
#include "SystemClock.h"
#include "TallowmereApp.h"
#include "TerminationSignals.h"
#include "Theme.h"
#include "UnrestrictedMicrophone.h"
#include "UpdateController.h"
#include "UsageAnalytics.h"
#include "Workspace.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QSystemTrayIcon>

#include <memory>

namespace {

// The real components the application runs on, built once and living until the end.
struct Adapters {
    // Members are initialised in declaration order, so the clock reference is bound before
    // inputDevices and calendarStore take it. Moving it below them would pass on a reference not
    // yet bound.
    SystemClock &clock = SystemClock::shared();
    PulseAudioCaptureBackend audio;
    PulseInputDeviceMonitor inputDevices{clock};
    // Held by shared_ptr because the calendar services take the store with shared ownership, while
    // the other adapters are passed by reference.
    std::shared_ptr<EdsCalendarStore> calendarStore = std::make_shared<EdsCalendarStore>(clock);
    UnrestrictedMicrophone microphone;
    QNetworkAccessManager network;
    Workspace &workspace = Workspace::shared();
    UsageAnalytics &analytics = UsageAnalytics::shared();
    ActivationPolicy &activation = ActivationPolicy::shared();
};

void setUpApplicationIdentity() {
    QApplication::setApplicationName(QString::fromUtf8(BuildInfo::applicationName));
    QApplication::setApplicationVersion(QString::fromUtf8(BuildInfo::version));
    QApplication::setDesktopFileName(QString::fromUtf8(BuildInfo::applicationId));
    // Closing the settings or onboarding window leaves the application in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
}

void setUpLook() {
    Theme::loadFonts(Theme::defaultFontDirectory());
    Theme::apply();
}

OnboardingWindowController::Platform onboardingPlatform(Adapters &adapters) {
    // These lambdas capture the adapters by reference, so they rely on Adapters outliving the app.
    return {[&adapters] {
                return std::make_unique<PermissionManager>(adapters.audio, adapters.analytics,
                                                           adapters.workspace);
            },
            [](QWidget *window) { return SettingsView::chooseFolderWithDialog(window); }};
}

SettingsWindowController::PlatformFactory settingsWindowPlatform(Adapters &adapters) {
    return [&adapters](QWidget *window) {
        return SettingsView::Platform{
            [&adapters] {
                return adapters.audio.sourceFormat(AudioSourceKind::DefaultOutputMonitor)
                    .has_value();
            },
            [] {}, // the sound server has no permission to ask for
            [window] { return SettingsView::chooseFolderWithDialog(window); }, &adapters.workspace};
    };
}

TallowmereApp::Platform applicationPlatform(Adapters &adapters) {
    return {
        adapters.clock,
        adapters.audio,
        adapters.inputDevices,
        adapters.calendarStore,
        adapters.microphone,
        ProcessingServices(adapters.clock, ServiceEndpoints::assemblyAIBaseUrl(),
                           ServiceEndpoints::openAIBaseUrl()),
        [] { return std::make_unique<AppSettings>(); },
        makeGlobalKeyMonitor(),
        std::make_unique<UpdateController>(adapters.network, adapters.workspace),
        adapters.workspace,
        adapters.analytics,
        adapters.activation,
        onboardingPlatform(adapters),
        settingsWindowPlatform(adapters),
        &QSystemTrayIcon::isSystemTrayAvailable,
        &QCoreApplication::quit,
    };
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    setUpApplicationIdentity();
    setUpLook();
    // Kept until main returns, so a termination signal quits the event loop, exec returns and the
    // locals below are destroyed normally.
    const TerminationSignals terminationSignals(&QCoreApplication::quit);

    // Declared before tallowmere so it is destroyed after it, since the app holds references into
    // these adapters.
    Adapters adapters;
    TallowmereApp tallowmere(applicationPlatform(adapters));
    tallowmere.launch();
    return application.exec();
}
