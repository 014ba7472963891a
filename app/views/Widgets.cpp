#include "Widgets.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

namespace Widgets {
namespace {

QString plainStyle(const QColor &color) {
    return QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; "
                          "color: %1; text-align: left; }")
        .arg(Theme::cssColor(color));
}

QString filledStyle(const QColor &fill) {
    return QStringLiteral("QPushButton { border: none; border-radius: %1px; background: %2; "
                          "padding: 10px 0; }")
        .arg(Theme::cornerRadiusSmall)
        .arg(Theme::cssColor(fill));
}

} // namespace

QLabel *label(const QString &text, qreal size, Theme::Weight weight, const QColor &color,
              QWidget *parent) {
    auto *result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    Theme::style(result, size, weight, color);
    return result;
}

QPushButton *plainButton(const QString &text, qreal size, Theme::Weight weight, const QColor &color,
                         QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::font(size, weight));
    button->setStyleSheet(plainStyle(color));
    return button;
}

QPushButton *filledButton(const QString &glyph, qreal glyphSize, const QString &text,
                          qreal textSize, const QColor &fill, const QColor &ink, QWidget *parent) {
    auto *button = new QPushButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(8);
    row->addStretch();
    auto *glyphLabel = label(glyph, glyphSize, Theme::Weight::Regular, ink);
    glyphLabel->setObjectName(QStringLiteral("glyph"));
    auto *textLabel = label(text, textSize, Theme::Weight::Medium, ink);
    textLabel->setObjectName(QStringLiteral("text"));
    for (QLabel *part : {glyphLabel, textLabel}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(part, 0, Qt::AlignVCenter);
    }
    row->addStretch();
    button->setMinimumHeight(row->sizeHint().height());
    button->setStyleSheet(filledStyle(fill));
    return button;
}

void setFilledButton(QPushButton *button, const QString &glyph, qreal glyphSize,
                     const QString &text, const QColor &fill) {
    auto *glyphLabel = button->findChild<QLabel *>(QStringLiteral("glyph"));
    glyphLabel->setText(glyph);
    glyphLabel->setFont(Theme::font(glyphSize));
    button->findChild<QLabel *>(QStringLiteral("text"))->setText(text);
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
    button->setFont(Theme::font(size, weight));
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: %1px; background: %2; color: "
                       "white; padding: 5px 12px; } QPushButton:disabled { background: %3; color: "
                       "%4; }")
            .arg(Theme::cornerRadiusSmall)
            .arg(Theme::cssColor(tint), Theme::cssColor(Theme::withOpacity(tint, 0.35)),
                 Theme::cssColor(Theme::withOpacity(Qt::white, 0.5))));
    return button;
}

QCheckBox *toggle(const QString &text, QWidget *parent) {
    auto *box = new QCheckBox(text, parent);
    box->setFont(Theme::font(12));
    box->setStyleSheet(QStringLiteral("QCheckBox { color: %1; } QCheckBox:disabled { color: %2; }")
                           .arg(Theme::cssColor(Theme::textPrimary()),
                                Theme::cssColor(Theme::withOpacity(Theme::textPrimary(), 0.4))));
    return box;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::cssColor(Theme::border())));
    return line;
}

void clear(QBoxLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace Widgets
