#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QWidget;

// The design tokens every window and panel draws with: a dark, warm, monospaced look.
namespace Theme {

enum class Weight { UltraLight, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };

QColor background();
QColor surface();
QColor textPrimary();
QColor textSecondary();
QColor red();
QColor green();
QColor amber();
QColor border();

// Colours the interface takes from the platform rather than from the theme.
QColor systemRed();
QColor systemOrange();
QColor systemGreen();

inline constexpr int spacingSmall = 8;
inline constexpr int spacingMedium = 12;
inline constexpr int spacingLarge = 16;
inline constexpr int cornerRadiusSmall = 6;
inline constexpr int cornerRadius = 10;
inline constexpr int menuWidth = 320;

// "GeistMono" plus the face suffix for a weight, e.g. "GeistMono-Bold".
QString faceName(Weight weight);
// The GeistMono face for `weight` at `size` points (one point is one pixel here).
QFont font(qreal size, Weight weight = Weight::Regular);
// The family the fonts above use: "Geist Mono", or the system monospace face when the
// GeistMono files could not be loaded.
QString fontFamily();

// Loads the four faces from `directory`; logs one line and falls back when they are
// missing. Returns whether GeistMono is in use.
bool loadFonts(const QString &directory);
// The directory the build put the fetched fonts in.
QString defaultFontDirectory();

// Every role of every colour group in the theme's colours, so that no widget falls back
// to the platform's (often black) text.
QPalette palette();
// Gives the whole application the palette, and the Fusion style, which draws every
// control from the palette alone.
void apply();

QColor withOpacity(QColor color, qreal opacity);
// `color` laid over `under`, as one opaque colour.
QColor blended(const QColor &color, const QColor &under = background());
// Sets the colour of a widget's text in every role a text may be drawn with: a label
// inside a button takes the button's text role.
void setTextColour(QWidget *widget, const QColor &color);
// Sets a widget's face and text colour.
void style(QWidget *widget, qreal size, Weight weight, const QColor &color);
QString cssColor(const QColor &color);

} // namespace Theme
