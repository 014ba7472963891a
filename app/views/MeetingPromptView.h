#pragma once

#include "MeetingEvent.h"

#include <QWidget>

#include <functional>

class QFont;
class QPushButton;

// The meeting prompt's card: title, how soon and how many attendees, "take notes" and
// "dismiss". The subtitle is fixed when the card is built.
class MeetingPromptView final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int width = 300;
    static constexpr int height = 110;
    static constexpr int padding = 16;
    static constexpr int columnGap = 12;

    MeetingPromptView(const MeetingEvent &meeting, const QDateTime &now,
                      std::function<void()> onAccept, std::function<void()> onDismiss,
                      QWidget *parent = nullptr);

    static QString subtitle(const MeetingEvent &meeting, const QDateTime &now);
    // `text` wrapped at words into at most `maxLines` lines of `width`, the last one
    // ended with an ellipsis at a whole glyph when the rest does not fit.
    static QString fittedLines(const QString &text, const QFont &font, int width, int maxLines);
    // The subtitle on one line where it fits, else broken after its middle dot.
    static QString subtitleLines(const QString &subtitle, const QFont &font, int width);

    QPushButton *acceptButton() const { return m_acceptButton; }
    QPushButton *dismissButton() const { return m_dismissButton; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QPushButton *m_acceptButton;
    QPushButton *m_dismissButton;
};
