#include "MenuBarLabel.h"

#include "Theme.h"

#include <QEasingCurve>
#include <QPainter>
#include <QSvgRenderer>
#include <QVariantAnimation>

#include <cmath>

// Outside any namespace: the macro declares the resource's initialiser where it stands.
static void loadResources() {
    static const bool loaded = [] {
        Q_INIT_RESOURCE(MenuBarIcon);
        return true;
    }();
    Q_UNUSED(loaded);
}

namespace {

constexpr qreal dimOpacity = 0.3;
// The tray is redrawn only when the pulse has moved this far.
constexpr qreal opacityStep = 0.05;

} // namespace

MenuBarLabel::MenuBarLabel(QColor tint, QObject *parent)
    : QObject(parent)
    , m_tint(std::move(tint))
    , m_pulseAnimation(new QVariantAnimation(this)) {
    loadResources();
    // 0.3 → 1.0 → 0.3, each way 0.8 s with ease-in-out, for as long as it runs.
    m_pulseAnimation->setDuration(2 * pulseHalfPeriodMs);
    m_pulseAnimation->setStartValue(dimOpacity);
    m_pulseAnimation->setKeyValueAt(0.5, 1.0);
    m_pulseAnimation->setEndValue(dimOpacity);
    m_pulseAnimation->setLoopCount(-1);
    QEasingCurve curve;
    curve.setCustomType([](qreal progress) {
        // Ease in-out on each half of the cycle.
        const qreal half = progress < 0.5 ? progress * 2 : (progress - 0.5) * 2;
        const qreal eased = QEasingCurve(QEasingCurve::InOutSine).valueForProgress(half);
        return progress < 0.5 ? eased / 2 : 0.5 + eased / 2;
    });
    m_pulseAnimation->setEasingCurve(curve);
    connect(m_pulseAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) {
                const qreal opacity = value.toReal();
                if (std::abs(opacity - m_pulseOpacity) < opacityStep)
                    return;
                m_pulseOpacity = opacity;
                Q_EMIT changed();
            });
}

void MenuBarLabel::setRecording(bool isRecording) {
    if (m_isRecording == isRecording)
        return;
    m_isRecording = isRecording;
    update();
}

void MenuBarLabel::setProcessing(bool isProcessing) {
    if (m_isProcessing == isProcessing)
        return;
    m_isProcessing = isProcessing;
    update();
}

void MenuBarLabel::update() {
    // Every recording starts its pulse from the dim end.
    m_pulse = m_isRecording;
    m_pulseOpacity = dimOpacity;
    if (m_pulse)
        m_pulseAnimation->start();
    else
        m_pulseAnimation->stop();
    Q_EMIT changed();
}

std::optional<QColor> MenuBarLabel::dotColor() const {
    if (m_isRecording)
        return Theme::withOpacity(Theme::systemRed(), m_pulseOpacity);
    if (m_isProcessing)
        return Theme::systemOrange();
    return std::nullopt;
}

qreal MenuBarLabel::dotOpacity() const {
    const auto color = dotColor();
    return color ? color->alphaF() : 0.0;
}

QImage MenuBarLabel::render(qreal devicePixelRatio) const {
    const auto dot = dotColor();
    const int width = dot ? iconSize + dotGap + dotSize : iconSize;
    QImage image(QSize(width, iconSize) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);

    QImage glyph(QSize(iconSize, iconSize) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    glyph.setDevicePixelRatio(devicePixelRatio);
    glyph.fill(Qt::transparent);
    {
        QPainter painter(&glyph);
        QSvgRenderer(QStringLiteral(":/MenuBarIcon.svg"))
            .render(&painter, QRectF(0, 0, iconSize, iconSize));
        // A template image: only its shape counts, the colour is the menu bar's.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(0, 0, iconSize, iconSize), m_tint);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPointF(0, 0), glyph);
    if (dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*dot);
        painter.drawEllipse(
            QRectF(iconSize + dotGap, (iconSize - dotSize) / 2.0, dotSize, dotSize));
    }
    return image;
}

QIcon MenuBarLabel::icon() const {
    QIcon result;
    for (const qreal ratio : {1.0, 2.0})
        result.addPixmap(QPixmap::fromImage(render(ratio)));
    return result;
}
