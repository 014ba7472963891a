#pragma once

#include "AutoModeController.h"
#include "LeftoverRecordings.h"
#include "RecordingPipeline.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class GlobalHotkeyManager;

// The application's life-cycle callbacks: the save-folder check and the rescue of
// recordings an earlier run left behind once launching has finished, and the stop rules
// at termination.
class AppDelegate final : public QObject {
    Q_OBJECT

  public:
    using SettingsFactory = std::function<std::unique_ptr<AppSettings>()>;

    AppDelegate(std::unique_ptr<GlobalHotkeyManager> hotkeyManager, SettingsFactory makeSettings,
                QObject *parent = nullptr);
    ~AppDelegate() override;

    GlobalHotkeyManager &hotkeyManager() const { return *m_hotkeyManager; }
    RecordingPipeline *pipeline() const { return m_pipeline; }
    AutoModeController *autoMode() const { return m_autoMode; }
    void setPipeline(RecordingPipeline *pipeline) { m_pipeline = pipeline; }
    void setAutoMode(AutoModeController *autoMode) { m_autoMode = autoMode; }

    // Claims the folder recordings wait in, then queues the save-folder check and the move
    // of earlier runs' recordings into the notes folder, and returns at once.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // Queues the stop of a manual recording and of auto mode, and removes the hotkey.
    // Nothing is waited for: what has not run ends with the process.
    void cleanup();

  private:
    std::unique_ptr<GlobalHotkeyManager> m_hotkeyManager;
    SettingsFactory m_makeSettings;
    QPointer<RecordingPipeline> m_pipeline;
    QPointer<AutoModeController> m_autoMode;
    std::optional<LeftoverRecordings> m_leftovers;
};
