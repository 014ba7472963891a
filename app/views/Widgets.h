#pragma once

#include "Theme.h"

#include <QMargins>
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
struct FilledContent {
    QString glyph;
    qreal glyphSize;
    QString text;
    qreal textSize; // medium weight
};
struct FilledLook {
    QMargins padding{0, 10, 0, 10};
    int glyphGap = 8;
};
// A filled, rounded button holding a glyph and a label in a centred row.
QPushButton *filledButton(const FilledContent &content, const QColor &fill, const QColor &ink,
                          const FilledLook &look = {}, QWidget *parent = nullptr);
// The platform's default push button with the theme's face.
QPushButton *defaultButton(const QString &text, qreal size, QWidget *parent = nullptr);
// A prominent bordered button tinted with `tint`.
QPushButton *prominentButton(const QString &text, qreal size, Theme::Weight weight,
                             const QColor &tint, QWidget *parent = nullptr);
// The theme's small switch with its label at 12 points in the primary colour.
QCheckBox *toggle(const QString &text, QWidget *parent = nullptr);
// A 1-point line in the border colour.
QFrame *divider(QWidget *parent = nullptr);
// Sets the glyph, the label and the fill of a filledButton.
void setFilledButton(QPushButton *button, const FilledContent &content, const QColor &fill);
// Removes every item of a layout and deletes its widgets.
void clear(QBoxLayout *layout);

} // namespace Widgets
