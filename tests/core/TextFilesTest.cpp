/*
 * Checks the atomic replace and the append in TextFiles against a real temporary folder. A replace
 * writes its pieces in order, gives a new file the mode derived from the umask or keeps the mode
 * of an existing file, writes through a symbolic link, and leaves no temporary file behind.
 * Failures come back as the system's error text. FileSystemCalls records the order of rename,
 * fdatasync and fsync, so the tests can check the durability steps.
 */
#include "TextFiles.h"

#include "FileSystemCalls.h"
#include "NoteTestFiles.h"
#include "UnprivilegedChild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

using NoteTestFiles::readBytes;
using NoteTestFiles::writeBytes;

// Returns permission bits only, without the file-type bits; a failed stat leaves zero.
mode_t modeOf(const QString &path) {
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

QStringList filesIn(const QTemporaryDir &folder) {
    // Hidden and system entries are listed too, so a leftover dot-named temporary file would show
    // up.
    return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

TEST(TextFiles, ReplaceWritesThePiecesInOrderAndLeavesNoOtherFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath("index.md");
    EXPECT_EQ(TextFiles::replaceAtomically(path, {"ab", "", "c\xc3\xa9"}), std::nullopt);
    EXPECT_EQ(readBytes(path), "abc\xc3\xa9");
    // The umask can only be read by setting it, so it is set to zero and put back at once.
    const mode_t umask = ::umask(0);
    ::umask(umask);
    // With a umask of 022 this is 0644.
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
    // Replacing a directory fails with some message and leaves the directory as it was.
    EXPECT_TRUE(TextFiles::replaceAtomically(folder.filePath("folder.md"), {"x"}).has_value());
    EXPECT_TRUE(QFileInfo(folder.filePath("folder.md")).isDir());
    EXPECT_EQ(filesIn(folder), QStringList());
}

// A new name is on the disk only once its folder is synced; before that a power cut can
// take the file away again, or bring back the old one.
TEST(TextFiles, ReplaceSyncsTheFolderOnceTheNewFileHasItsName) {
    QTemporaryDir folder;
    const QString path = folder.filePath("index.md");
    const QString folderSync = "fsync " + QFileInfo(folder.path()).canonicalFilePath() + "/";
    // Runs once with no file and once over an existing file; the sync order must hold in both
    // runs.
    for (const QByteArray &before : {QByteArray(), QByteArray("old")}) {
        if (!before.isEmpty())
            writeBytes(path, before);
        const FileSystemCalls calls;
        ASSERT_EQ(TextFiles::replaceAtomically(path, {"new"}), std::nullopt);
        const qsizetype renamed = calls.indexOf("rename ");
        ASSERT_GE(renamed, 0) << calls.calls().join('\n').toStdString();
        EXPECT_TRUE(calls.calls().at(renamed).endsWith(" " + path));
        const qsizetype synced = calls.indexOf("fdatasync ");
        // The new content must reach the disk before the rename makes it visible under the final
        // name.
        EXPECT_TRUE(synced >= 0 && synced < renamed) << "the content first";
        // The folder's fsync is searched for only after the rename, since a sync before it would
        // not record the new name.
        EXPECT_GT(calls.indexOf(folderSync, renamed), renamed)
            << calls.calls().join('\n').toStdString();
        EXPECT_EQ(readBytes(path), "new");
    }
}

TEST(TextFiles, AReplaceWhoseFolderCannotBeSyncedFails) {
    QTemporaryDir folder;
    const QString path = folder.filePath("index.md");
    FileSystemCalls calls;
    calls.fail("fsync", "/", EIO);
    // The injected EIO reaches the caller as its error text, and the failed replace leaves no
    // dot-named file behind.
    EXPECT_EQ(TextFiles::replaceAtomically(path, {"new"}), "Input/output error");
    EXPECT_TRUE(filesIn(folder).filter(QRegularExpression("^\\.")).isEmpty()) << "no stray file";
}

// Such a folder cannot be opened to sync it; the save itself went through.
TEST(TextFiles, AReplaceInAFolderThatMayBeWrittenButNotReadSucceeds) {
    if (UnprivilegedChild::mustRunInChild()) {
        UnprivilegedChild::runCurrentTest();
        return;
    }
    QTemporaryDir folder;
    const QString path = folder.filePath("index.md");
    const QByteArray name = QFile::encodeName(folder.path());
    // Write and search permission but no read: the file can be created, but the folder cannot be
    // opened to sync it.
    ASSERT_EQ(::chmod(name.constData(), 0300), 0);
    // The result is held while the folder mode is restored, so the temporary folder can still be
    // removed however the checks end.
    const auto failure = TextFiles::replaceAtomically(path, {"new"});
    ::chmod(name.constData(), 0700);
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(readBytes(path), "new");
}

} // namespace
