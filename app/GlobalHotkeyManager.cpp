/*
 * Detects Super-Shift plus the key in the R position through two routes and turns each match into
 * one deferred callback. The global key monitor reports presses from anywhere, but ignores them
 * while a visible window of this application has focus. There, an application-wide event filter
 * catches the press instead and consumes it. Both routes end in queueFiring, so the callback runs
 * on a later event-loop turn. registerCallback starts the routes, unregister stops them and drops
 * the callback, and a failed or limited global monitor is logged once per process.
 */
#include "GlobalHotkeyManager.h"

#include "Log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("Hotkey"));
    return instance;
}

void explainOnce(const QString &reason) {
    // Shared by every manager in the process, so only the first problem is ever logged.
    static bool explained = false;
    if (explained)
        return;
    explained = true;
    logger().error("Global hotkey works only inside Tallowmere: %{public}s", {reason});
}

// Raw events also arrive while one of our windows has the focus; those presses belong
// to the local monitor, so that one press fires once. A hidden window (a closed popup)
// may still be named the focus window where no window manager moves the focus on.
bool applicationHasFocus() {
    // Without a GUI application there is no focus window, so raw events always count.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QWindow *focused = QGuiApplication::focusWindow();
    return focused != nullptr && focused->isVisible();
}

} // namespace

GlobalHotkeyManager::GlobalHotkeyManager(std::unique_ptr<GlobalKeyMonitor> globalMonitor,
                                         QObject *parent)
    : QObject(parent)
    , m_globalMonitor(std::move(globalMonitor)) {}

GlobalHotkeyManager::~GlobalHotkeyManager() {
    unregister();
}

void GlobalHotkeyManager::registerCallback(std::function<void()> callback) {
    m_callback = std::move(callback);
    // The monitor is started only when not running, so a repeated call just swaps the callback.
    if (m_globalMonitor && !m_globalMonitorRunning) {
        const QPointer<GlobalHotkeyManager> self(this);
        const QString problem =
            m_globalMonitor->start([self](const GlobalKeyMonitor::KeyDown &key) {
                if (self && self->matches(key) && !applicationHasFocus())
                    self->queueFiring();
            });
        // An empty problem string means the monitor started; any other string is logged and leaves
        // it marked stopped, so the next registerCallback tries again.
        m_globalMonitorRunning = problem.isEmpty();
        if (!problem.isEmpty())
            explainOnce(problem);
        else if (QGuiApplication::platformName() == QLatin1String("wayland"))
            explainOnce(QStringLiteral("on Wayland only X11 applications are watched"));
    }
    // Installed on the application object, so the filter sees key presses for all of its windows.
    if (!m_localMonitorInstalled && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        m_localMonitorInstalled = true;
    }
}

void GlobalHotkeyManager::unregister() {
    // Stopped only if it was started, so a failed start is never followed by stop().
    if (m_globalMonitor && m_globalMonitorRunning)
        m_globalMonitor->stop();
    m_globalMonitorRunning = false;
    if (m_localMonitorInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    m_localMonitorInstalled = false;
    // Clearing the callback turns an already queued firing into a no-op.
    m_callback = {};
}

quint32 GlobalHotkeyManager::currentRPositionKeyCode() const {
    // Prefers the monitor's code for the key map in use; without a monitor the fixed code is used.
    return m_globalMonitor ? m_globalMonitor->rPositionKeyCode() : rPositionKeyCode;
}

bool GlobalHotkeyManager::matches(const GlobalKeyMonitor::KeyDown &keyDown) const {
    // Further modifiers are allowed; e.g. Super-Shift-Ctrl plus the key also matches.
    return keyDown.keyCode == currentRPositionKeyCode() && keyDown.superHeld && keyDown.shiftHeld;
}

bool GlobalHotkeyManager::matches(const QKeyEvent &event) const {
    const Qt::KeyboardModifiers required = Qt::MetaModifier | Qt::ShiftModifier;
    // The native scan code ties the match to the key's position, not its character, and only the
    // required modifier bits are masked, so extra ones still match.
    return event.nativeScanCode() == currentRPositionKeyCode() &&
           (event.modifiers() & required) == required;
}

bool GlobalHotkeyManager::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && matches(*static_cast<QKeyEvent *>(event))) {
        queueFiring();
        // Returning true consumes the press, so the focused widget never sees it.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void GlobalHotkeyManager::queueFiring() {
    // Deferred so the callback never runs inside the monitor's report or the event filter.
    QMetaObject::invokeMethod(this, &GlobalHotkeyManager::fire, Qt::QueuedConnection);
}

void GlobalHotkeyManager::fire() {
    if (m_callback)
        m_callback();
}
