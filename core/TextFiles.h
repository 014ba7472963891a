#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>
#include <optional>

// Whole-file reads and writes of the note documents, all as UTF-8. A write reports
// success only when every byte reached the file and the file was synced, and a new name
// only once its folder was synced too.
namespace TextFiles {

// Absent when the file cannot be read.
std::optional<QByteArray> readBytes(const QString &path);

// Absent when the file cannot be read or is not valid UTF-8.
std::optional<QString> readUtf8(const QString &path);

// Replaces the file in one step with the pieces written one after another: a new file
// is written and synced beside it, then renamed over it, and the folder is synced. On a
// failure before the rename the old file stays as it was; when only the folder sync fails,
// the new content is in place but a power cut may undo it. Returns the error's
// description on failure.
std::optional<QString> replaceAtomically(const QString &path,
                                         std::initializer_list<QByteArrayView> pieces);
std::optional<QString> writeUtf8Atomically(const QString &path, const QString &text);

// Appends to a file that must already exist and syncs it. A failed append is cut off
// again, so the file keeps its earlier bytes and nothing of the new ones. Returns the
// error's description on failure.
std::optional<QString> appendUtf8(const QString &path, const QString &text);

} // namespace TextFiles
