/*
 * Tests how DailyNoteManager::updateIndex keeps index.md: a title line, then "## YYYY-MM-DD" day
 * headings, with entries under each in saved order and no line break after the last one. A day not
 * yet listed is added above all others, while a listed day gets its entry after its existing
 * entries. Other tests cover odd existing files (empty, one line, CRLF, byte-order mark, text that
 * only looks like a day heading), line breaks in titles and summaries, files that are not UTF-8,
 * and a folder that is a regular file. The last test runs the byte-level update against
 * Utf16NotesIndex over many fixtures and requires identical output and the same rejected files.
 */
#include "DailyNoteManager.h"

#include "DateFormatting.h"
#include "LogCapture.h"
#include "NoteTestFiles.h"
#include "Utf16NotesIndex.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using NoteTestFiles::berlinTime;
using NoteTestFiles::readBytes;
using NoteTestFiles::readText;
using NoteTestFiles::writeBytes;

const QString category = QStringLiteral("DailyNoteManager");

class NotesIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DateFormatting::setDefaultLocaleAndTimeZone("en_US", "Europe/Berlin");
        ASSERT_TRUE(folder.isValid());
    }

    // Notes at hh:00 on March `day`; the entry reads "- **title** (h:00 AM, Nm)".
    void add(int day, int hour, const QString &title,
             const std::optional<QString> &summary = std::nullopt, double duration = 60) {
        DailyNoteManager::updateIndex(title, summary, berlinTime(2026, 3, day, hour, 0),
                                      folder.path(), duration);
    }

    QString index() const { return readText(folder.filePath("index.md")); }

    QTemporaryDir folder;
};

TEST_F(NotesIndexTest, FirstNoteEverCreatesTheIndex) {
    const LogCapture logs;
    // 125 s is written as 2m because minutes are truncated; the summary follows an em dash, and a
    // new file gets the fixed title line.
    add(5, 9, "Standup", QStringLiteral("We met."), 125);
    EXPECT_EQ(index(), "# Meeting Notes Index\n\n## 2026-03-05\n- **Standup** (9:00\u202fAM, 2m) — "
                       "We met.");
    EXPECT_TRUE(logs.contains(Log::Level::Info, category, "Created index.md"));
}

TEST_F(NotesIndexTest, DaysNewestFirstWithEntriesInSavedOrder) {
    // 59.9 s truncates to 0m, and the second entry for the already listed day goes after the
    // first.
    add(5, 9, "a", std::nullopt, 59.9);
    add(5, 10, "b");
    EXPECT_EQ(index(), "# Meeting Notes Index\n\n## 2026-03-05\n"
                       "- **a** (9:00\u202fAM, 0m)\n"
                       "- **b** (10:00\u202fAM, 1m)");

    add(6, 9, "c");
    add(7, 9, "d");
    // Day 6 already has a heading below day 7, so e joins it after c instead of opening a new
    // block on top.
    add(6, 11, "e"); // the newest day is not the one it belongs to
    add(7, 10, "f");
    add(4, 23, "g"); // started the day before and saved last: a new day goes on top
    const QStringList lines = index().split('\n');
    EXPECT_EQ(lines, QStringList({
                         "# Meeting Notes Index",
                         "",
                         "## 2026-03-04",
                         "- **g** (11:00\u202fPM, 1m)",
                         "## 2026-03-07",
                         "- **d** (9:00\u202fAM, 1m)",
                         "- **f** (10:00\u202fAM, 1m)",
                         "## 2026-03-06",
                         "- **c** (9:00\u202fAM, 1m)",
                         "- **e** (11:00\u202fAM, 1m)",
                         "## 2026-03-05",
                         "- **a** (9:00\u202fAM, 0m)",
                         "- **b** (10:00\u202fAM, 1m)",
                     }));
    EXPECT_FALSE(index().endsWith('\n'));
}

TEST_F(NotesIndexTest, EntriesFollowTheLocale) {
    DateFormatting::setDefaultLocaleAndTimeZone("de_DE", "Europe/Berlin");
    add(5, 15, "Planung", QStringLiteral("Gut."), 600);
    // Under de_DE the time becomes a 24-hour 15:00 with no day period, while the title line and
    // the ISO day heading are unchanged.
    EXPECT_EQ(index(), "# Meeting Notes Index\n\n## 2026-03-05\n- **Planung** (15:00, 10m) — Gut.");
}

TEST_F(NotesIndexTest, UnusualExistingIndexes) {
    struct Case {
        const char *name;
        QByteArray existing;
        QByteArray expected;
    };
    const QByteArray entry = "## 2026-03-05\n- **n** (9:00\u202fAM, 1m)";
    // When the day has no heading, its block goes before the first existing day heading, after the
    // opening text and a blank line that is added if missing. A heading counts only as a whole
    // line, so "## 2026-03-055" and one inside an entry are other days. One ending in CR still
    // matches and gets the new entry with a plain LF.
    const Case cases[] = {
        {"empty file", "", "\n\n" + entry},
        {"one line", "# Mine", "# Mine\n\n" + entry},
        {"line break first", "\n# Mine", "\n# Mine\n\n" + entry},
        {"day heading inside a title is not the day",
         "# Meeting Notes Index\n\n## 2026-03-06\n- **Notes on ## 2026-03-05 plan** (9:00 AM, 1m)",
         "# Meeting Notes Index\n\n" + entry +
             "\n## 2026-03-06\n- **Notes on ## 2026-03-05 plan** (9:00 AM, 1m)"},
        {"longer heading is not the day", "# I\n\n## 2026-03-055\n- x",
         "# I\n\n" + entry + "\n## 2026-03-055\n- x"},
        {"byte-order mark kept", "\xef\xbb\xbf# I\n\n## 2026-03-04\n- y",
         "\xef\xbb\xbf# I\n\n" + entry + "\n## 2026-03-04\n- y"},
        {"title line without its empty line", "# Meeting Notes Index\n## 2026-03-04\n- y (1m)",
         "# Meeting Notes Index\n\n" + entry + "\n## 2026-03-04\n- y (1m)"},
        {"day heading before a CRLF", "# I\r\n\r\n## 2026-03-05\r\n- x\r\n## 2026-03-04\r\n- y",
         "# I\r\n\r\n## 2026-03-05\r\n- x\r\n- **n** (9:00\u202fAM, 1m)\n## 2026-03-04\r\n- y"},
    };
    for (const Case &c : cases) {
        writeBytes(folder.filePath("index.md"), c.existing);
        add(5, 9, "n");
        EXPECT_EQ(readBytes(folder.filePath("index.md")).toStdString(), c.expected.toStdString())
            << c.name;
    }
}

TEST_F(NotesIndexTest, LineBreaksInTitleAndSummaryBecomeSpaces) {
    // CRLF counts as one break, each break becomes a single space and trailing breaks are dropped,
    // so "First\r\npart" reads "First part"; a summary that is only a line break leaves no em dash
    // at all.
    add(5, 9, "Line\none", QStringLiteral("First\r\npart\u2029second.\n"));
    add(5, 10, "Two\u2028lines\r\n", QStringLiteral("\n"));
    EXPECT_EQ(index(), "# Meeting Notes Index\n\n## 2026-03-05\n"
                       "- **Line one** (9:00\u202fAM, 1m) — First part second.\n"
                       "- **Two lines** (10:00\u202fAM, 1m)");
}

TEST_F(NotesIndexTest, UnreadableIndexIsLeftAlone) {
    const QByteArray notUtf8 = "# Meeting Notes Index\n\n## 2026-03-05\n- \xff\xfe";
    writeBytes(folder.filePath("index.md"), notUtf8);
    const LogCapture logs;
    // The file is not valid UTF-8, so the update must log a read error and keep every byte rather
    // than rewrite it.
    add(5, 9, "n");
    EXPECT_EQ(readBytes(folder.filePath("index.md")), notUtf8);
    EXPECT_TRUE(logs.contains(Log::Level::Error, category, "Failed to read index.md"));
}

TEST_F(NotesIndexTest, IndexThatCannotBeCreatedIsLogged) {
    writeBytes(folder.filePath("plain-file"), "x");
    const LogCapture logs;
    // A regular file given as the folder makes creating index.md fail; exactly one Error record is
    // expected, and its persisted text starts with the create message.
    DailyNoteManager::updateIndex("n", std::nullopt, berlinTime(2026, 3, 5, 9, 0),
                                  folder.filePath("plain-file"), 60);
    ASSERT_EQ(logs.records().size(), 1);
    EXPECT_EQ(logs.records().first().level, Log::Level::Error);
    EXPECT_TRUE(logs.records().first().persistedText.startsWith("Failed to create index.md: "));
}

// The byte-level update writes exactly what the UTF-16 update wrote, and rejects
// exactly the files it could not decode.
TEST(NotesIndexBytes, SameBytesAsTheUtf16Update) {
    DateFormatting::setDefaultLocaleAndTimeZone("en_US", "Europe/Berlin");
    // A long valid index: byte-order mark and title, then days 28 down to 1 with day % 4 entries
    // each, so day 28 has none and day 27 has three, and the final line break is chopped off.
    QByteArray generated = "\xef\xbb\xbf# Meeting Notes Index\n\n";
    for (int day = 28; day >= 1; --day) {
        generated += "## 2026-02-" + QByteArray::number(day).rightJustified(2, '0');
        for (int note = 0; note < day % 4; ++note)
            generated += "\n- **R\xc3\xa9union \xe4\xbc\x9a\xe8\xad\xb0 \xf0\x9f\x93\x88 " +
                         QByteArray::number(note) + "** (9:00\u202fAM, 3m) \xe2\x80\x94 Ok.";
        generated += '\n';
    }
    generated.chop(1);
    const QByteArray fixtures[] = {
        generated,
        "",
        "# Meeting Notes Index",
        "# Meeting Notes Index\n",
        "# Meeting Notes Index\n\n## 2026-03-05\n- a\n## 2026-03-04\n- b\n",
        "# I\r\n\r\n## 2026-03-05\r\n- a\r\n## 2026-03-04\r\n- b",
        "\n\n\n## 2026-03-05",
        "\xf0\x9f\x93\x88\n\n## 2026-03-05 x\n- ## 2026-03-05\n## 2026-03-05",
        "# I\n\n## 2026-03-06\n- \xef\xbf\xbf \xf4\x8f\xbf\xbf \x00 \x7f",
        "# I\n\n## 2026-03-05\n- ok\n\xc0\xaf",     // overlong
        "# I\n\n## 2026-03-05\n- \xed\xa0\x80",     // an encoded surrogate
        "# I\n\n## 2026-03-05\n- \xf4\x90\x80\x80", // beyond U+10FFFF
        "# I\n\n## 2026-03-05\n- \xe2\x82",         // cut short at the end
        "# I\n\n## 2026-03-05\n- \x80 \xf8\x88\x80\x80\x80",
    };
    // A lone surrogate has no UTF-8 form, so summaries holding one, at the start or at the end,
    // check that both updates treat it alike.
    const QString loneSurrogate(QChar(0xd800));
    const std::pair<QDateTime, QString> notes[] = {
        {berlinTime(2026, 3, 5, 9, 0), "S\u00fc."},           // a day that is often listed
        {berlinTime(2026, 2, 14, 9, 0), "S" + loneSurrogate}, // a day deep in the file
        {berlinTime(2026, 3, 9, 9, 0), loneSurrogate + "S"},  // a new day
    };
    for (const QByteArray &fixture : fixtures) {
        for (const auto &[date, summary] : notes) {
            QTemporaryDir utf16;
            QTemporaryDir utf8;
            writeBytes(utf16.filePath("index.md"), fixture);
            writeBytes(utf8.filePath("index.md"), fixture);
            // The UTF-16 update reports whether it could decode the file; the byte-level update
            // must log a read error exactly when that report is false.
            const bool decoded =
                Utf16NotesIndex::updateIndex("T\u00ef\U0001F4C8", summary, date, utf16.path(), 61);
            // Logs are captured only around the byte-level call, so only its messages are checked.
            const LogCapture logs;
            DailyNoteManager::updateIndex("T\u00ef\U0001F4C8", summary, date, utf8.path(), 61);
            EXPECT_EQ(readBytes(utf8.filePath("index.md")).toStdString(),
                      readBytes(utf16.filePath("index.md")).toStdString())
                << fixture.toStdString() << " / " << date.toString().toStdString();
            EXPECT_EQ(logs.anyContains("Failed to read index.md"), !decoded)
                << fixture.toStdString();
        }
    }
}

} // namespace
