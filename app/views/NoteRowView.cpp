/*
 * Builds one clickable row of the recent notes list inside a flat button. The row shows a mark
 * telling structured from plain notes, the lowercased title, a relative date and an arrow. A click
 * opens the note's URL through the workspace. showDate() lets the owner recompute the date text
 * against a new current time without rebuilding the row.
 */
#include "NoteRowView.h"

#include "DateFormatting.h"
#include "Theme.h"
#include "Widgets.h"
#include "Workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

NoteRowView::NoteRowView(const NoteFile &note, const QDateTime &now, Workspace &workspace,
                         QWidget *parent)
    : QPushButton(parent)
    , m_note(note)
    , m_date(Widgets::label(DateFormatting::relativeShort(note.date, now), 10,
                            Theme::Weight::Regular, Theme::textSecondary())) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(10);

    auto *mark = Widgets::label(note.isStructured ? QStringLiteral("▣") : QStringLiteral("▢"), 12,
                                Theme::Weight::Regular,
                                note.isStructured ? Theme::green() : Theme::textSecondary());
    mark->setObjectName(QStringLiteral("mark"));
    mark->setFixedWidth(16);
    mark->setAlignment(Qt::AlignCenter);

    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    auto *title =
        Widgets::label(note.title.toLower(), 12, Theme::Weight::Medium, Theme::textPrimary());
    title->setObjectName(QStringLiteral("title"));
    // One line, cut off when too long.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_date->setObjectName(QStringLiteral("date"));
    text->addWidget(title);
    text->addWidget(m_date);

    auto *arrow = Widgets::label(QStringLiteral("→"), 10, Theme::Weight::Regular,
                                 Theme::withOpacity(Theme::textSecondary(), 0.5));
    // The children ignore the mouse, so every click lands on the button itself.
    for (QWidget *part : std::initializer_list<QWidget *>{mark, title, m_date, arrow})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);

    row->addWidget(mark, 0, Qt::AlignVCenter);
    row->addLayout(text, 1);
    row->addWidget(arrow, 0, Qt::AlignVCenter);
    // A QPushButton sizes itself from its own text, which is empty here, so the minimum height
    // comes from the row layout.
    setMinimumHeight(row->sizeHint().height());

    // The workspace is captured by reference and must outlive the row. m_note.url is read at click
    // time.
    connect(this, &QPushButton::clicked, this,
            [this, &workspace] { workspace.openUrl(m_note.url); });
}

void NoteRowView::showDate(const QDateTime &now) {
    // Only the text changes; the label's font and colour stay as set in the constructor.
    m_date->setText(DateFormatting::relativeShort(m_note.date, now));
}
