/*
 * Judges legibility from a window's rendered pixels. visibleTexts() lists each shown widget text
 * with its box in window coordinates. measure() takes the box's most common colour as the
 * background, treats pixels that differ from it as ink, and reports the contrast a full stroke
 * pixel reaches. expectLegible() scales each box by the picture's device pixel ratio, measures it
 * and compares the result with minimumFor() or an override. inkAtEdges() uses the same background
 * and ink test along a box's edges.
 */
#include "Legibility.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace Legibility {
namespace {

// A pixel this close to the surrounding colour is not ink.
constexpr int inkTolerance = 8;
// Small text is mostly antialiased edge: its strongest pixels are where a stroke
// covers a whole pixel, and show the text's colour.
constexpr double strokeShare = 0.005;
// Pixels that may stand out of a text's box without being text.
constexpr size_t strayPixels = 1;
// With fewer ink pixels than this, measure() leaves `ratio` at its default of 1, so a lone speck
// is never reported as a contrast.
constexpr int minimumInkPixels = 3;
// The pixels around a text's box that belong to what surrounds it.
constexpr int aroundMargin = 2;

// sRGB linearisation of one channel in 0 to 1; for example, 0.5 becomes (0.555 / 1.055)^2.4 ≈
// 0.214.
double channel(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// Relative luminance with the Rec. 709 weights, so white gives 1 and black gives 0.
double luminance(const QColor &color) {
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

// Ink if any one channel differs by more than 8 from the background; alpha is not compared.
bool isInk(QRgb pixel, QRgb around) {
    return std::max({std::abs(qRed(pixel) - qRed(around)), std::abs(qGreen(pixel) - qGreen(around)),
                     std::abs(qBlue(pixel) - qBlue(around))}) > inkTolerance;
}

// Alpha is forced to opaque so that colours differing only in alpha count together. On a tie,
// max_element keeps the first entry, which is the smallest QRgb in map order. Callers pass a
// non-empty region.
QRgb mostCommon(const QImage &image, const QRect &region) {
    std::map<QRgb, int> counts;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto &a, const auto &b) { return a.second < b.second; })
        ->first;
}

// Where a label draws its text: the aligned box of one line, or the whole contents of a
// label that wraps or holds rich text.
QRect labelTextRect(const QLabel *label) {
    // A single line is sized by the font metrics and aligned as the label aligns it, then clipped
    // to the contents.
    const QRect contents = label->contentsRect();
    if (label->wordWrap() || label->textFormat() == Qt::RichText)
        return contents;
    const QSize size = label->fontMetrics().size(0, label->text());
    return QStyle::alignedRect(label->layoutDirection(), label->alignment(), size, contents)
        .intersected(contents);
}

QRect checkBoxTextRect(const QCheckBox *box) {
    // A switch that draws itself says where its label is.
    const QRect own = box->property("labelRect").toRect();
    // A widget that sets a valid "labelRect" property wins over the style's contents rectangle.
    if (own.isValid())
        return own;
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
}

QRect buttonTextRect(const QAbstractButton *button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
}

// The text a widget shows and where, in its own coordinates; empty when it shows none.
std::pair<QString, QRect> shownText(const QWidget *widget) {
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return {label->text(), labelTextRect(label)};
    if (const auto *box = qobject_cast<const QCheckBox *>(widget))
        return {box->text(), checkBoxTextRect(box)};
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return {button->text(), buttonTextRect(button)};
    // An empty field shows its placeholder; otherwise displayText() gives what is drawn, such as
    // masked characters. The box is inset by 4 px on each side.
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
        return {edit->text().isEmpty() ? edit->placeholderText() : edit->displayText(),
                edit->rect().adjusted(4, 4, -4, -4)};
    // On the right, a square as wide as the combo box is high is left out of the text box.
    if (const auto *menu = qobject_cast<const QComboBox *>(widget))
        return {menu->currentText(), menu->rect().adjusted(4, 4, -menu->height(), -4)};
    return {};
}

// Strips tags, decodes &amp; and collapses whitespace; for example, "<b>a</b>&amp;\n b" becomes
// "a& b".
QString plain(const QString &text) {
    QString result = text;
    result.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    return result.replace(QStringLiteral("&amp;"), QStringLiteral("&")).simplified();
}

} // namespace

// The design table comes first. For example, "→" gets 1.5, any other single non-letter UTF-16 unit
// gets 3.0, and "OK" gets 4.5.
double minimumFor(const QString &text) {
    static const QHash<QString, double> design = {
        {QStringLiteral("○"), decorative},
        {QStringLiteral("◌"), faintMarkMinimum},
        {QStringLiteral("→"), faintMarkMinimum},
    };
    if (design.contains(text))
        return design.value(text);
    const bool isMark = text.size() == 1 && !text.front().isLetterOrNumber();
    return isMark ? markMinimum : textMinimum;
}

QImage picture(QWidget *window) {
    // Pending events are handled first so layout and posted repaints are done before the grab.
    QCoreApplication::processEvents();
    return window->grab().toImage();
}

double contrast(const QColor &a, const QColor &b) {
    const double first = luminance(a);
    const double second = luminance(b);
    // WCAG ratio: white against black gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

Measure measure(const QImage &shot, const QRect &region) {
    // Clipping to the picture makes an off-picture region empty, and an empty region returns a
    // default Measure.
    const QRect area = region.intersected(shot.rect());
    Measure result;
    if (area.isEmpty())
        return result;
    const QRgb around = mostCommon(shot, area);
    result.around = QColor(around);
    std::vector<std::pair<double, QRgb>> ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = shot.pixel(x, y) | 0xff000000u;
            if (isInk(pixel, around))
                ink.emplace_back(contrast(QColor(pixel), result.around), pixel);
        }
    result.inkPixels = static_cast<int>(ink.size());
    if (result.inkPixels < minimumInkPixels)
        return result;
    // Sorted by contrast with the strongest first, so `ink` reports the strongest pixel.
    std::sort(ink.begin(), ink.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    result.ink = QColor(ink.front().second);
    // The index is max(1, 0.005 × (n − 1)), truncated, so at least the single strongest pixel is
    // skipped. For example, 201 ink pixels give index 1 and 1001 give index 5. The index always
    // stays below n.
    const auto stroke = std::max<size_t>(strayPixels, strokeShare * (ink.size() - 1));
    result.ratio = ink[stroke].first;
    return result;
}

// Only the top row, the bottom row and the right column are scanned; the leading edge is where
// text starts, so it is not checked.
Edges inkAtEdges(const QImage &shot, const QRect &rect) {
    const QRect area = rect.intersected(shot.rect());
    Edges edges;
    if (area.isEmpty())
        return edges;
    const QRgb around = mostCommon(shot, area);
    const auto inkOn = [&](QPoint from, QPoint step, int count) {
        for (int i = 0; i < count; ++i, from += step)
            if (isInk(shot.pixel(from) | 0xff000000u, around))
                return true;
        return false;
    };
    edges.top = inkOn(area.topLeft(), {1, 0}, area.width());
    edges.bottom = inkOn(area.bottomLeft(), {1, 0}, area.width());
    edges.right = inkOn(area.topRight(), {0, 1}, area.height());
    return edges;
}

// findChildren() searches the whole tree. A widget is skipped if it is hidden relative to
// `window`, if it belongs to another top-level window, or if its text box is not fully inside its
// visible region.
QList<Text> visibleTexts(const QWidget *window) {
    QList<Text> texts;
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(window) || widget->window() != window->window())
            continue;
        const auto [text, rect] = shownText(widget);
        // Scrolled out of sight, or cut by the edge of what holds it.
        if (plain(text).isEmpty() || rect.isEmpty() ||
            !widget->visibleRegion().boundingRect().contains(rect))
            continue;
        // The box is mapped into window coordinates and widened by 2 px on each side so the
        // background around the glyphs is counted; a 40x12 box becomes 44x16.
        const QRect inWindow(widget->mapTo(window, rect.topLeft()), rect.size());
        texts << Text{plain(text),
                      inWindow.adjusted(-aroundMargin, -aroundMargin, aroundMargin, aroundMargin),
                      widget->isEnabled()};
    }
    return texts;
}

void expectLegible(const QWidget *window, const QImage &shot, const QStringList &required,
                   const QHash<QString, double> &minimums) {
    // A picture grabbed at a higher pixel ratio is measured in its own pixels.
    const qreal ratio = shot.devicePixelRatio();
    QStringList seen;
    for (const Text &text : visibleTexts(window)) {
        seen << text.text;
        if (!text.isEnabled)
            continue; // a control that can't be used need not stand out
        // For example, at ratio 2, the region 10,10 44x16 becomes 20,20 88x32.
        const QRect region(text.region.topLeft() * ratio, text.region.size() * ratio);
        const Measure m = measure(shot, region);
        // An entry in `minimums` overrides minimumFor().
        const double minimum = minimums.value(text.text, minimumFor(text.text));
        EXPECT_GE(m.ratio, minimum)
            << '"' << text.text.toStdString() << "\": ink " << m.ink.name().toStdString() << " on "
            << m.around.name().toStdString() << " (" << m.inkPixels << " ink pixels) at "
            << region.x() << ',' << region.y() << ' ' << region.width() << 'x' << region.height();
    }
    // `seen` includes disabled texts, and texts are compared after plain().
    for (const QString &text : required)
        EXPECT_TRUE(seen.contains(text)) << "not on screen: \"" << text.toStdString() << '"';
}

} // namespace Legibility
