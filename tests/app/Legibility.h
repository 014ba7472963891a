#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

// Judges what a window's picture shows a person: whether each text stands out of the
// pixels around it, measured on the rendered pixels and not on the colours the code set.
namespace Legibility {

// WCAG AA for body text.
inline constexpr double textMinimum = 4.5;
// Glyphs that mark a state beside a text that names it: WCAG's 3:1 for graphics.
inline constexpr double markMinimum = 3.0;
// Marks the design dims to half on purpose (a note row's arrow, the idle status ring).
inline constexpr double faintMarkMinimum = 1.5;
// Drawn faint as decoration only (the unreached step dots): not held to a contrast.
inline constexpr double decorative = 1.0;

// The window's picture as it is painted once its pending layout has been done.
QImage picture(QWidget *window);

// WCAG contrast ratio of two opaque colours, 1 to 21.
double contrast(const QColor &a, const QColor &b);

struct Measure {
    QColor around; // the region's most common colour
    QColor ink;    // the strongest glyph pixel
    int inkPixels = 0;
    double ratio = 1; // what the glyph strokes reach against `around`
};
Measure measure(const QImage &shot, const QRect &region);

// Whether glyph pixels touch the top, bottom or trailing pixel line of `rect`: a text
// cut by the edge of its box rather than ended at a glyph. (A text starts at its box's
// leading edge.)
struct Edges {
    bool top = false, bottom = false, right = false;
    bool any() const { return top || bottom || right; }
};
Edges inkAtEdges(const QImage &shot, const QRect &rect);

struct Text {
    QString text;
    QRect region; // in the coordinates of the window's picture
    bool isEnabled = true;
};
// Every text a person sees in `window`: labels, button texts, switches, the text or
// placeholder of fields and the current choice of menus.
QList<Text> visibleTexts(const QWidget *window);

// The texts the design draws in the theme's red or dims on purpose, with what each is
// held to; a mark (one glyph that is no letter or digit) is held to `markMinimum`, any
// other text to `textMinimum`.
double minimumFor(const QString &text);

// Expects every enabled text of `window` to reach its minimum in `shot` (`minimums`
// may name more), and each of `required` to be among them. Whether a text is cut by the
// edge of its box is asked with inkAtEdges() where a test knows the box is tight.
void expectLegible(const QWidget *window, const QImage &shot, const QStringList &required,
                   const QHash<QString, double> &minimums = {});

} // namespace Legibility
