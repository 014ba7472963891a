#pragma once

#include "MeetingEvent.h"

#include <QWidget>

#include <functional>

class QPushButton;

// The meeting prompt's card: title, how soon and how many attendees, "take notes" and
// "dismiss". The subtitle is fixed when the card is built.
class MeetingPromptView final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int width = 300;
    static constexpr int height = 110;

    MeetingPromptView(const MeetingEvent &meeting, const QDateTime &now,
                      std::function<void()> onAccept, std::function<void()> onDismiss,
                      QWidget *parent = nullptr);

    static QString subtitle(const MeetingEvent &meeting, const QDateTime &now);

    QPushButton *acceptButton() const { return m_acceptButton; }
    QPushButton *dismissButton() const { return m_dismissButton; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QPushButton *m_acceptButton;
    QPushButton *m_dismissButton;
};
