/*
 * Runs DailyNoteManager against a notes folder on a small tmpfs, which each test fills with a
 * filler file until writes hit "No space left on device". The checks demand all-or-nothing
 * results. An index too big to rewrite keeps its old bytes, a day document is created whole or not
 * at all, and an append that does not fit leaves both the document and the index as they were. A
 * note that fits is still saved when only its index entry cannot be written. Each failure must
 * appear as an Error record carrying the device's error text.
 */
#include "DailyNoteManager.h"

#include "DateFormatting.h"
#include "LogCapture.h"
#include "NoteTestFiles.h"
#include "SmallTmpfs.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using NoteTestFiles::berlinTime;
using NoteTestFiles::writeBytes;

const QString category = QStringLiteral("DailyNoteManager");
const QString noSpace = QStringLiteral("No space left on device");

// As text, so a failure shows the bytes readably.
std::string readBytes(const QString &path) {
    return NoteTestFiles::readBytes(path).toStdString();
}

// The reason is a private value: compare the text as revealed.
bool loggedError(const LogCapture &logs, const QString &revealedText) {
    for (const Log::Record &record : logs.records())
        if (record.level == Log::Level::Error && record.category == category &&
            record.revealedText == revealedText)
            return true;
    return false;
}

// The notes folder on a small tmpfs that the tests fill up.
class DailyNoteManagerDiskFullTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_SMALL_TMPFS(disk);
        DateFormatting::setDefaultLocaleAndTimeZone("en_US", "Europe/Berlin");
    }

    // Every note has the same title and a 760 s length, shown as 12m 40s, at 15:07 Berlin time.
    // The day picks the file, so 5 gives 2026-03-05.md, and the body decides how much must fit.
    DailyNoteManager::StructuredNote note(int day, const QString &body = "## Summary\nS.") const {
        DailyNoteManager::StructuredNote note;
        note.content = body;
        note.title = QStringLiteral("Budget review");
        note.duration = 760;
        note.date = berlinTime(2026, 3, day, 15, 7);
        note.folder = disk.path();
        return note;
    }

    QString dayDoc(int day) const {
        return disk.filePath(QStringLiteral("2026-03-%1.md").arg(day, 2, 10, QLatin1Char('0')));
    }
    QString index() const { return disk.filePath("index.md"); }

    // Every file left in the folder: nothing half-written may stay behind.
    QStringList files() const {
        return QDir(disk.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // An index of some kilobytes, so a rewrite needs several pages.
    QByteArray largeIndex() const {
        QByteArray text = "# Meeting Notes Index\n\n## 2026-03-04";
        for (int i = 0; i < 200; ++i)
            text += "\n- **Earlier note " + QByteArray::number(i) + "** (9:00\u202fAM, 1m) — Kept.";
        return text;
    }

    SmallTmpfs disk;
};

TEST_F(DailyNoteManagerDiskFullTest, IndexThatCannotBeRewrittenStaysByteForByte) {
    const QByteArray before = largeIndex();
    ASSERT_GT(before.size(), 2 * SmallTmpfs::pageBytes);
    writeBytes(index(), before);
    // Tried with no free bytes and with one free page, both less than a rewrite of the index
    // needs; afterwards only the filler and index.md may remain, so no temporary copy is left
    // behind.
    for (const qint64 freeBytes : {qint64(0), SmallTmpfs::pageBytes}) {
        ASSERT_TRUE(disk.fill(freeBytes));
        const LogCapture logs;
        DailyNoteManager::updateIndex("New", std::nullopt, berlinTime(2026, 3, 5, 9, 0),
                                      disk.path(), 60);
        EXPECT_EQ(readBytes(index()), before.toStdString()) << freeBytes << " bytes free";
        EXPECT_TRUE(loggedError(logs, "Failed to update index.md: " + noSpace));
        EXPECT_EQ(files(), QStringList({SmallTmpfs::fillerName(), "index.md"}));
        ASSERT_TRUE(disk.empty());
    }
}

TEST_F(DailyNoteManagerDiskFullTest, DayDocumentIsBornWholeOrNotAtAll) {
    ASSERT_TRUE(disk.fill());
    {
        const LogCapture logs;
        EXPECT_FALSE(DailyNoteManager::appendStructuredNote(note(5)));
        EXPECT_TRUE(loggedError(logs, "Failed to create daily doc: " + noSpace));
        EXPECT_FALSE(logs.anyContains("Appended"));
    }
    EXPECT_EQ(files(), QStringList({SmallTmpfs::fillerName()}));

    ASSERT_TRUE(disk.empty());
    // A zero-byte day document counts as not yet written: the append gives it the full front
    // matter and date heading, as the check for day 6 shows.
    writeBytes(dayDoc(6), ""); // as a full disk left it before
    for (const int day : {5, 6})
        EXPECT_EQ(DailyNoteManager::appendStructuredNote(note(day)), dayDoc(day));
    // en_US and Berlin make 15:07 read as 3:07 PM with a narrow no-break space, and March 5 as
    // Thursday.
    EXPECT_EQ(readBytes(dayDoc(5)),
              "---\ndate: 2026-03-05\n---\n\n# Thursday, March 5, 2026\n\n## Budget review\n"
              "*3:07\u202fPM · 12m 40s*\n\n### Summary\nS.");
    EXPECT_TRUE(
        readBytes(dayDoc(6)).starts_with("---\ndate: 2026-03-06\n---\n\n# Friday, March 6"));
}

TEST_F(DailyNoteManagerDiskFullTest, AppendThatDoesNotFitLeavesTheDocumentAsItWas) {
    ASSERT_TRUE(DailyNoteManager::appendStructuredNote(note(5)));
    const std::string document = readBytes(dayDoc(5));
    const std::string indexBefore = readBytes(index());
    // Longer than the free page and the rest of the document's last page together.
    const QString longBody = "## Summary\n" + QString(3 * SmallTmpfs::pageBytes, 'w');
    ASSERT_TRUE(disk.fill(SmallTmpfs::pageBytes));

    const LogCapture logs;
    // The append must fail as a whole: false is returned, the document stays byte-identical, and a
    // note that was not written gets no index entry.
    EXPECT_FALSE(DailyNoteManager::appendStructuredNote(note(5, longBody)));
    EXPECT_TRUE(loggedError(logs, "Failed to append to 2026-03-05.md: " + noSpace));
    EXPECT_EQ(readBytes(dayDoc(5)), document);
    EXPECT_EQ(readBytes(index()), indexBefore) << "an unwritten note is not indexed";
}

TEST_F(DailyNoteManagerDiskFullTest, NoteThatFitsIsSavedWhenItsIndexEntryDoesNot) {
    ASSERT_TRUE(DailyNoteManager::appendStructuredNote(note(5)));
    writeBytes(index(), largeIndex());
    const std::string document = readBytes(dayDoc(5));
    ASSERT_TRUE(disk.fill()); // the short section still fits in the document's last page

    const LogCapture logs;
    // The section write succeeds and its path is returned even though the index rewrite fails and
    // keeps its old bytes.
    EXPECT_EQ(DailyNoteManager::appendStructuredNote(note(5)), dayDoc(5));
    EXPECT_EQ(readBytes(dayDoc(5)),
              document + "\n\n## Budget review\n*3:07\u202fPM · 12m 40s*\n\n### Summary\nS.");
    EXPECT_EQ(readBytes(index()), largeIndex().toStdString());
    EXPECT_TRUE(loggedError(logs, "Failed to update index.md: " + noSpace));
    EXPECT_TRUE(logs.anyContains("Appended section 'Budget review'"));
}

} // namespace
