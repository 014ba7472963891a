#include "Theme.h"

#include "Log.h"

#include <QDir>
#include <QFontDatabase>
#include <QLabel>

namespace Theme {
namespace {

const QString geistFamily = QStringLiteral("Geist Mono");

QString &activeFamily() {
    static QString family = geistFamily;
    return family;
}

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
    return QColor::fromRgbF(0.780f, 0.322f, 0.220f);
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

QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

void style(QLabel *label, qreal size, Weight weight, const QColor &color) {
    label->setFont(font(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

QString cssColor(const QColor &color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

} // namespace Theme
