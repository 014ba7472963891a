/*
 * Builds the fixed 300 by 110 meeting card. A text column holds the lowercased title and a
 * subtitle with the timing and attendee count, and a button column is wired straight to the given
 * callbacks. The texts get whatever width the buttons leave. fittedLines() and subtitleLines()
 * break and elide the strings to that width before they are set, so the labels receive ready-made
 * lines. paintEvent() draws the rounded card, and the translucent background leaves everything
 * outside it transparent.
 */
#include "MeetingPromptView.h"

#include "Theme.h"
#include "Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

MeetingPromptView::MeetingPromptView(const MeetingEvent &meeting, const QDateTime &now,
                                     std::function<void()> onAccept,
                                     std::function<void()> onDismiss, QWidget *parent)
    : QWidget(parent) {
    setFixedSize(width, height);
    setAttribute(Qt::WA_TranslucentBackground);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(columnGap);

    auto *actions = new QVBoxLayout;
    actions->setSpacing(8);
    m_acceptButton =
        Widgets::filledButton({QStringLiteral("●"), 8, QStringLiteral("take notes"), 12},
                              Theme::amber(), Theme::background(), {QMargins(12, 8, 12, 8), 6});
    m_dismissButton = Widgets::plainButton(QStringLiteral("dismiss"), 10, Theme::Weight::Regular,
                                           Theme::textSecondary());
    actions->addStretch();
    actions->addWidget(m_acceptButton, 0, Qt::AlignHCenter);
    actions->addWidget(m_dismissButton, 0, Qt::AlignHCenter);
    actions->addStretch();

    // What the buttons leave of the card is all the texts get: each fits, or ends in an
    // ellipsis, rather than being cut by the card's edge.
    const int textWidth =
        width - 2 * padding - columnGap -
        std::max(m_acceptButton->minimumSize().width(), m_dismissButton->sizeHint().width());
    // For example, with the wider button at 90 px the texts get 300 − 32 − 12 − 90 = 166 px.
    auto *text = new QVBoxLayout;
    text->setSpacing(4);
    auto *title = Widgets::label({}, 13, Theme::Weight::Medium, Theme::textPrimary());
    title->setObjectName(QStringLiteral("title"));
    title->setText(fittedLines(meeting.title.toLower(), title->font(), textWidth, 2));
    auto *sub = Widgets::label({}, 11, Theme::Weight::Regular, Theme::textSecondary());
    sub->setObjectName(QStringLiteral("subtitle"));
    sub->setText(subtitleLines(subtitle(meeting, now), sub->font(), textWidth));
    text->addStretch();
    text->addWidget(title);
    text->addWidget(sub);
    text->addStretch();
    row->addLayout(text, 1);
    row->addLayout(actions);

    // The card is the connection context, so neither callback can fire after the card is
    // destroyed.
    connect(m_acceptButton, &QPushButton::clicked, this, std::move(onAccept));
    connect(m_dismissButton, &QPushButton::clicked, this, std::move(onDismiss));
}

QString MeetingPromptView::fittedLines(const QString &text, const QFont &font, int width,
                                       int maxLines) {
    const QFontMetrics metrics(font);
    // The layout only finds the break points. The returned strings are slices of text taken at
    // each line's start and length.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // For maxLines 2 and a title that would wrap to three lines, the first line is kept as
        // wrapped, and the second takes everything from its own start, elided to width.
        if (lines.size() == maxLines - 1) {
            // The last line takes the rest, ended at a whole glyph.
            lines << metrics.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight,
                                        width);
            break;
        }
        // Trimmed so the space at a wrap point neither leads nor trails a line.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

QString MeetingPromptView::subtitleLines(const QString &subtitle, const QFont &font, int width) {
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(subtitle) <= width)
        return subtitle;
    // Timing above, attendees below, each whole where it fits.
    const QString separator = QStringLiteral(" · ");
    // Only the first separator splits. For example, a too-wide "in 12 min · 8 attendees" becomes
    // "in 12 min ·" over "8 attendees", and each part is elided on its own if it is still too
    // wide.
    const qsizetype at = subtitle.indexOf(separator);
    if (at < 0)
        return metrics.elidedText(subtitle, Qt::ElideRight, width);
    const QStringList parts = {subtitle.left(at) + QStringLiteral(" ·"),
                               subtitle.mid(at + separator.size())};
    QStringList lines;
    for (const QString &part : parts)
        lines << metrics.elidedText(part, Qt::ElideRight, width);
    return lines.join(QLatin1Char('\n'));
}

QString MeetingPromptView::subtitle(const MeetingEvent &meeting, const QDateTime &now) {
    // For example, a start 150 s ahead gives "in 2 min" (whole minutes, rounded down) and 61 s
    // gives "in 1 min". Anything from 60 s down to just above 0 gives "in <1 min", and a start now
    // or past gives "now".
    const double secondsToStart = now.msecsTo(meeting.startDate) / 1000.0;
    QString timing;
    if (secondsToStart > 60)
        timing = QStringLiteral("in %1 min").arg(static_cast<qint64>(secondsToStart / 60));
    else if (secondsToStart > 0)
        timing = QStringLiteral("in <1 min");
    else
        timing = QStringLiteral("now");
    return timing + QStringLiteral(" · %1 attendees").arg(meeting.attendees.size());
}

void MeetingPromptView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Inset by half a pixel so the one-pixel antialiased border falls on pixel centres inside the
    // widget instead of being clipped at its edge.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::cornerRadius,
                        Theme::cornerRadius);
    painter.fillPath(card, Theme::surface());
    painter.setPen(QPen(Theme::border(), 1));
    painter.drawPath(card);
}
