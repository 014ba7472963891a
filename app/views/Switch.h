#pragma once

#include <QCheckBox>

// The theme's small switch: its label on the left and, at the right edge, a pill track
// that fills with the accent and moves its knob across when on.
class Switch final : public QCheckBox {
    Q_OBJECT
    // Where the label is drawn, for whoever checks what is on screen.
    Q_PROPERTY(QRect labelRect READ labelRect)

  public:
    static constexpr int trackWidth = 26;
    static constexpr int trackHeight = 15;
    static constexpr int labelGap = 8;

    explicit Switch(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QRect labelRect() const;

  protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

  private:
    QRect trackRect() const;
};
