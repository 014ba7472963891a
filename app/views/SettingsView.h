#pragma once

#include <QScrollArea>

#include <functional>
#include <optional>

class ApiKeyRow;
class AppSettings;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class Workspace;

// The settings window's content: storage, recording, auto mode, calendar, api keys,
// speaker name and about. Every control writes its setting at once.
class SettingsView final : public QScrollArea {
    Q_OBJECT

  public:
    static constexpr int width = 420;
    static constexpr int height = 640;

    struct Platform {
        // Whether system audio can be captured now; and the request, which may prompt.
        std::function<bool()> screenCapturePreflight;
        std::function<void()> requestScreenCapture;
        // A folder the user picked; absent when cancelled.
        std::function<std::optional<QString>()> chooseFolder;
        Workspace *workspace = nullptr;
    };

    SettingsView(AppSettings &settings, Platform platform, QWidget *parent = nullptr);

    static QString maskedKey(const QString &key);
    static QString appVersion();
    static std::optional<QString> chooseFolderWithDialog(QWidget *parent);
    // An existing writable folder, or a missing one whose nearest existing parent is a
    // writable folder: anything else would make every later note fail unseen.
    static bool canHoldNotes(const QString &path);

    void chooseSaveLocation();
    void checkScreenRecordingPermission();
    bool hasScreenRecordingPermission() const { return m_hasScreenRecordingPermission; }

    ApiKeyRow *openAIRow() const { return m_openAIRow; }
    ApiKeyRow *assemblyAIRow() const { return m_assemblyAIRow; }

  private:
    QWidget *section(const QString &title, QVBoxLayout *rows);
    QWidget *storageSection();
    QWidget *recordingSection();
    QWidget *autoModeSection();
    QWidget *calendarSection();
    QWidget *apiKeysSection();
    QWidget *speakerNameSection();
    QWidget *aboutSection();
    void refresh();
    void refreshPermissionLines();

    AppSettings &m_settings;
    Platform m_platform;
    bool m_hasScreenRecordingPermission = false;

    QLabel *m_path = nullptr;
    QLabel *m_folderProblem = nullptr;
    QCheckBox *m_keepAudio = nullptr;
    QCheckBox *m_systemAudio = nullptr;
    QWidget *m_permissionGranted = nullptr;
    QWidget *m_permissionMissing = nullptr;
    QCheckBox *m_autoMode = nullptr;
    QLabel *m_autoModeNeedsKeys = nullptr;
    QCheckBox *m_calendar = nullptr;
    QWidget *m_calendarDetails = nullptr;
    QComboBox *m_silence = nullptr;
    ApiKeyRow *m_openAIRow = nullptr;
    ApiKeyRow *m_assemblyAIRow = nullptr;
    QButtonGroup *m_speechModel = nullptr;
    QLabel *m_speechModelCaption = nullptr;
    QLineEdit *m_speakerName = nullptr;
};
