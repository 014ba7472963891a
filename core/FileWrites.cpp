#include "FileWrites.h"

#include <cerrno>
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

} // namespace FileWrites
