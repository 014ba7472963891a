#include "FileWrites.h"

#include "FileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace FileWrites {

bool writeAll(int fd, QByteArrayView bytes) {
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool syncData(int fd) {
    return ::fdatasync(fd) == 0 || errno == EINVAL;
}

bool syncFolder(const QString &folder) {
    FileDescriptor directory(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder we may write but not read cannot be opened to sync; its entries still
    // reach the disk with the file system's own flush, so the save is not failed for it.
    if (!directory.isValid())
        return errno == EACCES;
    // EINVAL: a file system that keeps no folder entries to sync.
    if (::fsync(directory.get()) == 0 || errno == EINVAL)
        return true;
    const int error = errno;
    directory.close();
    errno = error;
    return false;
}

} // namespace FileWrites
