#pragma once

#include "Theme.h"

#include <QPushButton>
#include <QString>

class QBoxLayout;
class QCheckBox;
class QFrame;
class QLabel;

// The few kinds of widget every view builds, drawn with the theme's tokens.
namespace Widgets {

QLabel *label(const QString &text, qreal size, Theme::Weight weight, const QColor &color,
              QWidget *parent = nullptr);
// A button without platform chrome: only its text, which is the click target.
QPushButton *plainButton(const QString &text, qreal size, Theme::Weight weight, const QColor &color,
                         QWidget *parent = nullptr);
// A filled, rounded button holding a glyph and a label 8 points apart.
QPushButton *filledButton(const QString &glyph, qreal glyphSize, const QString &text,
                          qreal textSize, const QColor &fill, const QColor &ink,
                          QWidget *parent = nullptr);
// The platform's default push button with the theme's face.
QPushButton *defaultButton(const QString &text, qreal size, QWidget *parent = nullptr);
// A prominent bordered button tinted with `tint`.
QPushButton *prominentButton(const QString &text, qreal size, Theme::Weight weight,
                             const QColor &tint, QWidget *parent = nullptr);
// A small switch with its label at 12 points in the primary colour.
QCheckBox *toggle(const QString &text, QWidget *parent = nullptr);
// A 1-point line in the border colour.
QFrame *divider(QWidget *parent = nullptr);
// Sets the glyph and label texts of a filledButton.
void setFilledButton(QPushButton *button, const QString &glyph, qreal glyphSize,
                     const QString &text, const QColor &fill);
// Removes every item of a layout and deletes its widgets.
void clear(QBoxLayout *layout);

} // namespace Widgets
