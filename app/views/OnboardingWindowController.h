/*
 * Owns the first-run window and the platform hooks needed to build one.
 */
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ActivationPolicy;
class AppSettings;
class OnboardingView;
class PermissionManager;

// Shows the first-run window while onboarding is not complete.
class OnboardingWindowController final {
  public:
    // Platform hooks: a factory that gives each new view its permission manager, and a folder
    // chooser that gets the window as parent.
    struct Platform {
        std::function<std::unique_ptr<PermissionManager>()> makePermissions;
        std::function<std::optional<QString>(QWidget *window)> chooseFolder;
    };

    OnboardingWindowController(ActivationPolicy &activation, Platform platform);
    ~OnboardingWindowController();

    void showIfNeeded(AppSettings &settings);
    void close();

    QWidget *window() const { return m_window.get(); }
    OnboardingView *view() const;

  private:
    ActivationPolicy &m_activation;
    Platform m_platform;
    std::unique_ptr<QWidget> m_window;
};
