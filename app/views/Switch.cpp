/*
 * Paints a QCheckBox as its label on the left and a rounded track at the right edge, with a knob
 * that sits at the track's right end when checked and its left end otherwise. Size hints add the
 * label's text size, the gap and the track. Clicks anywhere in the widget toggle it. Colours come
 * from the palette's Active group when enabled and its Disabled group otherwise.
 */
#include "Switch.h"

#include "Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// Pixels between the track's inner edge and the knob on every side.
constexpr int knobInset = 2;

} // namespace

Switch::Switch(const QString &text, QWidget *parent)
    : QCheckBox(text, parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const {
    // Example: a 60x14 label gives width 60+8+26=94 and height max(14,15)=15; an empty label gives
    // an invalid QSize of height -1, so the size is 26x15.
    const QSize label = text().isEmpty() ? QSize() : fontMetrics().size(0, text());
    const int width = label.isEmpty() ? trackWidth : label.width() + labelGap + trackWidth;
    return {width, std::max(label.height(), trackHeight)};
}

// Minimum equals the preferred size, so a layout never squeezes the label into the track.
QSize Switch::minimumSizeHint() const {
    return sizeHint();
}

QRect Switch::trackRect() const {
    // The track is pinned to the right edge and centred vertically; extra width from the layout
    // ends up between label and track.
    return {width() - trackWidth, (height() - trackHeight) / 2, trackWidth, trackHeight};
}

QRect Switch::labelRect() const {
    if (text().isEmpty())
        return {};
    const QSize label = fontMetrics().size(0, text());
    return {0, (height() - label.height()) / 2, label.width(), label.height()};
}

// The label, the gap and the track all accept clicks.
bool Switch::hitButton(const QPoint &pos) const {
    return rect().contains(pos);
}

void Switch::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    if (!text().isEmpty()) {
        painter.setPen(palette().color(group, QPalette::WindowText));
        painter.drawText(labelRect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    // Half-pixel inset keeps the 1-pixel pen inside the track rect instead of half outside it.
    const QRectF track = QRectF(trackRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    painter.setPen(QPen(palette().color(group, QPalette::Mid), 1));
    painter.setBrush(isChecked() ? palette().color(group, QPalette::Highlight)
                                 : palette().color(group, QPalette::Base));
    painter.drawRoundedRect(track, radius, radius);

    // Example: the 15-pixel track is 14 high after the inset, so the knob's diameter is 14-2*2=10.
    const qreal knob = track.height() - 2 * knobInset;
    const qreal x = isChecked() ? track.right() - knobInset - knob : track.left() + knobInset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(group, QPalette::ButtonText));
    painter.drawEllipse(QRectF(x, track.top() + knobInset, knob, knob));
}
