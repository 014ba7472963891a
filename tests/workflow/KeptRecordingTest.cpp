/*
 * Tests the move of a kept recording from the private temp folder into the notes folder, by
 * recording the file-system calls made and making chosen ones fail with set errno values. For a
 * plain rename and for a copy across file systems, with and without a failing folder sync, it
 * checks that the new name is written and the folder synced before the original is unlinked. It
 * also checks that a failed sync leaves the recording only in its original place.
 */
#include "KeptRecording.h"

#include "FileSystemCalls.h"
#include "PrivateTempDirectory.h"
#include "WorkflowTestSupport.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>

#include <cerrno>

using namespace WorkflowTest;

namespace {

class KeptRecordingTest : public WorkflowFixture {
  public:
    KeptRecordingTest() { QDir().mkpath(notesFolder()); }

    std::optional<QString> keep(const QString &recording) {
        auto task = KeptRecording::moveIntoNotesFolder(recording, notesFolder(), clock.now(),
                                                       Logger("Pipeline"));
        // The move is a coroutine; waitFor blocks until it returns the new path, or nothing.
        return QCoro::waitFor(task);
    }
    QString notesFolderSync() const {
        // The call record for syncing the notes folder itself, by its canonical path with a
        // trailing slash.
        return "fsync " + QFileInfo(notesFolder()).canonicalFilePath() + "/";
    }
};

struct MoveCase {
    const char *name;
    bool acrossFileSystems; // the rename fails as between two disks, so the move copies
    // The sync of the notes folder fails with EIO.
    bool folderSyncFails;
};

// The recording may leave the private folder only once its new name is on the disk: a
// power cut must find it in one place or the other.
TEST_F(KeptRecordingTest, TheRecordingLeavesOnlyOnceItsNewNameIsOnTheDisk) {
    for (const MoveCase c : {MoveCase{"rename", false, false}, MoveCase{"copy", true, false},
                             MoveCase{"rename, folder sync fails", false, true},
                             MoveCase{"copy, folder sync fails", true, true}}) {
        SCOPED_TRACE(c.name);
        const QString recording = QDir(PrivateTempDirectory::path()).filePath("tallowmere_x.wav");
        writeRecording(recording, 1);
        const QByteArray audio = fileBytes(recording);
        const LogCapture logs;
        const std::optional<QString> kept = [&] {
            FileSystemCalls calls;
            if (c.acrossFileSystems)
                calls.fail("rename", "_recording.wav", EXDEV);
            if (c.folderSyncFails)
                calls.fail("fsync", "/", EIO);
            const std::optional<QString> result = keep(recording);
            const QStringList done = calls.calls();
            const qsizetype placed =
                c.acrossFileSystems
                    ? calls.indexOf("fdatasync " + QFileInfo(notesFolder()).canonicalFilePath())
                    : calls.indexOf("rename " + recording);
            const qsizetype synced =
                calls.indexOf(notesFolderSync(), std::max<qsizetype>(placed, 0));
            const qsizetype removed = calls.indexOf("unlink " + recording);
            EXPECT_GE(placed, 0) << done.join('\n').toStdString();
            EXPECT_GT(synced, placed) << done.join('\n').toStdString();
            // Only a successful copy unlinks the original, and only after the folder sync; a
            // rename needs no unlink, and a failed sync must leave the original.
            if (c.acrossFileSystems && !c.folderSyncFails)
                EXPECT_GT(removed, synced) << done.join('\n').toStdString();
            else
                EXPECT_EQ(removed, -1) << done.join('\n').toStdString();
            return result;
        }();
        if (c.folderSyncFails) {
            EXPECT_FALSE(kept) << kept.value_or("").toStdString();
            // On a failed sync the recording is back in the private folder with its bytes intact,
            // and the notes folder holds nothing.
            EXPECT_TRUE(fileBytes(recording) == audio) << "the recording stays where it was";
            EXPECT_TRUE(notesFiles().isEmpty()) << notesFiles().join(' ').toStdString();
            EXPECT_TRUE(logs.anyContains("Could not move the recording into the notes folder"));
        } else {
            ASSERT_TRUE(kept);
            EXPECT_TRUE(fileBytes(*kept) == audio);
            EXPECT_FALSE(QFileInfo::exists(recording));
            // Removing the kept file lets the next case start with an empty notes folder.
            QFile::remove(*kept);
        }
    }
}

} // namespace
