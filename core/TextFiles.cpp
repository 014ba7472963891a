#include "TextFiles.h"

#include "FileDescriptor.h"
#include "FileWrites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TextFiles {
namespace {

using FileWrites::syncData;
using FileWrites::writeAll;

QString describe(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Where a replacement goes: through a symbolic link to its target, as an editor would.
QString replacedPath(const QString &path) {
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? info.symLinkTarget() : target;
}

// Tries `attempt` with fresh hidden names beside `finalPath` until one is not taken.
template <typename Attempt>
std::optional<QByteArray> withUniqueName(const QString &finalPath, Attempt attempt) {
    const QFileInfo info(finalPath);
    for (int tries = 0; tries < 100; ++tries) {
        const QString name =
            QStringLiteral(".%1.%2")
                .arg(info.fileName())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const QByteArray candidate = QFile::encodeName(info.dir().filePath(name));
        if (attempt(candidate))
            return candidate;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

// The new content's file while it is written. An unnamed file where the file system
// has them, so a crash leaves nothing behind; it gets a name only once it is whole.
class Replacement final {
  public:
    Replacement(const QString &finalPath, mode_t mode)
        : m_finalPath(finalPath) {
        const QByteArray directory = QFile::encodeName(QFileInfo(finalPath).absolutePath());
        m_file.reset(::open(directory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (m_file.isValid() || (errno != EOPNOTSUPP && errno != EISDIR))
            return;
        const std::optional<QByteArray> named =
            withUniqueName(finalPath, [&](const QByteArray &name) {
                m_file.reset(
                    ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
                return m_file.isValid();
            });
        if (named)
            m_name = *named;
    }
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;
    ~Replacement() {
        if (!m_name.isEmpty())
            ::unlink(m_name.constData());
    }

    int fd() const { return m_file.get(); }
    bool isOpen() const { return m_file.isValid(); }

    // Names the whole file, closes it, renames it over the final path and syncs the folder,
    // without which a power cut can undo the rename.
    bool commit() {
        if (m_name.isEmpty() && !linkUnnamed())
            return false;
        if (!m_file.close() ||
            ::rename(m_name.constData(), QFile::encodeName(m_finalPath).constData()) != 0)
            return false;
        m_name.clear();
        return FileWrites::syncFolder(QFileInfo(m_finalPath).absolutePath());
    }

  private:
    bool linkUnnamed() {
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(m_file.get());
        const std::optional<QByteArray> linked =
            withUniqueName(m_finalPath, [&](const QByteArray &name) {
                return ::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, name.constData(),
                                AT_SYMLINK_FOLLOW) == 0;
            });
        if (linked)
            m_name = *linked;
        return linked.has_value();
    }

    QString m_finalPath;
    FileDescriptor m_file;
    QByteArray m_name;
};

} // namespace

std::optional<QByteArray> readBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

std::optional<QString> readUtf8(const QString &path) {
    const std::optional<QByteArray> bytes = readBytes(path);
    if (!bytes)
        return std::nullopt;
    // A byte-order mark is kept, so a file read and written back stays as it was.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> replaceAtomically(const QString &path,
                                         std::initializer_list<QByteArrayView> pieces) {
    const QString finalPath = replacedPath(path);
    const QByteArray encodedPath = QFile::encodeName(finalPath);
    struct stat existing = {};
    const bool exists = ::stat(encodedPath.constData(), &existing) == 0;
    if (exists && ::access(encodedPath.constData(), W_OK) != 0)
        return describe(errno);

    // A new file gets the usual permissions; a replaced one keeps its own.
    Replacement replacement(finalPath, 0666);
    if (!replacement.isOpen())
        return describe(errno);
    if (exists && ::fchmod(replacement.fd(), existing.st_mode & 07777) != 0)
        return describe(errno);
    for (const QByteArrayView piece : pieces)
        if (!writeAll(replacement.fd(), piece))
            return describe(errno);
    if (!syncData(replacement.fd()) || !replacement.commit())
        return describe(errno);
    return std::nullopt;
}

std::optional<QString> writeUtf8Atomically(const QString &path, const QString &text) {
    return replaceAtomically(path, {text.toUtf8()});
}

std::optional<QString> appendUtf8(const QString &path, const QString &text) {
    FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC));
    struct stat before = {};
    if (!file.isValid() || ::fstat(file.get(), &before) != 0)
        return describe(errno);
    if (!writeAll(file.get(), text.toUtf8()) || !syncData(file.get())) {
        const int error = errno;
        if (::ftruncate(file.get(), before.st_size) == 0)
            syncData(file.get());
        return describe(error);
    }
    if (!file.close())
        return describe(errno);
    return std::nullopt;
}

} // namespace TextFiles
