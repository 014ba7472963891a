/*
 * Replaces fsync, fdatasync, rename, renameat, linkat, unlink and unlinkat in this process. Each
 * wrapper finds the next definition with dlsym(RTLD_NEXT), reports the call to one process-wide
 * Record, and then either returns -1 with a scripted errno or forwards to it. A FileSystemCalls
 * object arms the Record, clearing earlier calls and rules, and disarms it when destroyed; fail()
 * adds rules matched by call name and path suffix. A mutex serialises threads, and while the
 * Record is disarmed calls pass through unrecorded.
 */
#include "FileSystemCalls.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A scripted failure: the call name as recorded ("link" for linkat, "unlink" for unlinkat), a
// suffix of the path, and the errno to report.
struct Failure {
    QString call;
    QString pathEnd;
    int error;
};

struct Record {
    std::mutex mutex;
    bool isArmed = false;
    QStringList calls;
    std::vector<Failure> failures;
};

// Built on first use, so a wrapper called during another object's static initialisation still
// finds it.
Record &record() {
    static Record instance;
    return instance;
}

// Resolves a descriptor through its /proc/self/fd link, keeping one byte of the buffer back.
// Folders get a trailing "/", so a synced folder is told apart from a file of the same name. An
// unreadable link yields "?".
QString pathOf(int fd) {
    std::array<char, 4096> target{};
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target.data(), target.size() - 1);
    if (length < 0)
        return QStringLiteral("?");
    QString path = QFile::decodeName(QByteArray(target.data(), length));
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        path += QLatin1Char('/');
    return path;
}

// Records the call; the error it must fail with instead of running, if any.
std::optional<int> note(const QString &call, const QString &path, const QString &line) {
    Record &r = record();
    const std::lock_guard lock(r.mutex);
    // Disarmed: nothing is recorded and the real call runs.
    if (!r.isArmed)
        return std::nullopt;
    r.calls << line;
    // Rules are tried in the order fail() added them and the first match wins; the call is
    // recorded even when it is made to fail.
    for (const Failure &failure : r.failures)
        if (failure.call == call && path.endsWith(failure.pathEnd))
            return failure.error;
    return std::nullopt;
}

// RTLD_NEXT finds the definition that comes after this one in lookup order, so the wrapper does
// not call itself.
template <typename Function> Function real(const char *name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Follows the C convention for a failing call: errno is set and -1 returned.
int failed(int error) {
    errno = error;
    return -1;
}

int syncCall(const char *name, int fd, int (*sync)(int)) {
    const QString call = QString::fromLatin1(name);
    const QString path = pathOf(fd);
    if (const std::optional<int> error = note(call, path, call + QLatin1Char(' ') + path))
        return failed(*error);
    return sync(fd);
}

// Rules match the new name only; the recorded line keeps both names.
std::optional<int> noteRename(const char *from, const char *to) {
    const QString target = QFile::decodeName(to);
    return note(QStringLiteral("rename"), target,
                QStringLiteral("rename ") + QFile::decodeName(from) + QLatin1Char(' ') + target);
}

std::optional<int> notePath(const char *call, const char *path) {
    const QString name = QString::fromLatin1(call);
    const QString decoded = QFile::decodeName(path);
    return note(name, decoded, name + QLatin1Char(' ') + decoded);
}

} // namespace

FileSystemCalls::FileSystemCalls() {
    Record &r = record();
    const std::lock_guard lock(r.mutex);
    r.isArmed = true;
    r.calls.clear();
    r.failures.clear();
}

FileSystemCalls::~FileSystemCalls() {
    Record &r = record();
    const std::lock_guard lock(r.mutex);
    r.isArmed = false;
    r.failures.clear();
}

QStringList FileSystemCalls::calls() const {
    Record &r = record();
    const std::lock_guard lock(r.mutex);
    return r.calls;
}

qsizetype FileSystemCalls::indexOf(const QString &prefix, qsizetype from) const {
    const QStringList all = calls();
    for (qsizetype i = std::max<qsizetype>(from, 0); i < all.size(); ++i)
        if (all.at(i).startsWith(prefix))
            return i;
    return -1;
}

void FileSystemCalls::fail(const QString &call, const QString &pathEnd, int error) {
    Record &r = record();
    const std::lock_guard lock(r.mutex);
    r.failures.push_back({call, pathEnd, error});
}

// glibc declares the calls that cannot be cancelled as throwing nothing.
extern "C" {

int fsync(int fd) {
    // Looked up once, on the first call, and kept in a function-local static.
    static const auto sync = real<int (*)(int)>("fsync");
    return syncCall("fsync", fd, sync);
}

int fdatasync(int fd) {
    static const auto sync = real<int (*)(int)>("fdatasync");
    return syncCall("fdatasync", fd, sync);
}

int rename(const char *from, const char *to) noexcept {
    static const auto call = real<int (*)(const char *, const char *)>("rename");
    if (const std::optional<int> error = noteRename(from, to))
        return failed(*error);
    return call(from, to);
}

// The folder descriptors are only passed on, so relative names are recorded and matched as given.
int renameat(int fromFolder, const char *from, int toFolder, const char *to) noexcept {
    static const auto call = real<int (*)(int, const char *, int, const char *)>("renameat");
    if (const std::optional<int> error = noteRename(from, to))
        return failed(*error);
    return call(fromFolder, from, toFolder, to);
}

int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags) noexcept {
    static const auto call = real<int (*)(int, const char *, int, const char *, int)>("linkat");
    // Recorded as "link" with the new name only; the source name is not checked.
    if (const std::optional<int> error = notePath("link", to))
        return failed(*error);
    return call(fromFolder, from, toFolder, to, flags);
}

int unlink(const char *path) noexcept {
    static const auto call = real<int (*)(const char *)>("unlink");
    if (const std::optional<int> error = notePath("unlink", path))
        return failed(*error);
    return call(path);
}

int unlinkat(int folder, const char *path, int flags) noexcept {
    static const auto call = real<int (*)(int, const char *, int)>("unlinkat");
    // Folders removed by a test's clean-up are no removal of a file.
    if ((flags & AT_REMOVEDIR) == 0)
        if (const std::optional<int> error = notePath("unlink", path))
            return failed(*error);
    return call(folder, path, flags);
}

} // extern "C"
