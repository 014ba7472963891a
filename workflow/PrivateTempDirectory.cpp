/*
 * Makes and checks the private waiting folder under the user's cache folder, and creates files in
 * it. createFile() calls path() each time, so every new file checks the folder's type, owner and
 * mode again first. Every failure is thrown as a std::system_error that carries the errno of the
 * failing call.
 */
#include "PrivateTempDirectory.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

[[noreturn]] void fail(int error, const QString &what) {
    throw std::system_error(error, std::generic_category(), what.toStdString());
}

QString cacheFolder() {
    // Only an absolute XDG_CACHE_HOME is used. An unset, empty or relative value falls back to
    // ~/.cache.
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    if (QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.cache");
}

} // namespace

namespace PrivateTempDirectory {

QString path() {
    const QString parent = cacheFolder() + QStringLiteral("/tallowmere");
    const QString folder = parent + QStringLiteral("/tmp");
    if (!QDir().mkpath(parent))
        fail(errno ? errno : EACCES, QStringLiteral("Could not create ") + parent);
    const QByteArray encoded = QFile::encodeName(folder);
    // EEXIST is accepted because the folder may remain from an earlier run. The checks below
    // decide whether it can be used.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        fail(errno, QStringLiteral("Could not create ") + folder);

    struct stat info {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails the S_ISDIR
    // test.
    if (::lstat(encoded.constData(), &info) != 0)
        fail(errno, QStringLiteral("Could not read ") + folder);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        fail(EPERM, folder + QStringLiteral(" is not a private folder"));
    // Any mode other than exactly 0700 is narrowed, so 0755 becomes 0700. A folder owned by
    // another user was already rejected above.
    if ((info.st_mode & 0777) != 0700 && ::chmod(encoded.constData(), 0700) != 0)
        fail(errno, QStringLiteral("Could not make ") + folder + QStringLiteral(" private"));
    return folder;
}

QString createFile(const QString &fileName) {
    const QString file = path() + QLatin1Char('/') + fileName;
    // O_EXCL fails when the name already exists, and O_NOFOLLOW refuses a symbolic link. The
    // descriptor is closed at once, and only the path is returned.
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail(errno, QStringLiteral("Could not create ") + file);
    ::close(fd);
    return file;
}

QString createRecordingFile(const QString &prefix) {
    return createFile(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                      QStringLiteral(".wav"));
}

bool isRecordingFileName(const QString &fileName) {
    static const QRegularExpression pattern(QStringLiteral(
        "^tallowmere_(auto_)?[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.wav$"));
    return pattern.match(fileName).hasMatch();
}

} // namespace PrivateTempDirectory
