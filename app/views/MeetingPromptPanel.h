#pragma once

#include <QWidget>

#include <functional>

class QPropertyAnimation;

// A frameless window that floats above the others, shows on every desktop and never
// takes the keyboard focus; it fades in and out.
class MeetingPromptPanel final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int fadeInMs = 250;
    static constexpr int fadeOutMs = 150;
    static constexpr int topMargin = 28;

    explicit MeetingPromptPanel(QWidget *content);

    // Shows the panel at the top centre of the primary screen and fades it in.
    void present();
    // Fades out, then closes and deletes the panel and calls `onClosed`.
    void fadeOut(std::function<void()> onClosed);

    QPropertyAnimation *fade() const { return m_fade; }

  private:
    QPropertyAnimation *m_fade;
};
