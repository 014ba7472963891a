/*
 * Factory functions that create the labels, buttons, switches and dividers the views use, applying
 * the theme's fonts, colours and stylesheets to each. A filled button is a text-less button
 * holding a row layout with two child labels named "glyph" and "text"; setFilledButton finds those
 * labels by name to change them, so it only works on buttons made by filledButton. Each function
 * returns a new widget under the given parent, or unparented when none is given.
 */
#include "Widgets.h"

#include "Switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

namespace {

// What a palette can't say of a button without chrome: no frame, no fill, no padding.
const QString plainStyle = QStringLiteral(
    "QPushButton { border: none; background: transparent; padding: 0; text-align: left; }");

// Borderless rounded style with the theme's small corner radius and the fill as CSS; padding stays
// zero because the inner row layout's margins provide it.
QString filledStyle(const QColor &fill) {
    return QStringLiteral("QPushButton { border: none; border-radius: %1px; background: %2; "
                          "padding: 0; }")
        .arg(Theme::cornerRadiusSmall)
        .arg(Theme::cssColor(fill));
}

} // namespace

namespace Widgets {

QLabel *label(const QString &text, qreal size, Theme::Weight weight, const QColor &color,
              QWidget *parent) {
    auto *result = new QLabel(text, parent);
    // Plain text so a string with markup is shown as written rather than rendered.
    result->setTextFormat(Qt::PlainText);
    Theme::style(result, size, weight, color);
    return result;
}

QPushButton *plainButton(const QString &text, qreal size, Theme::Weight weight, const QColor &color,
                         QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    Theme::style(button, size, weight, color);
    button->setStyleSheet(plainStyle);
    return button;
}

QPushButton *filledButton(const FilledContent &content, const QColor &fill, const QColor &ink,
                          const FilledLook &look, QWidget *parent) {
    auto *button = new QPushButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(look.padding);
    row->setSpacing(look.glyphGap);
    row->addStretch();
    // Created without a parent; adding them to the row layout makes them children of the button.
    auto *glyphLabel = label(content.glyph, content.glyphSize, Theme::Weight::Regular, ink);
    glyphLabel->setObjectName(QStringLiteral("glyph"));
    auto *textLabel = label(content.text, content.textSize, Theme::Weight::Medium, ink);
    textLabel->setObjectName(QStringLiteral("text"));
    // The labels ignore the mouse so presses reach the button below, which keeps its hover, press
    // and click behaviour.
    for (QLabel *part : {glyphLabel, textLabel}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(part, 0, Qt::AlignVCenter);
    }
    row->addStretch();
    // The button has no text of its own, so its own size hint leaves out the labels; the row's
    // hint sets a minimum that fits glyph, gap, text and padding.
    button->setMinimumSize(row->sizeHint());
    button->setStyleSheet(filledStyle(fill));
    return button;
}

// Precondition: the button came from filledButton, since only those buttons have children named
// "glyph" and "text".
void setFilledButton(QPushButton *button, const FilledContent &content, const QColor &fill) {
    auto *glyphLabel = button->findChild<QLabel *>(QStringLiteral("glyph"));
    glyphLabel->setText(content.glyph);
    // Fonts are set again because the sizes may change; the text keeps the medium weight it was
    // created with.
    glyphLabel->setFont(Theme::font(content.glyphSize));
    auto *textLabel = button->findChild<QLabel *>(QStringLiteral("text"));
    textLabel->setText(content.text);
    textLabel->setFont(Theme::font(content.textSize, Theme::Weight::Medium));
    button->setStyleSheet(filledStyle(fill));
}

QPushButton *defaultButton(const QString &text, qreal size, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setFont(Theme::font(size));
    return button;
}

QPushButton *prominentButton(const QString &text, qreal size, Theme::Weight weight,
                             const QColor &tint, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    // Filled buttons carry their text in the background colour, which stands out of the
    // tint where white does not.
    Theme::style(button, size, weight, Theme::background());
    // Disabled text mixes the half-opaque background colour with the tint, to go with the faded
    // disabled fill below.
    QPalette palette = button->palette();
    palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                     Theme::blended(Theme::withOpacity(Theme::background(), 0.5), tint));
    button->setPalette(palette);
    // Enabled fill is the tint and disabled fill is the tint at 35% opacity; the two-string arg
    // fills %2 and %3 in one pass.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: %1px; background: %2; "
                       "padding: 5px 12px; } QPushButton:disabled { background: %3; }")
            .arg(Theme::cornerRadiusSmall)
            .arg(Theme::cssColor(tint), Theme::cssColor(Theme::withOpacity(tint, 0.35))));
    return button;
}

QCheckBox *toggle(const QString &text, QWidget *parent) {
    auto *box = new Switch(text, parent);
    box->setFont(Theme::font(12));
    return box;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    // One pixel tall; autoFillBackground paints the Window role, which is set to the border
    // colour.
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Theme::border());
    line->setPalette(palette);
    return line;
}

// takeAt(0) keeps removing the first item until the layout is empty and it returns null; a stretch
// or spacer has no widget, and deleting that null pointer does nothing.
void clear(QBoxLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace Widgets
