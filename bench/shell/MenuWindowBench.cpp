// Opening the menu window with ten years of daily documents in the notes folder: the
// show lists the folder for the five newest notes and lays the window out.

#include "AppSettings.h"
#include "AutoModeController.h"
#include "DefaultsStore.h"
#include "InMemoryKeychain.h"
#include "KeychainManager.h"
#include "ManualClock.h"
#include "MenuBarView.h"
#include "NoSoundServer.h"
#include "RecordingPipeline.h"
#include "Theme.h"
#include "UnrestrictedMicrophone.h"
#include "UpdateController.h"
#include "Workspace.h"

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Ten years at one short document a day, each named by its ISO date.
constexpr int documentCount = 3650;

// Reports device 0 as the default, never running, and installs no listeners, so device changes
// trigger nothing.
class NoInputDevices final : public InputDeviceMonitor {
  public:
    std::uint32_t defaultInputDevice() override { return 0; }
    bool isDeviceRunning(std::uint32_t) override { return false; }
    Installation listenForRunningChanges(std::uint32_t, std::function<void()>) override {
        return {nullptr, -1};
    }
    std::unique_ptr<InputDeviceListener>
    listenForDefaultDeviceChanges(std::function<void()>) override {
        return nullptr;
    }
};

// Calendar access is denied, and every request yields a default answer or no events.
class NoCalendar final : public CalendarStore {
  public:
    Authorization authorization() const override { return Authorization::Denied; }
    QCoro::Task<AccessAnswer> requestAccess() override { co_return AccessAnswer{}; }
    QCoro::Task<QList<CalendarEvent>> events(QDateTime, QDateTime) override { co_return {}; }
};

class NoWorkspace final : public Workspace {
  public:
    bool openUrl(const QUrl &) override { return false; }
    bool openInternetAccountsSettings() override { return false; }
};

// Only the open is checked. Each body is a heading with the date and a one-line summary.
bool fillNotesFolder(const QString &folder) {
    const QDate first(2016, 1, 1);
    for (int i = 0; i < documentCount; ++i) {
        const QDate day = first.addDays(i);
        QFile file(folder + '/' + day.toString(Qt::ISODate) + ".md");
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("# " + day.toString(Qt::ISODate).toUtf8() + "\n\n### Summary\nA day.\n");
    }
    return true;
}

void BM_OpenMenuWindow(benchmark::State &state) {
    QTemporaryDir home;
    const QString notes = home.filePath("notes");
    QDir().mkpath(notes);
    if (!fillNotesFolder(notes)) {
        state.SkipWithError("could not write the notes folder");
        return;
    }
    // Everything the view depends on is built once, outside the timed loop, and lives for the
    // whole benchmark.
    DefaultsStore defaults(home.filePath("defaults.conf"));
    InMemoryKeychain keychainItems;
    KeychainManager keychain(keychainItems);
    AppSettings settings(defaults, keychain);
    settings.setSaveLocationPath(notes);
    ManualClock clock;
    NoSoundServer audio;
    NoInputDevices devices;
    auto calendar = std::make_shared<NoCalendar>();
    UnrestrictedMicrophone microphone;
    ProcessingServices services(clock, "http://127.0.0.1:9", "http://127.0.0.1:9");
    RecordingPipeline pipeline({audio, calendar, microphone, services});
    AutoModeController autoMode({audio, devices, calendar, services});
    QNetworkAccessManager network;
    UpdateController updates(Updater(network, QUrl(), "0.1.0"), [](const auto &) {});
    NoWorkspace workspace;
    MenuBarView view({pipeline, settings, autoMode, updates}, {[] {}, [] {}}, clock, workspace);

    // Only showing and the events it posts are timed. Hiding runs with the timer paused, so each
    // iteration starts from a hidden window.
    for (auto _ : state) {
        view.show();
        // Processing events lets the work that show posts run inside the timed part.
        QCoreApplication::processEvents();
        state.PauseTiming();
        view.hide();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenMenuWindow)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // The offscreen platform has to be set before QApplication exists, because the platform is
    // chosen at construction; this lets the window be shown without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication takes argc by reference and removes the options it handles before the benchmark
    // library parses the rest. The fonts are loaded before any benchmark runs.
    QApplication application(argc, argv);
    Theme::loadFonts(Theme::defaultFontDirectory());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
