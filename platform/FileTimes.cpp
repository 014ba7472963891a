#include "FileTimes.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace FileTimes {
namespace {

QDateTime fromTimestamp(const struct statx_timestamp &stamp) {
    return QDateTime::fromMSecsSinceEpoch(stamp.tv_sec * 1000 + stamp.tv_nsec / 1000000, Qt::UTC);
}

} // namespace

// One statx call, and no conversion through local time: listings date thousands of files.
std::optional<QDateTime> creationDate(const QString &path) {
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT,
                STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    if (info.stx_mask & STATX_BTIME)
        return fromTimestamp(info.stx_btime);
    if (info.stx_mask & STATX_MTIME)
        return fromTimestamp(info.stx_mtime);
    return std::nullopt;
}

} // namespace FileTimes
