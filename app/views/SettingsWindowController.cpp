/*
 * Builds and keeps a single settings window around a SettingsView, sized to the view's fixed width
 * and height and centred on the primary screen. show() brings a window that is still visible to
 * the front; otherwise it builds a new one, and assigning it to the unique_ptr deletes any closed
 * earlier window. The platform factory is given the new window before the view is built with what
 * it returns. Showing sets the Regular activation policy, and the window's closeEvent asks for the
 * Accessory policy later.
 */
#include "SettingsWindowController.h"

#include "ActivationPolicy.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Reports its own closing, like the window delegate of the other platforms.
class SettingsWindow final : public QWidget {
  public:
    explicit SettingsWindow(ActivationPolicy &activation)
        : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                               Qt::WindowStaysOnTopHint)
        , m_activation(activation) {}

  protected:
    // The policy change is deferred with setPolicyLater rather than made at once, and the base
    // closeEvent still runs so the close goes ahead.
    void closeEvent(QCloseEvent *event) override {
        m_activation.setPolicyLater(ActivationPolicy::Policy::Accessory);
        QWidget::closeEvent(event);
    }

  private:
    ActivationPolicy &m_activation;
};

// Puts the window's centre on the centre of the primary screen's available area; with no primary
// screen the window keeps its position.
void centre(QWidget *window) {
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

} // namespace

SettingsWindowController::SettingsWindowController(ActivationPolicy &activation,
                                                   PlatformFactory platform)
    : m_activation(activation)
    , m_platform(std::move(platform)) {}

SettingsWindowController::~SettingsWindowController() = default;

// Found by searching the window's children, so this is null before the first show.
SettingsView *SettingsWindowController::view() const {
    return m_window ? m_window->findChild<SettingsView *>() : nullptr;
}

void SettingsWindowController::show(AppSettings &settings) {
    if (m_window && m_window->isVisible()) {
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    auto window = std::make_unique<SettingsWindow>(m_activation);
    window->setWindowTitle(QStringLiteral("Tallowmere Settings"));
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsView(settings, m_platform(window.get())));
    window->setFixedSize(SettingsView::width, SettingsView::height);
    centre(window.get());
    m_window = std::move(window);

    m_activation.setPolicy(ActivationPolicy::Policy::Regular);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
