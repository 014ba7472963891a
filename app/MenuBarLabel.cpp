/*
 * Draws the tray label and emits changed() whenever it should be redrawn. The glyph is an SVG
 * resource recoloured in one ink chosen from the sampled panel colour, or outlined while no panel
 * colour is known. A dot to its right shows recording (red, pulsing) or processing (orange).
 * followPanel samples the screen behind the tray icon every panelCheckInterval and picks the ink
 * by relative luminance. The pulse is a looping animation whose values signal a change only after
 * moving by opacityStep, which keeps tray redraws few.
 */
#include "MenuBarLabel.h"

#include "Theme.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QVariantAnimation>

#include <cmath>
#include <map>

// Outside any namespace: the macro declares the resource's initialiser where it stands.
static void loadResources() {
    // The static initialiser runs the resource registration once per process, however many labels
    // are made.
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

const QColor darkInk(30, 30, 30);
const QColor lightInk(240, 240, 240);
// Of the outline drawn round the glyph where the panel is unknown.
constexpr qreal outlineWidth = 1.0;

double relativeLuminance(const QColor &color) {
    const auto channel = [](double value) {
        // The sRGB transfer to linear light, then the standard luminance weights; e.g. a channel
        // of 0.5 becomes about 0.214.
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

// The artwork's shape, filled with `ink`.
QImage glyph(const QColor &ink, qreal devicePixelRatio) {
    // Sized in device pixels but tagged with the ratio, so it paints as 16×16 logical pixels; e.g.
    // ratio 2 gives a 32×32 image.
    QImage image(QSize(MenuBarLabel::iconSize, MenuBarLabel::iconSize) * devicePixelRatio,
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QRectF box(0, 0, MenuBarLabel::iconSize, MenuBarLabel::iconSize);
    QSvgRenderer(QStringLiteral(":/MenuBarIcon.svg")).render(&painter, box);
    // A template image: only its shape counts, the colour is the menu bar's.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(box, ink);
    return image;
}

// The light glyph over copies of the dark one moved by up to the outline's width.
void drawOutlinedGlyph(QPainter &painter, qreal devicePixelRatio) {
    const QImage outline = glyph(darkInk, devicePixelRatio);
    // The outline's reach in device pixels; ratio 2 gives 2.
    const int reach = qRound(outlineWidth * devicePixelRatio);
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (dx * dx + dy * dy <= reach * reach + reach)
                painter.drawImage(QPointF(dx, dy) / devicePixelRatio, outline);
    // The light glyph goes on last, so only its rim of dark copies shows.
    painter.drawImage(QPointF(0, 0), glyph(lightInk, devicePixelRatio));
}

} // namespace

MenuBarLabel::MenuBarLabel(QObject *parent)
    : QObject(parent)
    , m_pulseAnimation(new QVariantAnimation(this)) {
    loadResources();
    // 0.3 → 1.0 → 0.3, each way 0.8 s with ease-in-out, for as long as it runs.
    m_pulseAnimation->setDuration(2 * pulseHalfPeriodMs);
    m_pulseAnimation->setStartValue(dimOpacity);
    m_pulseAnimation->setKeyValueAt(0.5, 1.0);
    m_pulseAnimation->setEndValue(dimOpacity);
    // -1 loops until stop() is called.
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
                // Compared with the last emitted value, not the last frame, so slow drift still
                // adds up to a redraw.
                if (std::abs(opacity - m_pulseOpacity) < opacityStep)
                    return;
                m_pulseOpacity = opacity;
                Q_EMIT changed();
            });
}

QColor MenuBarLabel::inkFor(const QColor &panel) {
    // The luminance at which black and white contrast equally with the panel.
    constexpr double equalContrast = 0.179;
    return relativeLuminance(panel) > equalContrast ? darkInk : lightInk;
}

std::optional<QColor> MenuBarLabel::panelColour(const QImage &place) {
    // Too small a picture gives no edge to sample, so the ink stays as it is.
    if (place.width() < 3 || place.height() < 3)
        return std::nullopt;
    // Counts each border pixel once: the first loop takes the top and bottom rows with their
    // corners, the second only the side pixels between them.
    std::map<QRgb, int> counts;
    for (int x = 0; x < place.width(); ++x) {
        ++counts[place.pixel(x, 0)];
        ++counts[place.pixel(x, place.height() - 1)];
    }
    for (int y = 1; y < place.height() - 1; ++y) {
        ++counts[place.pixel(0, y)];
        ++counts[place.pixel(place.width() - 1, y)];
    }
    // Ties go to the smallest colour value, since the map is ordered and max_element keeps the
    // first largest count.
    const auto most =
        std::max_element(counts.begin(), counts.end(),
                         [](const auto &a, const auto &b) { return a.second < b.second; });
    // QColor built from a QRgb ignores its alpha.
    return QColor(most->first);
}

void MenuBarLabel::followPanel(const QSystemTrayIcon &tray, Clock &clock) {
    m_tray = &tray;
    // Looks once right away, then on every panelCheckInterval.
    lookAtPanel();
    m_panelCheck = clock.repeating(panelCheckInterval, [this] { lookAtPanel(); });
}

void MenuBarLabel::lookAtPanel() {
    // Only a tray that embeds the icon tells where it is; elsewhere the look stays.
    const QRect place = m_tray ? m_tray->geometry() : QRect();
    // An empty geometry, or a place on no screen, leaves the ink unchanged.
    QScreen *screen = place.isEmpty() ? nullptr : QGuiApplication::screenAt(place.center());
    if (!screen)
        return;
    // grabWindow takes coordinates relative to the screen, so the global place is shifted by the
    // screen's origin.
    const QRect onScreen = place.translated(-screen->geometry().topLeft());
    const QImage picture =
        screen->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height())
            .toImage();
    if (const std::optional<QColor> panel = panelColour(picture))
        setPanelColour(*panel);
}

void MenuBarLabel::setPanelColour(const QColor &panel) {
    const QColor ink = inkFor(panel);
    // Only a change of ink emits, so a panel that changes shade but keeps the same ink causes no
    // redraw; the first known panel always emits, since m_ink starts empty.
    if (ink == m_ink)
        return;
    m_ink = ink;
    Q_EMIT changed();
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
    // Recording takes precedence when both flags are set.
    if (m_isRecording)
        return Theme::withOpacity(Theme::systemRed(), m_pulseOpacity);
    if (m_isProcessing)
        return Theme::systemOrange();
    return std::nullopt;
}

qreal MenuBarLabel::dotOpacity() const {
    const auto color = dotColor();
    // The alpha of whichever dot colour is shown.
    return color ? color->alphaF() : 0.0;
}

QImage MenuBarLabel::render(qreal devicePixelRatio) const {
    const auto dot = dotColor();
    // Widens only while a dot is shown: 16 + 4 + 6 = 26 logical pixels, else 16.
    const int width = dot ? iconSize + dotGap + dotSize : iconSize;
    QImage image(QSize(width, iconSize) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_ink)
        painter.drawImage(QPointF(0, 0), glyph(*m_ink, devicePixelRatio));
    else
        drawOutlinedGlyph(painter, devicePixelRatio);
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
    // Images at ratios 1 and 2 let the icon pick the sharper one for each display.
    for (const qreal ratio : {1.0, 2.0})
        result.addPixmap(QPixmap::fromImage(render(ratio)));
    return result;
}
