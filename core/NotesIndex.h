#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Where a note's entry goes in the bytes of index.md. Every text searched for is ASCII,
// and no byte of a multi-byte UTF-8 sequence is ASCII, so a search over the bytes
// finds what a search over the decoded text finds, without decoding the file.
namespace NotesIndex {

struct Insertion {
    qsizetype position = 0; // in bytes
    QByteArray text;
};

// The entry as the day's last line, or a new day with it right below the title line.
Insertion entryInsertion(QByteArrayView index, QByteArrayView dayHeading, QByteArrayView entryLine);

} // namespace NotesIndex
