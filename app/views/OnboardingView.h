/*
 * Declares the onboarding widget with its fixed size and step count, and read access to its step,
 * permission manager, buttons and fields. The private step methods build the controls, and
 * refresh() keeps them in sync.
 */
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class PermissionManager;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The first-run walk: welcome, permissions, the OpenAI key with the user's name, and
// the notes folder.
class OnboardingView final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int width = 480;
    static constexpr int height = 400;
    // Must equal the number of pages the constructor adds; refresh and goForward treat stepCount -
    // 1 as the last page.
    static constexpr int stepCount = 4;

    OnboardingView(AppSettings &settings, std::unique_ptr<PermissionManager> permissions,
                   std::function<std::optional<QString>()> chooseFolder,
                   std::function<void()> onComplete, QWidget *parent = nullptr);
    ~OnboardingView() override;

    int step() const { return m_step; }
    PermissionManager &permissions() const { return *m_permissions; }

    QPushButton *forwardButton() const { return m_forward; }
    QPushButton *backButton() const { return m_back; }
    QLineEdit *keyField() const { return m_keyField; }
    QLineEdit *nameField() const { return m_nameField; }

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    QWidget *welcomeStep();
    QWidget *permissionsStep();
    QWidget *apiKeyStep();
    QWidget *saveLocationStep();
    QWidget *permissionRow(const QString &title, std::function<bool()> isGranted,
                           std::function<void()> grant);
    void storeKey();
    void goBack();
    void goForward();
    void chooseSaveLocation();
    void refresh();

    AppSettings &m_settings;
    std::unique_ptr<PermissionManager> m_permissions;
    std::function<std::optional<QString>()> m_chooseFolder;
    std::function<void()> m_onComplete;
    // Index of the shown page. goBack and goForward keep it between 0 and stepCount - 1.
    int m_step = 0;

    QList<QLabel *> m_dots;
    QStackedWidget *m_steps;
    QPushButton *m_back;
    QPushButton *m_forward;
    QLineEdit *m_keyField = nullptr;
    QLineEdit *m_nameField = nullptr;
    QLabel *m_path = nullptr;
    QLabel *m_folderProblem = nullptr;
    // One closure per permission row, each re-reading its grant state; refresh calls them all in
    // order.
    QList<std::function<void()>> m_permissionRefreshers;
};
