#pragma once

#include <QColor>
#include <QKeySequence>
#include <QList>
#include <QWidget>

#include <functional>

class AppSettings;
class AutoModeController;
class Clock;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class RecentNotesList;
class RecordingPipeline;
class UpdateController;
class Workspace;

// The window under the tray icon: what recording and auto mode are doing, the one main
// button, the processing progress, the five newest notes and the footer links. It keeps
// no state: every part is derived from the models whenever one of them changes.
class MenuBarView final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int recentNoteLimit = 5;

    struct Models {
        RecordingPipeline &pipeline;
        AppSettings &settings;
        AutoModeController &autoMode;
        UpdateController &updateController;
    };
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    MenuBarView(Models models, Actions actions, Clock &clock, Workspace &workspace,
                QWidget *parent = nullptr);

    // "m:ss" of whole seconds; minutes are not capped at 59.
    static QString timerText(double seconds);
    // The platform's own quit shortcut, Ctrl+Q where the platform names none.
    static QKeySequence quitShortcut();
    // The quit link's text, naming that shortcut.
    static QString quitText();

    QLabel *statusGlyph() const { return m_glyph; }
    QLabel *statusText() const { return m_statusText; }
    QLabel *timer() const { return m_timer; }
    QLabel *systemAudioWarning() const { return m_warning; }
    QLabel *errorText() const { return m_errorText; }
    QPushButton *mainButton() const { return m_mainButton; }
    QWidget *processingBlock() const { return m_processing; }
    QProgressBar *progressBar() const { return m_progress; }
    QLabel *processingLabel() const { return m_processingLabel; }
    RecentNotesList *recentNotes() const { return m_recentNotes; }
    QWidget *autoModeRow() const { return m_autoModeRow; }
    QCheckBox *autoModeSwitch() const { return m_autoModeSwitch; }
    QPushButton *settingsButton() const { return m_settingsButton; }
    QPushButton *updateButton() const { return m_updateButton; }
    QPushButton *quitButton() const { return m_quitButton; }

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    enum class MainAction { toggleRecording, stopAutoMode };

    QWidget *header();
    QWidget *statusRow();
    QWidget *processingBlockWidget();
    QWidget *footer();
    QWidget *autoModeRowWidget();
    QWidget *linkRow();
    void observeModels();
    void refresh();
    void refreshStatus();
    void refreshMainButton();
    void refreshProcessing();
    void refreshFooter();
    void refreshRecentNotes();
    void watchJobStages();
    void mainButtonClicked();
    void setGlyph(const QString &glyph, const QColor &color);
    void showStatusText(const QString &text, const QColor &color);

    Models m_models;
    Actions m_actions;
    Clock &m_clock;
    Workspace &m_workspace;
    MainAction m_mainAction = MainAction::toggleRecording;

    QLabel *m_glyph = nullptr;
    QLabel *m_statusText = nullptr;
    QLabel *m_timer = nullptr;
    QLabel *m_warning = nullptr;
    QLabel *m_errorText = nullptr;
    QPushButton *m_mainButton = nullptr;
    QWidget *m_processing = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_processingLabel = nullptr;
    RecentNotesList *m_recentNotes = nullptr;
    QWidget *m_autoModeRow = nullptr;
    QCheckBox *m_autoModeSwitch = nullptr;
    QPushButton *m_settingsButton = nullptr;
    QPushButton *m_updateButton = nullptr;
    QPushButton *m_quitButton = nullptr;
};
