#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace FileTimes {

// The file's birth time; where the file system keeps none, its modification time.
// Absent when the file cannot be examined.
std::optional<QDateTime> creationDate(const QString &path);

} // namespace FileTimes
