#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// A real file system that fills up: a small tmpfs mounted over a temporary folder
// (root only), with a filler file that takes all of its space or leaves some pages free.
class SmallTmpfs final {
  public:
    static constexpr qint64 pageBytes = 4096;

    explicit SmallTmpfs(qint64 sizeBytes = 200 * 1024) {
        if (!m_mountPoint.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(sizeBytes);
        if (::mount("tmpfs", QFile::encodeName(path()).constData(), "tmpfs", 0,
                    options.constData()) != 0) {
            m_error = QStringLiteral("mount: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;
    ~SmallTmpfs() {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_mounted)
            ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
    }

    static bool canMount() { return ::geteuid() == 0; }

    // Empty when mounted, else why not.
    const QString &error() const { return m_error; }
    QString path() const { return m_mountPoint.path(); }
    QString filePath(const QString &name) const { return m_mountPoint.filePath(name); }

    // Takes every free page, then gives `freeBytes` (whole pages) back.
    bool fill(qint64 freeBytes = 0) {
        if (m_filler < 0)
            m_filler = ::open(QFile::encodeName(filePath(fillerName())).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const QByteArray page(pageBytes, 'f');
        struct stat filler = {};
        if (m_filler < 0 || ::fstat(m_filler, &filler) != 0 ||
            ::lseek(m_filler, filler.st_size, SEEK_SET) < 0)
            return false;
        while (::write(m_filler, page.constData(), size_t(page.size())) == page.size()) {
        }
        return errno == ENOSPC && ::fstat(m_filler, &filler) == 0 &&
               ::ftruncate(m_filler, filler.st_size - freeBytes) == 0;
    }

    // Gives the filler's space back.
    bool empty() { return m_filler >= 0 && ::ftruncate(m_filler, 0) == 0; }

    static QString fillerName() { return QStringLiteral("filler"); }

  private:
    QTemporaryDir m_mountPoint;
    QString m_error;
    bool m_mounted = false;
    int m_filler = -1;
};
