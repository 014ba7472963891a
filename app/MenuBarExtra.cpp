/*
 * Shows the application either as a tray icon with a popup or, when no tray exists, as an ordinary
 * window. It keeps switching between the two as the tray comes and goes. install picks the
 * starting mode and starts a check every trayCheckInterval; the check acts only when tray
 * availability differs from m_isInTray. One content window serves both modes: its flags are
 * swapped, which hides it, before each show. Closing the ordinary window while no tray exists
 * calls onLastWayClosed.
 */
#include "MenuBarExtra.h"

#include "MenuBarLabel.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace {

const Qt::WindowFlags popupFlags = Qt::Popup | Qt::FramelessWindowHint;
const Qt::WindowFlags windowFlags =
    Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint;

QRect screenGeometry(const QPoint &at) {
    // Falls back to the primary screen when the point lies on none; with no screen at all an empty
    // rectangle results.
    const QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

MenuBarExtra::MenuBarExtra(MenuBarLabel &label, QWidget *content, Platform platform,
                           QObject *parent)
    : QObject(parent)
    , m_label(label)
    , m_platform(std::move(platform))
    , m_window(std::make_unique<QWidget>(nullptr, popupFlags)) {
    m_window->setWindowTitle(QStringLiteral("Tallowmere"));
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window takes the content's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
    // Lets eventFilter see the window's close events.
    m_window->installEventFilter(this);
}

MenuBarExtra::~MenuBarExtra() = default;

bool MenuBarExtra::isPopup() const {
    return m_window->windowFlags().testFlag(Qt::Popup);
}

void MenuBarExtra::install() {
    if (m_platform.isTrayAvailable())
        showTrayIcon();
    else
        openAsWindow();
    // Runs even when starting in the tray, so a tray that disappears later is noticed within about
    // two seconds.
    m_trayCheck = m_platform.clock.repeating(trayCheckInterval, [this] { checkTray(); });
}

void MenuBarExtra::showTrayIcon() {
    // The icon and its connections are made once; later calls only show it again.
    if (!m_trayIcon) {
        m_trayIcon = std::make_unique<QSystemTrayIcon>(m_label.icon());
        m_trayIcon->setToolTip(QStringLiteral("Tallowmere"));
        m_label.followPanel(*m_trayIcon, m_platform.clock);
        // Each change of the label redraws the tray icon.
        connect(&m_label, &MenuBarLabel::changed, m_trayIcon.get(),
                [this] { m_trayIcon->setIcon(m_label.icon()); });
        connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Only a click or double click toggles; other reasons, such as the context
                    // menu, are ignored.
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        togglePopup();
                });
    }
    m_trayIcon->show();
    m_isInTray = true;
}

void MenuBarExtra::checkTray() {
    const bool available = m_platform.isTrayAvailable();
    if (available == m_isInTray)
        return;
    if (available) {
        // The icon comes back; an open window stays until the user closes it.
        showTrayIcon();
        return;
    }
    // The icon is hidden rather than deleted, so it and its connections are reused when the tray
    // returns.
    m_isInTray = false;
    if (m_trayIcon)
        m_trayIcon->hide();
    openAsWindow();
}

void MenuBarExtra::setWindowKind(Qt::WindowFlags flags) {
    // setWindowFlags hides the widget; the early return keeps a shown window that already has the
    // right kind from being hidden.
    if (m_window->windowFlags() == flags)
        return;
    m_window->hide();
    m_window->setWindowFlags(flags);
}

void MenuBarExtra::togglePopup() {
    // A visible normal window is turned into the popup rather than closed.
    if (m_window->isVisible() && isPopup())
        closePopup();
    else
        openPopup();
}

void MenuBarExtra::openPopup() {
    setWindowKind(popupFlags);
    m_window->adjustSize();
    const QRect icon = m_trayIcon ? m_trayIcon->geometry() : QRect();
    // When the tray gives no usable geometry, the popup is placed at the mouse pointer.
    const QRect anchor =
        icon.isValid() && !icon.isEmpty() ? icon : QRect(QCursor::pos(), QSize(1, 1));
    m_window->move(popupPosition(anchor, m_window->size(), screenGeometry(anchor.center())));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void MenuBarExtra::openAsWindow() {
    setWindowKind(windowFlags);
    m_window->adjustSize();
    // Only a hidden window is centred; a visible one stays where it is.
    if (!m_window->isVisible()) {
        const QRect screen = screenGeometry(QPoint());
        m_window->move(screen.center() - m_window->rect().center());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void MenuBarExtra::closePopup() {
    if (isPopup())
        m_window->hide();
}

QPoint MenuBarExtra::popupPosition(const QRect &icon, const QSize &popup, const QRect &screen) {
    const int leftmost = screen.left();
    // The max keeps the range valid when the popup is wider than the screen, putting it at the
    // left edge; e.g. screen 0–1919, popup 300, icon centre 1900: 1750 is clamped to 1620.
    const int rightmost = std::max(leftmost, screen.right() + 1 - popup.width());
    const int x = std::clamp(icon.center().x() - popup.width() / 2, leftmost, rightmost);
    const int below = icon.bottom() + 1 + popupGap;
    // QRect's bottom is inclusive, hence the +1; e.g. icon bottom 23 and gap 4 give 28, and a
    // 400-high popup fits on a 1080-high screen since 428 ≤ 1080.
    if (below + popup.height() <= screen.bottom() + 1)
        return {x, below};
    // Otherwise above the icon, but never above the screen's top.
    return {x, std::max(screen.top(), icon.top() - popupGap - popup.height())};
}

bool MenuBarExtra::eventFilter(QObject *watched, QEvent *event) {
    // The event is passed on unchanged, so the window still closes; closing a popup, or any close
    // while in the tray, does not reach onLastWayClosed.
    if (watched == m_window.get() && event->type() == QEvent::Close && !isPopup() && !m_isInTray) {
        // With no tray the window is the only way back in: closing it ends the application.
        m_platform.onLastWayClosed();
    }
    return QObject::eventFilter(watched, event);
}
