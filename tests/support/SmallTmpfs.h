#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// A disk that fills up for real: a tmpfs of a few hundred kilobytes mounted on a folder of
// its own (or over a given one), with a filler file that takes all of its space or leaves
// some pages free. Mounting needs root; problem() says why there is none. Unmounted when
// it goes, also after a failed assertion.
class SmallTmpfs final {
  public:
    static constexpr qint64 pageBytes = 4096;

    explicit SmallTmpfs(qint64 sizeBytes = 200 * 1024, const QString &extraOptions = {},
                        const QString &mountPoint = {})
        : m_mountPoint(mountPoint.isEmpty() ? m_folder.path() : mountPoint) {
        if (!canMount()) {
            m_problem = QStringLiteral("mounting a tmpfs needs root");
            return;
        }
        QByteArray options = "size=" + QByteArray::number(sizeBytes);
        if (!extraOptions.isEmpty())
            options += "," + extraOptions.toUtf8();
        if (::mount("tmpfs", QFile::encodeName(m_mountPoint).constData(), "tmpfs", 0,
                    options.constData()) != 0) {
            m_problem = QStringLiteral("mount: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;
    ~SmallTmpfs() {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_mounted) // lazily, in case a file on it is still open
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }

    static bool canMount() { return ::geteuid() == 0; }

    // Empty when mounted.
    const QString &problem() const { return m_problem; }
    QString path() const { return m_mountPoint; }
    QString filePath(const QString &name) const { return m_mountPoint + u'/' + name; }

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
    QTemporaryDir m_folder;
    QString m_mountPoint;
    QString m_problem;
    bool m_mounted = false;
    int m_filler = -1;
};

// Root may mount; anyone else skips, with the reason.
#define REQUIRE_SMALL_TMPFS(tmpfs)                                                                 \
    do {                                                                                           \
        if (!SmallTmpfs::canMount())                                                               \
            GTEST_SKIP() << "needs root to mount a small tmpfs";                                   \
        ASSERT_TRUE((tmpfs).problem().isEmpty()) << (tmpfs).problem().toStdString();               \
    } while (false)
