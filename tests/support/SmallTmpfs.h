#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

// A tmpfs of a few hundred kilobytes on a folder of its own: a disk that fills up for
// real. Mounting needs root; problem() says why there is none. Unmounted when it goes,
// also after a failed assertion.
class SmallTmpfs final {
  public:
    explicit SmallTmpfs(long bytes, const QString &extraOptions = {}) {
        if (::geteuid() != 0) {
            m_problem = QStringLiteral("mounting a tmpfs needs root");
            return;
        }
        std::string options = "size=" + std::to_string(bytes);
        if (!extraOptions.isEmpty())
            options += "," + extraOptions.toStdString();
        const QByteArray target = QFile::encodeName(m_folder.path());
        if (::mount("tmpfs", target.constData(), "tmpfs", 0, options.c_str()) != 0)
            m_problem = QStringLiteral("mount: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallTmpfs() {
        if (m_problem.isEmpty()) // lazily, in case a file on it is still open
            ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    // Empty when mounted.
    const QString &problem() const { return m_problem; }
    QString path() const { return m_folder.path(); }
    QString filePath(const QString &name) const { return m_folder.filePath(name); }

  private:
    QTemporaryDir m_folder;
    QString m_problem;
};

// Root may mount; anyone else skips, with the reason.
#define REQUIRE_SMALL_TMPFS(tmpfs)                                                                 \
    do {                                                                                           \
        if (::geteuid() != 0)                                                                      \
            GTEST_SKIP() << "needs root to mount a small tmpfs";                                   \
        ASSERT_TRUE((tmpfs).problem().isEmpty()) << (tmpfs).problem().toStdString();               \
    } while (false)
