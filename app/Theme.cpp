/*
 * Implements the theme's tokens: fixed colours, GeistMono faces that map nine weights onto four
 * font files, and one process-wide family. That family switches to the system monospace face when
 * any of the files fails to load. It also builds a complete palette for the Fusion style and
 * offers helpers for alpha compositing and per-widget text styling. loadFonts should run before
 * font() or fontFamily() is used, since both read the family it selects.
 */
#include "Theme.h"

#include "Log.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QStyleFactory>
#include <QWidget>

namespace Theme {
namespace {

const QString geistFamily = QStringLiteral("Geist Mono");

// A function-local static, so it starts as the GeistMono family on first use and loadFonts can
// overwrite it later.
QString &activeFamily() {
    static QString family = geistFamily;
    return family;
}

// Derived from the face name so the Qt weight always matches the file the face comes from, e.g.
// Semibold → "GeistMono-Bold" → QFont::Bold.
QFont::Weight qtWeight(Weight weight) {
    const QString face = faceName(weight);
    if (face.endsWith(QLatin1String("-Bold")))
        return QFont::Bold;
    if (face.endsWith(QLatin1String("-Medium")))
        return QFont::Medium;
    if (face.endsWith(QLatin1String("-Light")))
        return QFont::Light;
    return QFont::Normal;
}

} // namespace

QColor background() {
    return QColor::fromRgbF(0.094f, 0.078f, 0.063f);
}
QColor surface() {
    return QColor::fromRgbF(0.129f, 0.110f, 0.090f);
}
QColor textPrimary() {
    return QColor::fromRgbF(0.878f, 0.831f, 0.741f);
}
QColor textSecondary() {
    return QColor::fromRgbF(0.573f, 0.529f, 0.447f);
}
QColor red() {
    // Lighter than the design's (0.780, 0.322, 0.220), which reaches only 4.1:1 on the
    // background: recording and error texts are read, so they must reach 4.5:1 on it
    // and on raised surfaces, as must the dark text of the red buttons.
    return QColor::fromRgbF(0.850f, 0.410f, 0.300f);
}
QColor green() {
    return QColor::fromRgbF(0.467f, 0.643f, 0.408f);
}
QColor amber() {
    return QColor::fromRgbF(0.816f, 0.647f, 0.325f);
}
QColor border() {
    return QColor::fromRgbF(0.878f, 0.831f, 0.741f, 0.08f);
}

QColor systemRed() {
    return QColor(255, 59, 48);
}
QColor systemOrange() {
    return QColor(255, 149, 0);
}
QColor systemGreen() {
    return QColor(40, 205, 65);
}

// Collapses the nine weights onto the four files loadFonts loads: Semibold, Heavy and Black share
// Bold, and Thin and UltraLight share Light.
QString faceName(Weight weight) {
    switch (weight) {
    case Weight::Bold:
    case Weight::Semibold:
    case Weight::Heavy:
    case Weight::Black:
        return QStringLiteral("GeistMono-Bold");
    case Weight::Medium:
        return QStringLiteral("GeistMono-Medium");
    case Weight::Light:
    case Weight::Thin:
    case Weight::UltraLight:
        return QStringLiteral("GeistMono-Light");
    case Weight::Regular:
        break;
    }
    return QStringLiteral("GeistMono-Regular");
}

QFont font(qreal size, Weight weight) {
    QFont result(activeFamily());
    result.setStyleHint(QFont::Monospace);
    // The size is rounded to whole pixels, e.g. 10.6 becomes 11 and 10.4 becomes 10.
    result.setPixelSize(qRound(size));
    result.setWeight(qtWeight(weight));
    return result;
}

QString fontFamily() {
    return activeFamily();
}

bool loadFonts(const QString &directory) {
    const QDir dir(directory);
    bool complete = true;
    // Any face that fails to load switches the whole family to the system face, even when the
    // other three loaded.
    for (const Weight weight : {Weight::Regular, Weight::Medium, Weight::Bold, Weight::Light}) {
        const QString path = dir.filePath(faceName(weight) + QStringLiteral(".ttf"));
        if (QFontDatabase::addApplicationFont(path) < 0)
            complete = false;
    }
    if (complete) {
        activeFamily() = geistFamily;
        return true;
    }
    activeFamily() = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    Logger(QStringLiteral("Theme"))
        .error("GeistMono fonts missing in %s — using the system monospace face %{public}s",
               {directory, activeFamily()});
    return false;
}

QString defaultFontDirectory() {
    return QStringLiteral(TALLOWMERE_FONT_DIR);
}

QPalette palette() {
    using R = QPalette::ColorRole;
    // The disabled text is made opaque: textSecondary's red at 60% over the background gives
    // 0.6·0.573 + 0.4·0.094 ≈ 0.381.
    const QColor disabledText = blended(withOpacity(textSecondary(), 0.6));
    QPalette result;
    const std::pair<R, QColor> roles[] = {
        {R::Window, background()},
        {R::WindowText, textPrimary()},
        {R::Base, surface()},
        {R::AlternateBase, background()},
        {R::Text, textPrimary()},
        {R::Button, surface()},
        {R::ButtonText, textPrimary()},
        {R::BrightText, textPrimary()},
        {R::PlaceholderText, textSecondary()},
        {R::Highlight, amber()},
        {R::HighlightedText, background()},
        {R::ToolTipBase, surface()},
        {R::ToolTipText, textPrimary()},
        {R::Link, amber()},
        {R::LinkVisited, amber()},
        // The shades Fusion draws bevels, frames and the check mark with.
        {R::Light, blended(withOpacity(textPrimary(), 0.16))},
        {R::Midlight, blended(withOpacity(textPrimary(), 0.12))},
        {R::Mid, blended(withOpacity(textPrimary(), 0.2))},
        {R::Dark, blended(withOpacity(textPrimary(), 0.3))},
        {R::Shadow, QColor(0, 0, 0)},
    };
    for (const auto &[role, color] : roles)
        result.setColor(role, color);
    // Disabled text roles share one dimmed colour, so greyed-out controls still read as the
    // theme's colours and not the platform's.
    for (const R role : {R::WindowText, R::Text, R::ButtonText, R::HighlightedText})
        result.setColor(QPalette::Disabled, role, disabledText);
    result.setColor(QPalette::Disabled, R::Highlight, blended(withOpacity(amber(), 0.35)));
    result.setColor(QPalette::Disabled, R::Button, background());
    result.setColor(QPalette::Disabled, R::Base, background());
    return result;
}

void apply() {
    // Fusion draws controls from the palette alone, so the palette set next decides every
    // control's colours.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(palette());
}

QColor blended(const QColor &color, const QColor &under) {
    // Standard "over" compositing on each channel; the result is always fully opaque and the alpha
    // of `under` is ignored.
    const qreal alpha = color.alphaF();
    const auto mix = [alpha](qreal top, qreal bottom) {
        return top * alpha + bottom * (1 - alpha);
    };
    return QColor::fromRgbF(static_cast<float>(mix(color.redF(), under.redF())),
                            static_cast<float>(mix(color.greenF(), under.greenF())),
                            static_cast<float>(mix(color.blueF(), under.blueF())));
}

QColor withOpacity(QColor color, qreal opacity) {
    // Multiplies the existing alpha rather than replacing it, e.g. border() at alpha 0.08 with
    // opacity 0.5 ends at 0.04.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

void style(QWidget *widget, qreal size, Weight weight, const QColor &color) {
    widget->setFont(font(size, weight));
    setTextColour(widget, color);
}

void setTextColour(QWidget *widget, const QColor &color) {
    QPalette palette = widget->palette();
    // A label inside a button draws with the button's text role, so all three roles are set
    // together.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

QString cssColor(const QColor &color) {
    // Channels are 0–255 integers and alpha has three decimals, e.g. border() gives "rgba(224,
    // 212, 189, 0.080)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

} // namespace Theme
