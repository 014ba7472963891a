#include "FileTimes.h"

#include <QFileInfo>

namespace FileTimes {

std::optional<QDateTime> creationDate(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    const QDateTime birth = info.birthTime();
    if (birth.isValid())
        return birth.toUTC();
    const QDateTime modified = info.lastModified();
    if (modified.isValid())
        return modified.toUTC();
    return std::nullopt;
}

} // namespace FileTimes
