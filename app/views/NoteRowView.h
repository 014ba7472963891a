#pragma once

#include "NoteFile.h"

#include <QPushButton>

class QLabel;
class Workspace;

// One note of the recent list: its mark, lower-cased title and relative date. A click
// opens the document in the user's default application.
class NoteRowView final : public QPushButton {
    Q_OBJECT

  public:
    NoteRowView(const NoteFile &note, const QDateTime &now, Workspace &workspace,
                QWidget *parent = nullptr);

    const NoteFile &note() const { return m_note; }
    // Brings the relative date up to `now`, in place, so a press under way is kept.
    void showDate(const QDateTime &now);

  private:
    NoteFile m_note;
    QLabel *m_date;
};
