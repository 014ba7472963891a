#pragma once

#include "ActivationPolicy.h"
#include "AutoModeController.h"
#include "FakeAudioCaptureBackend.h"
#include "FakeCalendarStore.h"
#include "FakeInputDeviceMonitor.h"
#include "GlobalHotkeyManager.h"
#include "GlobalKeyMonitor.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PermissionManager.h"
#include "ProcessingServices.h"
#include "RecordingPipeline.h"
#include "SettingsFixture.h"
#include "TallowmereApp.h"
#include "UnrestrictedMicrophone.h"
#include "UpdateController.h"
#include "UsageAnalytics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

// Key presses of the whole desktop, pressed by the test.
class FakeGlobalKeyMonitor final : public GlobalKeyMonitor {
  public:
    struct Log {
        int starts = 0;
        int stops = 0;
        Handler handler;
    };
    explicit FakeGlobalKeyMonitor(std::shared_ptr<Log> log)
        : m_log(std::move(log)) {}
    QString start(Handler handler) override {
        ++m_log->starts;
        m_log->handler = std::move(handler);
        return {};
    }
    void stop() override {
        ++m_log->stops;
        m_log->handler = {};
    }

  private:
    std::shared_ptr<Log> m_log;
};

// The adapters of the application in memory: a sound server, input devices, a calendar,
// a keychain and defaults file, the desktop's keys and an update feed that is not set.
struct ShellFixture : SettingsFixture {
    ManualClock clock;
    FakeAudioCaptureBackend audio;
    FakeInputDeviceMonitor inputDevices;
    std::shared_ptr<FakeCalendarStore> calendar = std::make_shared<FakeCalendarStore>();
    UnrestrictedMicrophone microphone;
    // Nothing listens here: a job that gets as far as the network fails.
    ProcessingServices services{clock, QStringLiteral("http://127.0.0.1:9"),
                                QStringLiteral("http://127.0.0.1:9")};
    RecordingWorkspace workspace;
    ActivationPolicy activation;
    QNetworkAccessManager network;
    std::shared_ptr<FakeGlobalKeyMonitor::Log> keys = std::make_shared<FakeGlobalKeyMonitor::Log>();
    QList<UpdateController::Dialog> updateDialogs;
    int quitRequests = 0;
    bool trayAvailable = false;
    bool watchesDesktopKeys = false; // the real X key monitor instead of the fake one
    LogCapture log;

    QByteArray previousCacheHome = qgetenv("XDG_CACHE_HOME");

    // Recordings wait in this fixture's own cache, never the user's.
    ShellFixture() {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
        settings.setSaveLocationPath(dir.filePath(QStringLiteral("notes")));
        settings.setHasCompletedOnboarding(true);
    }
    ~ShellFixture() { qputenv("XDG_CACHE_HOME", previousCacheHome); }

    void giveKeys() {
        settings.setOpenAIAPIKey(QStringLiteral("sk-test"));
        settings.setAssemblyAIAPIKey(QStringLiteral("aai-test"));
    }

    std::unique_ptr<UpdateController> makeUpdateController() {
        return std::make_unique<UpdateController>(
            Updater(network, QUrl(), QStringLiteral("0.1.0")),
            [this](const UpdateController::Dialog &dialog) { updateDialogs << dialog; });
    }

    std::unique_ptr<RecordingPipeline> makePipeline() { return makePipeline(services); }
    std::unique_ptr<RecordingPipeline> makePipeline(ProcessingServices &jobServices) {
        auto pipeline = std::make_unique<RecordingPipeline>(
            RecordingPipeline::Dependencies{audio, calendar, microphone, jobServices});
        pipeline->setSettings(&settings);
        return pipeline;
    }

    std::unique_ptr<AutoModeController> makeAutoMode() {
        auto autoMode = std::make_unique<AutoModeController>(
            AutoModeController::Dependencies{audio, inputDevices, calendar, services});
        autoMode->setSettings(&settings);
        return autoMode;
    }

    // The whole application on these adapters; its settings share this defaults file
    // and keychain.
    std::unique_ptr<TallowmereApp> makeApp() {
        return std::make_unique<TallowmereApp>(TallowmereApp::Platform{
            clock,
            audio,
            inputDevices,
            calendar,
            microphone,
            services,
            [this] { return std::make_unique<AppSettings>(defaults, keychain); },
            watchesDesktopKeys ? makeGlobalKeyMonitor()
                               : std::make_unique<FakeGlobalKeyMonitor>(keys),
            makeUpdateController(),
            workspace,
            UsageAnalytics::shared(),
            activation,
            {[this] {
                 return std::make_unique<PermissionManager>(audio, UsageAnalytics::shared(),
                                                            workspace);
             },
             [](QWidget *) { return std::nullopt; }},
            [this](QWidget *) {
                return SettingsView::Platform{[] { return false; }, [] {},
                                              [] { return std::nullopt; }, &workspace};
            },
            [this] { return trayAvailable; },
            [this] { ++quitRequests; },
        });
    }

    // Super-Shift-R: to our own focused window when there is one, else to the desktop.
    void pressHotkey() {
        if (QWindow *focused = QGuiApplication::focusWindow()) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_R, Qt::MetaModifier | Qt::ShiftModifier,
                            GlobalHotkeyManager::rPositionKeyCode, 0, 0);
            QCoreApplication::sendEvent(focused, &press);
            return;
        }
        ASSERT_TRUE(keys->handler) << "no global key monitor running";
        keys->handler({GlobalHotkeyManager::rPositionKeyCode, true, true});
    }

    // Runs queued work and the clock's due timers for `seconds`, one second at a time.
    void pass(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(std::chrono::seconds(1));
            ::settle();
        }
        ::settle();
    }

    // Lets running jobs end: the local address refuses, retries wait on the clock, and
    // the compressor's child runs in real time.
    void finishJobs(RecordingPipeline &pipeline) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!pipeline.activeJobs().isEmpty() && elapsed.elapsed() < 30000) {
            QTest::qWait(10);
            clock.advance(std::chrono::seconds(1));
        }
        ASSERT_TRUE(pipeline.activeJobs().isEmpty());
    }
};
