#pragma once

#include "SettingsView.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class ActivationPolicy;
class AppSettings;

// Owns at most one visible settings window. Showing it makes the application a regular
// one; closing it returns the application to the tray one turn later.
class SettingsWindowController final {
  public:
    using PlatformFactory = std::function<SettingsView::Platform(QWidget *window)>;

    SettingsWindowController(ActivationPolicy &activation, PlatformFactory platform);
    ~SettingsWindowController();

    void show(AppSettings &settings);
    QWidget *window() const { return m_window.get(); }
    SettingsView *view() const;

  private:
    ActivationPolicy &m_activation;
    PlatformFactory m_platform;
    std::unique_ptr<QWidget> m_window;
};
