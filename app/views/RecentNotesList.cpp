/*
 * Shows a header and one row per given note, or an empty-state label. While visible, it keeps the
 * rows' relative dates current with a repeating clock timer that showEvent starts and hideEvent
 * drops.
 */
#include "RecentNotesList.h"

#include "NoteRowView.h"
#include "Theme.h"
#include "Widgets.h"

#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

RecentNotesList::RecentNotesList(Clock &clock, Workspace &workspace, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_workspace(workspace)
    , m_rows(new QVBoxLayout) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, Theme::spacingSmall);
    column->setSpacing(4);
    auto *header =
        Widgets::label(QStringLiteral("recent"), 11, Theme::Weight::Medium, Theme::textSecondary());
    header->setContentsMargins(Theme::spacingLarge, Theme::spacingMedium, Theme::spacingLarge, 0);
    column->addWidget(header);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(4);
    column->addLayout(m_rows);
    // Starts in the empty state until notes are given.
    setNotes({});
}

void RecentNotesList::setNotes(const QList<NoteFile> &notes) {
    m_notes = notes;
    // Every call rebuilds all rows from scratch.
    Widgets::clear(m_rows);
    if (notes.isEmpty()) {
        // In the full secondary colour: dimmed further it would be too faint to read.
        auto *empty = Widgets::label(QStringLiteral("no notes yet — hit record to begin."), 11,
                                     Theme::Weight::Regular, Theme::textSecondary());
        empty->setObjectName(QStringLiteral("empty"));
        empty->setContentsMargins(16, 8, 16, 8);
        m_rows->addWidget(empty);
        return;
    }
    // One time for all rows, so their relative dates agree.
    const QDateTime now = m_clock.now();
    for (const NoteFile &note : notes)
        m_rows->addWidget(new NoteRowView(note, now, m_workspace));
}

void RecentNotesList::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_dateRefresh = m_clock.repeating(dateRefreshInterval, [this] { showDates(); });
}

void RecentNotesList::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Releases the handle taken in showEvent; the next show takes a new one.
    m_dateRefresh.reset();
}

void RecentNotesList::showDates() {
    const QDateTime now = m_clock.now();
    // Finds rows by type among all descendants. With no notes there are none, and nothing changes.
    for (NoteRowView *row : findChildren<NoteRowView *>())
        row->showDate(now);
}
