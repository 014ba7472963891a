/*
 * Creates, shows and disposes of the onboarding window. showIfNeeded builds a top-level window
 * holding an OnboardingView, centres it, switches the activation policy to Regular and brings the
 * window forward. close(), whether called directly or through the view's completion callback,
 * tears the window down and schedules the policy back to Accessory.
 */
#include "OnboardingWindowController.h"

#include "ActivationPolicy.h"
#include "AppSettings.h"
#include "OnboardingView.h"
#include "PermissionManager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

OnboardingWindowController::OnboardingWindowController(ActivationPolicy &activation,
                                                       Platform platform)
    : m_activation(activation)
    , m_platform(std::move(platform)) {}

OnboardingWindowController::~OnboardingWindowController() = default;

// Null when no window exists; otherwise the OnboardingView found among the window's children.
OnboardingView *OnboardingWindowController::view() const {
    return m_window ? m_window->findChild<OnboardingView *>() : nullptr;
}

void OnboardingWindowController::showIfNeeded(AppSettings &settings) {
    // Only one window at a time: a call while one exists, shown or hidden, does nothing.
    if (settings.hasCompletedOnboarding() || m_window)
        return;
    // The window's own close button only hides it: onboarding is offered again next time.
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint |
                                                         Qt::WindowCloseButtonHint |
                                                         Qt::WindowStaysOnTopHint);
    window->setWindowTitle(QStringLiteral("Welcome to Tallowmere"));
    // The plain pointer lets the folder chooser use the window as its dialog parent after
    // ownership moves into m_window.
    QWidget *windowPointer = window.get();
    auto *view = new OnboardingView(
        settings, m_platform.makePermissions(),
        [this, windowPointer] { return m_platform.chooseFolder(windowPointer); },
        [this, &settings] {
            settings.setHasCompletedOnboarding(true);
            close();
        });
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window->setFixedSize(OnboardingView::width, OnboardingView::height);
    // Centres on the primary screen's available area; with no screen, the window keeps its default
    // position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    m_window = std::move(window);

    m_activation.setPolicy(ActivationPolicy::Policy::Regular);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void OnboardingWindowController::close() {
    if (m_window) {
        m_window->close();
        // May run inside one of the window's own button handlers.
        m_window.release()->deleteLater();
    }
    // Runs even when no window exists.
    m_activation.setPolicyLater(ActivationPolicy::Policy::Accessory);
}
