#pragma once

#include "Clock.h"
#include "NoteFile.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;
class Workspace;

// The "recent" area of the menu window: the notes it is given, newest first. It reads
// no files itself. While on screen, the relative dates are brought up to date every
// minute.
class RecentNotesList final : public QWidget {
    Q_OBJECT

  public:
    static constexpr std::chrono::minutes dateRefreshInterval{1};

    RecentNotesList(Clock &clock, Workspace &workspace, QWidget *parent = nullptr);

    void setNotes(const QList<NoteFile> &notes);
    const QList<NoteFile> &notes() const { return m_notes; }

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    void showDates();

    Clock &m_clock;
    Workspace &m_workspace;
    QList<NoteFile> m_notes;
    QVBoxLayout *m_rows;
    TimerHandle m_dateRefresh;
};
