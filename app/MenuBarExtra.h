#pragma once

#include "Clock.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>

class MenuBarLabel;
class QSystemTrayIcon;
class QWidget;

// The application's place in the desktop's tray: the label as the tray icon, and the
// menu window that a click drops below it as a frameless popup. Without a tray (none at
// start, or one that went away) the menu window is a normal window instead.
class MenuBarExtra final : public QObject {
    Q_OBJECT

  public:
    static constexpr std::chrono::seconds trayCheckInterval{2};
    static constexpr int popupGap = 4;

    struct Platform {
        Clock &clock;
        std::function<bool()> isTrayAvailable;
        // The normal window was closed while there is no tray to come back through.
        std::function<void()> onLastWayClosed;
    };

    // Takes `content` into its window.
    MenuBarExtra(MenuBarLabel &label, QWidget *content, Platform platform,
                 QObject *parent = nullptr);
    ~MenuBarExtra() override;

    void install();
    bool isInTray() const { return m_isInTray; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon.get(); }
    QWidget *window() const { return m_window.get(); }
    bool isPopup() const;

    void togglePopup();
    void openPopup();
    void openAsWindow();
    // Hides the popup; a normal window stays.
    void closePopup();

    // Below the icon, centred on it and kept on the screen; above it when the tray is at
    // the bottom edge.
    static QPoint popupPosition(const QRect &icon, const QSize &popup, const QRect &screen);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void showTrayIcon();
    void checkTray();
    void setWindowKind(Qt::WindowFlags flags);

    MenuBarLabel &m_label;
    Platform m_platform;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    TimerHandle m_trayCheck;
    bool m_isInTray = false;
};
