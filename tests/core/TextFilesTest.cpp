#include "TextFiles.h"

#include "NoteTestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using NoteTestFiles::readBytes;
using NoteTestFiles::writeBytes;

mode_t modeOf(const QString &path) {
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

QStringList filesIn(const QTemporaryDir &folder) {
    return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

TEST(TextFiles, ReplaceWritesThePiecesInOrderAndLeavesNoOtherFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath("index.md");
    EXPECT_EQ(TextFiles::replaceAtomically(path, {"ab", "", "c\xc3\xa9"}), std::nullopt);
    EXPECT_EQ(readBytes(path), "abc\xc3\xa9");
    const mode_t umask = ::umask(0);
    ::umask(umask);
    EXPECT_EQ(modeOf(path), 0666 & ~umask);
    EXPECT_EQ(TextFiles::writeUtf8Atomically(path, QStringLiteral("d")), std::nullopt);
    EXPECT_EQ(readBytes(path), "d");
    EXPECT_EQ(filesIn(folder), QStringList({"index.md"}));
}

TEST(TextFiles, ReplaceKeepsTheModeAndWritesThroughALink) {
    QTemporaryDir folder;
    const QString target = folder.filePath("target.md");
    writeBytes(target, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(target, folder.filePath("link.md")));

    EXPECT_EQ(TextFiles::replaceAtomically(folder.filePath("link.md"), {"new"}), std::nullopt);
    EXPECT_EQ(readBytes(target), "new");
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_TRUE(QFileInfo(folder.filePath("link.md")).isSymLink());
    EXPECT_EQ(filesIn(folder), QStringList({"link.md", "target.md"}));
}

TEST(TextFiles, FailedReplaceAndAppendReportTheReason) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir("folder.md"));
    const QString missing = folder.filePath("missing/index.md");
    EXPECT_EQ(TextFiles::replaceAtomically(missing, {"x"}), "No such file or directory");
    EXPECT_EQ(TextFiles::appendUtf8(missing, "x"), "No such file or directory");
    EXPECT_EQ(TextFiles::appendUtf8(folder.filePath("folder.md"), "x"), "Is a directory");
    EXPECT_TRUE(TextFiles::replaceAtomically(folder.filePath("folder.md"), {"x"}).has_value());
    EXPECT_TRUE(QFileInfo(folder.filePath("folder.md")).isDir());
    EXPECT_EQ(filesIn(folder), QStringList());
}

} // namespace
