/*
 * Exercises NoteStorage on a real temporary folder: listing recent notes, titling them, installing
 * the folder guide, and naming and creating recording files. The fixture fixes locale and time
 * zone first, because titles drawn from file names are formatted dates. Listings follow the files'
 * creation dates, so tests that depend on order create their files through createInOrder, which
 * guarantees strictly increasing creation times.
 */
#include "NoteStorage.h"

#include "DateFormatting.h"
#include "FileTimes.h"
#include "NoteTestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using NoteTestFiles::berlinTime;
using NoteTestFiles::readBytes;
using NoteTestFiles::writeBytes;

// structuredDay has a Summary section and counts as structured. fallbackDay holds only a quoted
// note and a Transcript, so it does not.
const QByteArray structuredDay = "---\ndate: 2026-03-05\n---\n\n# Thursday, March 5, 2026\n\n"
                                 "## Budget\n*3:07 PM*\n\n### Summary\nS";
const QByteArray fallbackDay = "---\ndate: 2026-03-06\n---\n\n# Friday, March 6, 2026\n\n"
                               "## Call\n*9:00 AM*\n\n> Note: x\n\n### Transcript\nhello";

class NoteStorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DateFormatting::setDefaultLocaleAndTimeZone("en_US", "Europe/Berlin");
        ASSERT_TRUE(folder.isValid());
    }

    QString path(const QString &name) const { return folder.filePath(name); }

    // Creation dates come from the file system, whose clock may be coarse: a file is made
    // again until its creation date lies after the one before.
    void createInOrder(const QList<std::pair<QString, QByteArray>> &files) {
        // Holds the creation date of the previous file; the first file is accepted with any date.
        std::optional<QDateTime> previous;
        for (const auto &[name, bytes] : files) {
            for (;;) {
                writeBytes(path(name), bytes);
                const std::optional<QDateTime> created = FileTimes::creationDate(path(name));
                ASSERT_TRUE(created) << name.toStdString();
                if (!previous || *created > *previous) {
                    previous = created;
                    break;
                }
                // The file is removed before it is written again, so the rewrite gets a fresh
                // creation date instead of keeping the old one.
                QFile::remove(path(name));
            }
        }
    }

    QTemporaryDir folder;
};

TEST_F(NoteStorageTest, ListsNoteDocumentsNewestFirst) {
    // Only three of these are notes. The index, the guide, the recording, the upper-case .MD file,
    // the hidden file and the folder named like a note are all skipped. The day-named files are
    // created in a different order than their names sort, which shows that the listing follows
    // creation time and not the date in the name.
    createInOrder({
        {"2026-03-07.md", "# Saturday, March 7, 2026\n\n## A\n\n### Key Points\n- k"},
        {"index.md", "# Meeting Notes Index\n"},
        {"2026-03-05.md", structuredDay},
        {"CLAUDE.md", "# Guide"},
        {"2026-03-05_1507_recording.wav", "RIFF"},
        {"Readme.MD", "# Readme"},
        {".hidden.md", "# Hidden"},
        {"2026-03-06.md", fallbackDay},
    });
    ASSERT_TRUE(QDir(folder.path()).mkdir("folder.md"));

    const QList<NoteFile> notes = NoteStorage::recentNotes(folder.path(), 5);
    ASSERT_EQ(notes.size(), 3);
    EXPECT_EQ(notes[0].title, "Friday, March 6, 2026");
    EXPECT_FALSE(notes[0].isStructured) << "fallback transcripts only";
    EXPECT_EQ(notes[1].title, "Thursday, March 5, 2026");
    EXPECT_TRUE(notes[1].isStructured);
    EXPECT_EQ(notes[2].title, "Saturday, March 7, 2026");
    EXPECT_TRUE(notes[2].isStructured);

    const QUrl url = QUrl::fromLocalFile(path("2026-03-06.md"));
    EXPECT_EQ(notes[0].url, url);
    // Each note's id is the same URL as its location.
    EXPECT_EQ(notes[0].id, url);
    EXPECT_EQ(notes[0].date, FileTimes::creationDate(path("2026-03-06.md")));
    EXPECT_GT(notes[0].date, notes[1].date);
    EXPECT_GT(notes[1].date, notes[2].date);
}

TEST_F(NoteStorageTest, LimitKeepsTheNewest) {
    createInOrder({{"a.md", "# A"}, {"b.md", "# B"}, {"c.md", "# C"}});
    const QList<NoteFile> two = NoteStorage::recentNotes(folder.path(), 2);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].title, "C");
    EXPECT_EQ(two[1].title, "B");
    // A limit of zero yields an empty list rather than every note.
    EXPECT_TRUE(NoteStorage::recentNotes(folder.path(), 0).isEmpty());
}

TEST_F(NoteStorageTest, TitlesFallBackToTheFileName) {
    struct Case {
        const char *fileName;
        QByteArray content;
        const char *enTitle;
        const char *deTitle;
    };
    // Files without a usable level-one heading take their title from the file name. A leading date
    // plus a four-digit time becomes a short date-time in the locale, a date followed by an
    // underscore suffix becomes a short date, and a plain name or a name that is only a date is
    // kept as written. An empty heading still wins and gives an empty title. Content that is not
    // valid UTF-8 is titled from the name. None of these notes is structured.
    const Case cases[] = {
        {"2026-03-05_1507_call.md", "no heading", "Mar 5, 2026 3:07\u202fPM", "05.03.2026 15:07"},
        {"2026-03-05_notes.md", "", "Mar 5, 2026", "05.03.2026"},
        {"notes.md", "## Topics", "notes", "notes"},
        {"2026-03-05.md", "text", "2026-03-05", "2026-03-05"},
        {"empty-heading.md", "# \n# Later", "", ""},
        {"2026-03-06_0900_x.md", "\xff\xfe# Not UTF-8", "Mar 6, 2026 9:00\u202fAM",
         "06.03.2026 09:00"},
    };
    for (const Case &c : cases)
        writeBytes(path(c.fileName), c.content);

    // The same files are listed again under each locale, which shows that titles are formatted at
    // listing time.
    for (const char *locale : {"en_US", "de_DE"}) {
        DateFormatting::setDefaultLocaleAndTimeZone(locale, "Europe/Berlin");
        const QList<NoteFile> notes = NoteStorage::recentNotes(folder.path(), 10);
        ASSERT_EQ(notes.size(), std::size(cases));
        for (const Case &c : cases) {
            const auto note = std::find_if(notes.begin(), notes.end(), [&](const NoteFile &n) {
                return n.url == QUrl::fromLocalFile(path(c.fileName));
            });
            ASSERT_NE(note, notes.end()) << c.fileName;
            const char *expected = QString(locale) == "en_US" ? c.enTitle : c.deTitle;
            EXPECT_EQ(note->title.toStdString(), expected) << c.fileName << " in " << locale;
            EXPECT_FALSE(note->isStructured) << c.fileName;
        }
    }
}

TEST_F(NoteStorageTest, MissingFolderListsNothingAndGetsNoGuide) {
    const QString missing = path("missing");
    EXPECT_TRUE(NoteStorage::recentNotes(missing, 5).isEmpty());
    // Installing the guide into a missing folder must not create that folder.
    NoteStorage::installNotesFolderGuide(missing);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(NoteStorageTest, GuideIsInstalledReplacedWhenEditedAndLeftWhenEqual) {
    const QByteArray shipped = readBytes(":/NotesFolderCLAUDE.md");
    ASSERT_FALSE(shipped.isEmpty());
    const QString guide = path("CLAUDE.md");

    NoteStorage::installNotesFolderGuide(folder.path());
    EXPECT_EQ(readBytes(guide), shipped);

    // An unchanged inode shows that the second install left the identical file alone instead of
    // replacing it.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(guide).constData(), &before), 0);
    NoteStorage::installNotesFolderGuide(folder.path());
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(guide).constData(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an identical guide is not rewritten";

    // A guide edited by hand, or one that is not valid UTF-8, is overwritten with the shipped
    // copy.
    writeBytes(guide, shipped + "\nmy own line");
    NoteStorage::installNotesFolderGuide(folder.path());
    EXPECT_EQ(readBytes(guide), shipped);

    writeBytes(guide, "\xff\xfe");
    NoteStorage::installNotesFolderGuide(folder.path());
    EXPECT_EQ(readBytes(guide), shipped);
}

TEST_F(NoteStorageTest, RecordingNameHasMinuteResolution) {
    // The name uses year, month, day, hour and minute in the default time zone, Berlin here, and
    // drops the seconds, so 15:07:02 and 15:07:59 share one name.
    EXPECT_EQ(NoteStorage::recordingFileName(berlinTime(2026, 3, 5, 15, 7, 2)),
              "2026-03-05_1507_recording.wav");
    EXPECT_EQ(NoteStorage::recordingFileName(berlinTime(2026, 3, 5, 15, 7, 59)),
              NoteStorage::recordingFileName(berlinTime(2026, 3, 5, 15, 7, 0)));
    EXPECT_EQ(NoteStorage::recordingFileName(berlinTime(2026, 3, 5, 23, 58)),
              "2026-03-05_2358_recording.wav");
}

TEST_F(NoteStorageTest, RecordingFilesOfOneMinuteNeverShareAName) {
    const QDateTime start = berlinTime(2026, 3, 5, 15, 7, 10);
    // A -3 file already exists. The three creations take the plain name, then -2, then skip to -4,
    // and the existing file keeps its bytes.
    writeBytes(path("2026-03-05_1507_recording-3.wav"), "earlier");

    QStringList created;
    for (int i = 0; i < 3; ++i) {
        const std::optional<QString> file = NoteStorage::createRecordingFile(folder.path(), start);
        ASSERT_TRUE(file);
        created.append(QFileInfo(*file).fileName());
        EXPECT_EQ(QFileInfo(*file).size(), 0);
    }
    EXPECT_EQ(created,
              QStringList({"2026-03-05_1507_recording.wav", "2026-03-05_1507_recording-2.wav",
                           "2026-03-05_1507_recording-4.wav"}));
    EXPECT_EQ(readBytes(path("2026-03-05_1507_recording-3.wav")), "earlier");
}

TEST_F(NoteStorageTest, RecordingFileFailsWhereNothingCanBeCreated) {
    writeBytes(path("plain-file"), "x");
    const QDateTime start = berlinTime(2026, 3, 5, 15, 7);
    // A missing folder and a path that names a plain file both make creation throw
    // std::system_error.
    EXPECT_THROW(NoteStorage::createRecordingFile(path("missing"), start), std::system_error);
    EXPECT_THROW(NoteStorage::createRecordingFile(path("plain-file"), start), std::system_error);
}

} // namespace
