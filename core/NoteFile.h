#pragma once

#include <QDateTime>
#include <QUrl>

// One markdown document of the notes folder as the menu lists it. Ordered newest
// first: a < b when a is dated later than b.
struct NoteFile {
    QUrl id;
    QUrl url;
    QString title;
    QDateTime date;
    bool isStructured = false;

    friend bool operator==(const NoteFile &, const NoteFile &) = default;
    friend bool operator<(const NoteFile &a, const NoteFile &b) { return a.date > b.date; }
    friend bool operator>(const NoteFile &a, const NoteFile &b) { return b < a; }
    friend bool operator<=(const NoteFile &a, const NoteFile &b) { return !(b < a); }
    friend bool operator>=(const NoteFile &a, const NoteFile &b) { return !(a < b); }
};
