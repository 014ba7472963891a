#pragma once

#include <QString>

#include <optional>

// Whole-file reads and writes of the note documents, all as UTF-8.
namespace TextFiles {

// Absent when the file cannot be read or is not valid UTF-8.
std::optional<QString> readUtf8(const QString &path);

// Replaces the file in one step (a temporary file renamed over it). Returns the
// error's description on failure.
std::optional<QString> writeUtf8Atomically(const QString &path, const QString &text);

// Appends to a file that must already exist. Returns the error's description on
// failure.
std::optional<QString> appendUtf8(const QString &path, const QString &text);

} // namespace TextFiles
