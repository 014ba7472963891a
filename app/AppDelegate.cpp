/*
 * Handles application launch and termination. Launch claims the leftover recordings unless some
 * are already held. It then defers to the next event-loop turn three steps: creating a fresh
 * settings object, creating the save folder and moving the leftovers into it. Termination arrives
 * through aboutToQuit, if an application object existed at construction. It queues the stop of a
 * running recording and of auto mode, and unregisters the hotkey directly.
 */
#include "AppDelegate.h"

#include "AppSettings.h"
#include "AutoModeController.h"
#include "GlobalHotkeyManager.h"
#include "RecordingPipeline.h"

#include <QCoreApplication>

AppDelegate::AppDelegate(std::unique_ptr<GlobalHotkeyManager> hotkeyManager,
                         SettingsFactory makeSettings, QObject *parent)
    : QObject(parent)
    , m_hotkeyManager(std::move(hotkeyManager))
    , m_makeSettings(std::move(makeSettings)) {
    // With no application instance no quit hook is connected, and cleanup runs only when called
    // directly.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    // Listed before any recording of this run can start.
    if (!m_leftovers)
        m_leftovers = LeftoverRecordings::claim();
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A fresh settings object reads the stored values as they are now.
            const std::unique_ptr<AppSettings> settings = m_makeSettings();
            settings->ensureSaveLocationExists();
            if (m_leftovers)
                m_leftovers->moveIntoNotesFolder(settings->saveLocationURL().toLocalFile());
        },
        Qt::QueuedConnection);
}

void AppDelegate::applicationWillTerminate() {
    cleanup();
}

void AppDelegate::cleanup() {
    if (m_pipeline) {
        const QPointer<RecordingPipeline> pipeline = m_pipeline;
        // The pipeline is the call's context, so the queued call is dropped if the pipeline is
        // destroyed first.
        QMetaObject::invokeMethod(
            pipeline,
            [pipeline] {
                if (pipeline->isRecording())
                    pipeline->stopRecording();
            },
            Qt::QueuedConnection);
    }
    if (m_autoMode) {
        const QPointer<AutoModeController> autoMode = m_autoMode;
        QMetaObject::invokeMethod(
            autoMode, [autoMode] { autoMode->disable(); }, Qt::QueuedConnection);
    }
    // Done at once, unlike the two queued stops above.
    m_hotkeyManager->unregister();
}
