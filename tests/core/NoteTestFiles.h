/*
 * Helpers that read and write whole files for note tests. Both swallow open failures: reading
 * returns empty bytes, and writing does nothing.
 */
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QTimeZone>

// Small helpers for tests that write and read note folders.
namespace NoteTestFiles {

// Reads the wall-clock time as Berlin time and returns it as UTC, so results do not depend on the
// machine's zone.
inline QDateTime berlinTime(int year, int month, int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second),
                     QTimeZone(QByteArrayLiteral("Europe/Berlin")))
        .toUTC();
}

inline QByteArray readBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline QString readText(const QString &path) {
    return QString::fromUtf8(readBytes(path));
}

inline void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace NoteTestFiles
