/*
 * A frameless, always-on-top tool window that wraps one content widget at that widget's size.
 * present() places it and fades it in, and fadeOut() fades it out, both through one shared opacity
 * animation. fadeOut() closes the window at the end, and it deletes itself on close, so anyone
 * holding it needs a QPointer.
 */
#include "MeetingPromptPanel.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

MeetingPromptPanel::MeetingPromptPanel(QWidget *content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint)
    , m_fade(new QPropertyAnimation(this, "windowOpacity", this)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    setFixedSize(content->size());
}

void MeetingPromptPanel::present() {
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect frame = screen->geometry();
        // For a 300-wide panel on a screen spanning x 0 to 1919, the centre is 959; plus 1 and
        // minus 150 puts the left edge at 810.
        move(frame.center().x() + 1 - width() / 2, frame.top() + topMargin);
    }
    // Opacity is zero before show(), so the window never appears at full strength for a frame.
    setWindowOpacity(0);
    show();
    m_fade->stop();
    m_fade->setDuration(fadeInMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->start();
}

void MeetingPromptPanel::fadeOut(std::function<void()> onClosed) {
    m_fade->stop();
    // Drops the finished handler of an earlier fadeOut, so only the latest onClosed runs.
    m_fade->disconnect(this);
    m_fade->setDuration(fadeOutMs);
    // Starts from the current opacity, so a fade-out that interrupts a fade-in at 0.4 goes from
    // 0.4 to 0 instead of jumping.
    m_fade->setStartValue(windowOpacity());
    m_fade->setEndValue(0.0);
    connect(m_fade, &QPropertyAnimation::finished, this, [this, onClosed = std::move(onClosed)] {
        close();
        if (onClosed)
            onClosed();
    });
    m_fade->start();
}
