#pragma once

#include "NoteFile.h"

#include <QList>
#include <QWidget>

class Clock;
class QVBoxLayout;
class Workspace;

// The "recent" area of the menu window: the notes it is given, newest first. It reads
// no files itself.
class RecentNotesList final : public QWidget {
    Q_OBJECT

  public:
    RecentNotesList(Clock &clock, Workspace &workspace, QWidget *parent = nullptr);

    void setNotes(const QList<NoteFile> &notes);
    const QList<NoteFile> &notes() const { return m_notes; }

  private:
    Clock &m_clock;
    Workspace &m_workspace;
    QList<NoteFile> m_notes;
    QVBoxLayout *m_rows;
};
