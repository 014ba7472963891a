#include "MeetingPromptView.h"

#include "Theme.h"
#include "Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

MeetingPromptView::MeetingPromptView(const MeetingEvent &meeting, const QDateTime &now,
                                     std::function<void()> onAccept,
                                     std::function<void()> onDismiss, QWidget *parent)
    : QWidget(parent) {
    setFixedSize(width, height);
    setAttribute(Qt::WA_TranslucentBackground);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);

    auto *text = new QVBoxLayout;
    text->setSpacing(4);
    auto *title =
        Widgets::label(meeting.title.toLower(), 13, Theme::Weight::Medium, Theme::textPrimary());
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    title->setMaximumHeight(2 * title->fontMetrics().lineSpacing());
    auto *sub =
        Widgets::label(subtitle(meeting, now), 11, Theme::Weight::Regular, Theme::textSecondary());
    sub->setObjectName(QStringLiteral("subtitle"));
    text->addStretch();
    text->addWidget(title);
    text->addWidget(sub);
    text->addStretch();
    row->addLayout(text, 1);

    auto *actions = new QVBoxLayout;
    actions->setSpacing(8);
    m_acceptButton = Widgets::filledButton(QStringLiteral("●"), 8, QStringLiteral("take notes"), 12,
                                           Theme::amber(), Theme::background());
    m_acceptButton->layout()->setContentsMargins(12, 8, 12, 8);
    m_acceptButton->setStyleSheet(m_acceptButton->styleSheet().replace(
        QStringLiteral("padding: 10px 0;"), QStringLiteral("padding: 0;")));
    m_acceptButton->setMinimumSize(m_acceptButton->layout()->sizeHint());
    m_dismissButton = Widgets::plainButton(QStringLiteral("dismiss"), 10, Theme::Weight::Regular,
                                           Theme::textSecondary());
    actions->addStretch();
    actions->addWidget(m_acceptButton, 0, Qt::AlignHCenter);
    actions->addWidget(m_dismissButton, 0, Qt::AlignHCenter);
    actions->addStretch();
    row->addLayout(actions);

    connect(m_acceptButton, &QPushButton::clicked, this, std::move(onAccept));
    connect(m_dismissButton, &QPushButton::clicked, this, std::move(onDismiss));
}

QString MeetingPromptView::subtitle(const MeetingEvent &meeting, const QDateTime &now) {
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
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::cornerRadius,
                        Theme::cornerRadius);
    painter.fillPath(card, Theme::surface());
    painter.setPen(QPen(Theme::border(), 1));
    painter.drawPath(card);
}
