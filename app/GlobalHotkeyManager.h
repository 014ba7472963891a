#pragma once

#include "GlobalKeyMonitor.h"

#include <QObject>

#include <functional>
#include <memory>

class QKeyEvent;

// The one fixed shortcut, Super-Shift-R (the key in the R position, whatever it types,
// with any further modifiers), from any application. In this application's own windows
// the key press is consumed.
class GlobalHotkeyManager final : public QObject {
    Q_OBJECT

  public:
    // The X11 key code of the R position (evdev KEY_R + 8) on the usual keyboard map;
    // the monitor reports the one of the map in use.
    static constexpr quint32 rPositionKeyCode = GlobalKeyMonitor::evdevRPositionKeyCode;

    explicit GlobalHotkeyManager(
        std::unique_ptr<GlobalKeyMonitor> globalMonitor = makeGlobalKeyMonitor(),
        QObject *parent = nullptr);
    ~GlobalHotkeyManager() override;

    // Stores the callback and starts both monitors. Each matching press calls it once,
    // one main-loop turn later.
    void registerCallback(std::function<void()> callback);
    void unregister();
    bool isRegistered() const { return m_localMonitorInstalled; }

    bool matches(const GlobalKeyMonitor::KeyDown &keyDown) const;
    bool matches(const QKeyEvent &event) const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    quint32 currentRPositionKeyCode() const;
    void queueFiring();
    void fire();

    std::unique_ptr<GlobalKeyMonitor> m_globalMonitor;
    bool m_globalMonitorRunning = false;
    bool m_localMonitorInstalled = false;
    std::function<void()> m_callback;
};
