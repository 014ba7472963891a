#pragma once

#include <QFile>

#include <cerrno>
#include <string>
#include <system_error>

// The error of a failed operation on `file`, from errno; EIO where Qt failed without
// setting it. Callers clear errno before the operation.
inline std::system_error fileError(const QFile &file, const char *action) {
    return std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                             std::string(action) + " " + file.fileName().toStdString());
}
