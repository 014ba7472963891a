/*
 * Tests the Markdown daily documents DailyNoteManager writes: the metadata line under each section
 * heading, the text helpers that demote headings, extract a named section and cut a one-line
 * summary, and the three append paths. Each append writes into YYYY-MM-DD.md for the recording's
 * start day in the default time zone, creates that file with front matter and a dated title when
 * it is new, and adds an index entry. A failure to create or append must report no path, log an
 * Error and leave the index untouched. A failed index alone still reports the document.
 */
#include "DailyNoteManager.h"

#include "DateFormatting.h"
#include "FileSystemCalls.h"
#include "LogCapture.h"
#include "NoteTestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using NoteTestFiles::berlinTime;
using NoteTestFiles::readBytes;
using NoteTestFiles::readText;
using NoteTestFiles::writeBytes;

const QString category = QStringLiteral("DailyNoteManager");
// ICU writes a narrow no-break space before the day period of en_US short times.
const QString at1507 = QStringLiteral("3:07\u202fPM");

// A 15:00–16:00 Berlin meeting on March 5 with a fixed id; only title and attendees vary, and the
// fallback tests below use its title as the section heading.
MeetingEvent meetingWith(const QString &title, const QStringList &attendees) {
    return {"event-1", title,       berlinTime(2026, 3, 5, 15, 0), berlinTime(2026, 3, 5, 16, 0),
            attendees, std::nullopt};
}

class DailyNoteManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DateFormatting::setDefaultLocaleAndTimeZone("en_US", "Europe/Berlin");
        ASSERT_TRUE(folder.isValid());
    }

    // Baseline note: segments from speakers 0 and 1 give "2 speakers", and 760 s gives 12m 40s.
    // Status "complete" does not show in the metadata line.
    DailyNoteManager::StructuredNote structuredNote(const QString &content) const {
        DailyNoteManager::StructuredNote note;
        note.content = content;
        note.title = QStringLiteral("Budget review");
        note.segments = {{0, "a", 0, 1}, {1, "b", 1, 2}};
        note.tags = {"budget", "hiring"};
        note.status = QStringLiteral("complete");
        note.duration = 760;
        note.date = berlinTime(2026, 3, 5, 15, 7);
        note.folder = folder.path();
        return note;
    }

    QString dayDoc(const char *day = "2026-03-05") const {
        return folder.filePath(QString(day) + ".md");
    }
    QString index() const { return folder.filePath("index.md"); }

    QTemporaryDir folder;
};

struct MetadataCase {
    const char *name;
    DailyNoteManager::MetadataLine metadata;
    QString expected;
};

// Parts come in a fixed order, joined by " · " inside asterisks: start time, length, speaker count
// (left out at 0, singular at 1), attendees only when the list is non-empty, tags, status except
// "complete", and "auto" when set.
TEST_F(DailyNoteManagerTest, MetadataLineListsItsPartsInOrder) {
    const QDateTime date = berlinTime(2026, 3, 5, 15, 7);
    // Lengths split into whole minutes and seconds with the fraction dropped: 125.9 s is 2m 5s,
    // 59.9 s is 0m 59s, and negative infinity counts as 0m 0s.
    const MetadataCase cases[] = {
        {"every part",
         {date, 760, 2, meetingWith("M", {"Ana", "Bo"}), {"budget", "hiring"}, "partial", true},
         "*" + at1507 +
             " · 12m 40s · 2 speakers · attendees: Ana, Bo · tags: budget, hiring · partial · "
             "auto*"},
        {"time and length only",
         {date, 125.9, 0, std::nullopt, {}, std::nullopt, false},
         "*" + at1507 + " · 2m 5s*"},
        {"seconds truncated",
         {date, 59.9, 1, std::nullopt, {}, "complete", false},
         "*" + at1507 + " · 0m 59s · 1 speaker*"},
        {"three speakers, unstructured, empty attendees",
         {date, 0, 3, meetingWith("M", {}), {}, "unstructured", true},
         "*" + at1507 + " · 0m 0s · 3 speakers · unstructured · auto*"},
        {"negative and non-finite lengths count as none",
         {date, -std::numeric_limits<double>::infinity(), 0, std::nullopt, {}, std::nullopt, false},
         "*" + at1507 + " · 0m 0s*"},
    };
    for (const MetadataCase &c : cases)
        EXPECT_EQ(DailyNoteManager::metadataLine(c.metadata), c.expected) << c.name;

    // Under de_DE only the time changes, to 15:07; words such as "speaker" and "auto" stay
    // English.
    DateFormatting::setDefaultLocaleAndTimeZone("de_DE", "Europe/Berlin");
    EXPECT_EQ(DailyNoteManager::metadataLine({date, 61, 1, std::nullopt, {}, std::nullopt, true}),
              "*15:07 · 1m 1s · 1 speaker · auto*");
}

struct TextCase {
    const char *name;
    const char *input;
    std::optional<QString> expected;
};

TEST(DailyNoteManagerText, DemotesHeadingsAndDropsTheTitle) {
    // The first line is dropped when it is a level-one heading. Levels two and three gain one #,
    // level four stays, and a later level-one line is left alone; "##tight" without a space is no
    // heading.
    const TextCase cases[] = {
        {"levels", "# Title\n## Summary\n### Detail\n#### Deep\n# Other",
         QStringLiteral("### Summary\n#### Detail\n#### Deep\n# Other")},
        {"line breaks trimmed at the ends", "\n# T\n\nBody\n## S\n\n",
         QStringLiteral("Body\n### S")},
        {"no title line", "text\n##tight", QStringLiteral("text\n##tight")},
        {"CR line ends", "# T\rx", QStringLiteral("x")},
        {"every line break",
         "# T\u2028## S\u2029a\x0b### D\x0c\xc2\x85"
         "b\r\n\r\nc",
         QStringLiteral("### S\na\n#### D\n\nb\n\nc")},
    };
    // Every kind of line break becomes a line feed, with CRLF counting once, and leading and
    // trailing breaks are trimmed along with the blank line after a dropped title.
    for (const TextCase &c : cases)
        EXPECT_EQ(DailyNoteManager::demoteHeadings(QString::fromUtf8(c.input)), c.expected)
            << c.name;
}

TEST(DailyNoteManagerText, ExtractsTheNamedLevelTwoSection) {
    // A section starts at a level-two heading whose text begins with the name, so "Summary of the
    // call" matches but "Session Summary" does not. It runs to the next level-two heading, keeping
    // "### Sub", and continues under a repeated matching heading. The result is trimmed, and a
    // blank body gives no value.
    const TextCase cases[] = {
        {"until the next heading", "# T\n## Summary\n  First.\n### Sub\n## Key Points\n- k",
         QStringLiteral("First.\n### Sub")},
        {"prefix match", "## Summary of the call\nS", QStringLiteral("S")},
        {"repeated heading keeps collecting", "## Summary\na\n## Summary\nb\n## X",
         QStringLiteral("a\nb")},
        {"level three is not it", "### Summary\nS", std::nullopt},
        {"another name is not it", "## Session Summary\nS", std::nullopt},
        {"empty body", "## Summary\n \n## X", std::nullopt},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(DailyNoteManager::extractSection("Summary", QString::fromUtf8(c.input)),
                  c.expected)
            << c.name;
}

TEST(DailyNoteManagerText, OneLineSummaryEndsAtTheFirstSentence) {
    const QString words = QString("word ").repeated(50).trimmed(); // 249 characters
    const QString unbroken = QString("x").repeated(250);
    const QString accented = QString("e\u0301").repeated(250); // one character each
    // A sentence ends at a period followed by a space or a line break, so "2.5" does not end one;
    // the text is trimmed first and blank text yields no value.
    const TextCase cases[] = {
        {"first sentence", "  Revenue rose 2.5 percent. Next week we test.",
         QStringLiteral("Revenue rose 2.5 percent.")},
        {"sentence ends at a line break", "One.\nTwo. Three", QStringLiteral("One.")},
        {"short text without an end", "No period here", QStringLiteral("No period here")},
        {"blank", " \n\t ", std::nullopt},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(DailyNoteManager::oneLineSummary(QString::fromUtf8(c.input)), c.expected)
            << c.name;

    // Text over 200 characters with no earlier end is cut at the last space within the first 200
    // and marked "...". The 249 characters of words keep 40 words, 199 characters, and an unbroken
    // run keeps exactly 200. Length counts each accented letter as one character, and text of
    // exactly 200 stays whole.
    EXPECT_EQ(DailyNoteManager::oneLineSummary(words), QString("word ").repeated(39) + "word...");
    EXPECT_EQ(DailyNoteManager::oneLineSummary(unbroken), QString("x").repeated(200) + "...");
    EXPECT_EQ(DailyNoteManager::oneLineSummary(accented), QString("e\u0301").repeated(200) + "...");
    EXPECT_EQ(DailyNoteManager::oneLineSummary(QString("y").repeated(200)),
              QString("y").repeated(200));
}

TEST(DailyNoteManagerText, SummaryTextPrefersSummaryThenSessionSummary) {
    // The first sentence of Summary wins over Session Summary; with neither section there is no
    // summary.
    EXPECT_EQ(DailyNoteManager::summaryText("## Summary\nA. B.\n## Session Summary\nC."), "A.");
    EXPECT_EQ(DailyNoteManager::summaryText("## Session Summary\nC. D."), "C.");
    EXPECT_EQ(DailyNoteManager::summaryText("## Key Points\n- k"), std::nullopt);
}

TEST_F(DailyNoteManagerTest, FirstAndSecondNoteOfADay) {
    const LogCapture logs;
    // The note's own title, not the meeting's, names the section; the leading "# Budget review" is
    // dropped and the remaining headings are demoted one level.
    DailyNoteManager::StructuredNote first = structuredNote(
        "# Budget review\n## Summary\nWe agreed. More.\n## Key Points\n- k\n### Detail\nd");
    first.meeting = meetingWith("Budget", {"Ana", "Bo"});
    EXPECT_EQ(DailyNoteManager::appendStructuredNote(first), dayDoc());

    const QString afterFirst = "---\ndate: 2026-03-05\n---\n\n# Thursday, March 5, 2026\n\n"
                               "## Budget review\n*" +
                               at1507 +
                               " · 12m 40s · 2 speakers · attendees: Ana, Bo · tags: budget, "
                               "hiring*\n\n### Summary\nWe agreed. More.\n### Key Points\n- "
                               "k\n#### Detail\nd";
    EXPECT_EQ(readText(dayDoc()), afterFirst);
    // The same message is checked once with '<private>' standing for the title and file, and once
    // with both shown.
    EXPECT_TRUE(logs.contains(Log::Level::Info, category, "Created daily doc: <private>"));
    EXPECT_TRUE(logs.contains(Log::Level::Info, category,
                              "Appended section '<private>' to daily doc <private>"));
    EXPECT_TRUE(logs.anyContains("Appended section 'Budget review' to daily doc 2026-03-05.md"));

    DailyNoteManager::StructuredNote second = structuredNote("## Summary\nSecond.");
    // Without a title the heading becomes "Recording — " plus the start time. Two segments from
    // speaker 0 count as 1 speaker, and "partial" and "auto" join the metadata.
    second.title.reset();
    second.segments = {{0, "a", 0, 1}, {0, "b", 1, 2}};
    second.tags.clear();
    second.status = QStringLiteral("partial");
    second.isAuto = true;
    second.duration = 59.9;
    EXPECT_EQ(DailyNoteManager::appendStructuredNote(second), dayDoc());
    EXPECT_EQ(readText(dayDoc()), afterFirst + "\n\n## Recording — 3:07 PM\n*" + at1507 +
                                      " · 0m 59s · 1 speaker · partial · auto*\n\n### "
                                      "Summary\nSecond.");
    // Index entries use the first summary sentence, "We agreed.", and whole minutes: 760 s is 12m
    // and 59.9 s is 0m.
    EXPECT_EQ(readText(index()), "# Meeting Notes Index\n\n## 2026-03-05\n"
                                 "- **Budget review** (" +
                                     at1507 +
                                     ", 12m) — We agreed.\n"
                                     "- **Recording — 3:07 PM** (" +
                                     at1507 + ", 0m) — Second.");
}

TEST_F(DailyNoteManagerTest, DocumentFollowsTheLocale) {
    DateFormatting::setDefaultLocaleAndTimeZone("de_DE", "Europe/Berlin");
    DailyNoteManager::StructuredNote note = structuredNote("## Summary\nS.");
    note.title.reset();
    ASSERT_TRUE(DailyNoteManager::appendStructuredNote(note));
    // Under de_DE the weekday and month are German, while the "Recording — 3:07 PM" heading keeps
    // the English time and the metadata shows 15:07.
    EXPECT_EQ(readText(dayDoc()),
              "---\ndate: 2026-03-05\n---\n\n# Donnerstag, März 5, 2026\n\n"
              "## Recording — 3:07 PM\n*15:07 · 12m 40s · 2 speakers · tags: budget, hiring*\n\n"
              "### Summary\nS.");
}

TEST_F(DailyNoteManagerTest, TheRecordingStartChoosesTheDay) {
    struct Case {
        QDateTime start;
        const char *zone;
        const char *fileName;
    };
    // The day comes from the start in the default zone: 00:01 in Berlin on March 6 is 18:01 on
    // March 5 in New York, six hours behind before US daylight time begins.
    const Case cases[] = {
        {berlinTime(2026, 3, 5, 23, 58), "Europe/Berlin", "2026-03-05.md"},
        {berlinTime(2026, 3, 6, 0, 1), "Europe/Berlin", "2026-03-06.md"},
        {berlinTime(2026, 3, 6, 0, 1), "America/New_York", "2026-03-05.md"},
    };
    for (const Case &c : cases) {
        DateFormatting::setDefaultLocaleAndTimeZone("en_US", c.zone);
        DailyNoteManager::StructuredNote note = structuredNote("## Summary\nS.");
        note.date = c.start;
        EXPECT_EQ(DailyNoteManager::appendStructuredNote(note), folder.filePath(c.fileName))
            << c.fileName << " in " << c.zone;
    }
}

TEST_F(DailyNoteManagerTest, FallbackTranscriptSection) {
    const LogCapture logs;
    DailyNoteManager::FallbackTranscript transcript;
    transcript.folder = folder.path();
    transcript.date = berlinTime(2026, 3, 5, 15, 7);
    transcript.duration = 125;
    transcript.isAuto = true;

    // With no segments nothing is written: no file, no index and no log line, and the call reports
    // no path.
    EXPECT_FALSE(DailyNoteManager::appendFallbackTranscript(transcript));
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    EXPECT_TRUE(logs.lines(category).isEmpty());

    transcript.segments = {{0, "Hello", 0, 1}, {1, "Hi", 1, 2}};
    transcript.speakerName = QStringLiteral("Alex");
    transcript.meeting = meetingWith("Standup", {"Ana"});
    // Fallback sections take the meeting title as heading and add "unstructured" to the metadata
    // plus a note line. The transcript, labelled as AssembledTranscript does it, goes under "###
    // Transcript", and the index entry has no summary.
    EXPECT_EQ(DailyNoteManager::appendFallbackTranscript(transcript), dayDoc());
    EXPECT_TRUE(readText(dayDoc()).endsWith(
        "# Thursday, March 5, 2026\n\n## Standup\n*" + at1507 +
        " · 2m 5s · 2 speakers · attendees: Ana · unstructured · auto*\n\n"
        "> Note: This transcript could not be structured automatically.\n\n"
        "### Transcript\n**Alex:** Hello\n\n**Them:** Hi"));
    EXPECT_TRUE(readText(index()).endsWith("\n- **Standup** (" + at1507 + ", 2m)"));
    EXPECT_TRUE(logs.contains(Log::Level::Info, category,
                              "Appended fallback section '<private>' to <private>"));

    // Without a meeting and a name, the heading falls back to the recording time and speaker 0 is
    // labelled "Me".
    transcript.meeting.reset();
    transcript.speakerName.reset();
    ASSERT_TRUE(DailyNoteManager::appendFallbackTranscript(transcript));
    EXPECT_TRUE(readText(dayDoc()).contains("\n\n## Recording — 3:07 PM\n"));
    EXPECT_TRUE(readText(dayDoc()).endsWith("**Me:** Hello\n\n**Them:** Hi"));
}

TEST_F(DailyNoteManagerTest, MultiTopicSessionSection) {
    const LogCapture logs;
    DailyNoteManager::MultiTopicSession session;
    session.title = QStringLiteral("Planning session");
    session.sessionSummary = QStringLiteral("  Three topics. Then more.");
    session.topicsMarkdown = QStringLiteral("### Topic one\nx");
    session.fullTranscript = QStringLiteral("**Me:** hi");
    session.duration = 900;
    session.speakerCount = 2;
    session.tags = {"plan"};
    session.date = berlinTime(2026, 3, 5, 15, 7);
    session.folder = folder.path();
    session.truncated = true;

    EXPECT_EQ(DailyNoteManager::appendMultiTopicSession(session), dayDoc());
    // The session summary goes into the document untrimmed, leading spaces included, while the
    // index takes only its first sentence. Truncated adds "partial", and "auto" appears though
    // isAuto is never set here.
    EXPECT_TRUE(readText(dayDoc()).endsWith(
        "\n\n## Planning session\n*" + at1507 +
        " · 15m 0s · 2 speakers · tags: plan · partial · auto*\n\n### Session Summary\n  Three "
        "topics. Then more.\n\n### Topic one\nx\n\n### Full Transcript\n**Me:** hi"));
    EXPECT_TRUE(readText(index()).endsWith("(" + at1507 + ", 15m) — Three topics."));
    EXPECT_TRUE(logs.contains(Log::Level::Info, category,
                              "Appended multi-topic session '<private>' to <private>"));

    // Without a summary its section is left out, a speaker count of 0 drops the speakers part, and
    // the new date opens 2026-03-06.md.
    session.sessionSummary.reset();
    session.speakerCount = 0;
    session.truncated = false;
    session.date = berlinTime(2026, 3, 6, 10, 0);
    ASSERT_TRUE(DailyNoteManager::appendMultiTopicSession(session));
    EXPECT_TRUE(readText(dayDoc("2026-03-06"))
                    .endsWith("\n\n## Planning session\n*10:00\u202fAM · 15m 0s · tags: plan · "
                              "auto*\n\n### Topic one\nx\n\n### Full Transcript\n**Me:** hi"));
    // March 6 is a day not yet listed, so its block sits above March 5's and its entry is followed
    // by a line break.
    EXPECT_TRUE(readText(index()).contains("- **Planning session** (10:00\u202fAM, 15m)\n"));
}

TEST_F(DailyNoteManagerTest, UnwrittenNoteIsNotReportedAsSaved) {
    writeBytes(folder.filePath("plain-file"), "x");
    DailyNoteManager::FallbackTranscript transcript;
    transcript.segments = {{0, "Hello", 0, 1}};
    DailyNoteManager::MultiTopicSession session;
    session.title = QStringLiteral("S");

    // One folder does not exist and the other lies under a regular file. Each append kind must
    // fail with a create error as its first record and log no append, and the missing folder must
    // not be created.
    for (const QString &notesFolder :
         {folder.filePath("missing"), folder.filePath("plain-file/sub")}) {
        const LogCapture logs;
        DailyNoteManager::StructuredNote note = structuredNote("## Summary\nS.");
        note.folder = notesFolder;
        transcript.folder = notesFolder;
        session.folder = notesFolder;
        EXPECT_FALSE(DailyNoteManager::appendStructuredNote(note)) << notesFolder.toStdString();
        EXPECT_FALSE(DailyNoteManager::appendFallbackTranscript(transcript));
        EXPECT_FALSE(DailyNoteManager::appendMultiTopicSession(session));
        ASSERT_FALSE(logs.records().isEmpty());
        EXPECT_EQ(logs.records().first().level, Log::Level::Error);
        EXPECT_TRUE(
            logs.records().first().persistedText.startsWith("Failed to create daily doc: "));
        EXPECT_FALSE(logs.anyContains("Appended"));
    }
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("missing")));
}

TEST_F(DailyNoteManagerTest, DocumentThatCannotBeAppendedToIsNotReportedAsSaved) {
    // A directory under the day document's name makes the append fail with exactly one Error
    // record, and the index is not created.
    ASSERT_TRUE(QDir(folder.path()).mkdir("2026-03-05.md"));
    const LogCapture logs;
    EXPECT_FALSE(DailyNoteManager::appendStructuredNote(structuredNote("## Summary\nS.")));
    ASSERT_EQ(logs.records().size(), 1);
    EXPECT_EQ(logs.records().first().level, Log::Level::Error);
    EXPECT_TRUE(
        logs.records().first().revealedText.startsWith("Failed to append to 2026-03-05.md: "));
    EXPECT_FALSE(QFileInfo::exists(index())) << "an unwritten note is not indexed";
}

// A day's first note counts as saved only once the new document's name is on the disk.
TEST_F(DailyNoteManagerTest, ANewDaysDocumentIsInItsFolderBeforeItsNoteCountsAsSaved) {
    const QString folderSync = "fsync " + QFileInfo(folder.path()).canonicalFilePath() + "/";
    {
        const FileSystemCalls calls;
        ASSERT_EQ(DailyNoteManager::appendStructuredNote(structuredNote("## Summary\nS.")),
                  dayDoc());
        // Expected order: the rename that puts the new document under its day name, then the fsync
        // of the folder path, then the document's fdatasync after the note is added.
        const qsizetype created = calls.indexOf("rename ");
        ASSERT_GE(created, 0);
        EXPECT_TRUE(calls.calls().at(created).endsWith(" " + dayDoc()));
        const qsizetype synced = calls.indexOf(folderSync, created);
        EXPECT_GT(synced, created);
        EXPECT_GT(calls.indexOf("fdatasync " + dayDoc(), created), synced) << "then the note";
    }
    // Removing both files makes the next append create the day document again, so the failing
    // folder sync below is reached.
    QFile::remove(dayDoc());
    QFile::remove(index());
    FileSystemCalls calls;
    // The folder fsync failing with EIO must turn the whole append into a failure, reported with
    // the system's text for EIO and with no index written.
    calls.fail("fsync", "/", EIO);
    const LogCapture logs;
    EXPECT_FALSE(DailyNoteManager::appendStructuredNote(structuredNote("## Summary\nS.")));
    EXPECT_TRUE(logs.anyContains("Failed to create daily doc: Input/output error"));
    EXPECT_FALSE(QFileInfo::exists(index())) << "an unsaved note is not indexed";
}

TEST_F(DailyNoteManagerTest, FailedIndexAloneStillReportsTheDocument) {
    // A directory named index.md makes reading the index fail, yet the document is still written
    // and its path returned.
    ASSERT_TRUE(QDir(folder.path()).mkdir("index.md"));
    const LogCapture logs;
    EXPECT_EQ(DailyNoteManager::appendStructuredNote(structuredNote("## Summary\nS.")), dayDoc());
    EXPECT_TRUE(readText(dayDoc()).endsWith("### Summary\nS."));
    EXPECT_TRUE(logs.contains(Log::Level::Error, category, "Failed to read index.md"));
}

TEST_F(DailyNoteManagerTest, LineBreaksInATitleKeepTheNoteOnOneLine) {
    DailyNoteManager::FallbackTranscript transcript;
    transcript.segments = {{0, "Hello", 0, 1}};
    transcript.meeting = meetingWith("Weekly\r\nsync\u2028with\u2029team\n", {});
    transcript.date = berlinTime(2026, 3, 5, 15, 7);
    transcript.folder = folder.path();
    ASSERT_TRUE(DailyNoteManager::appendFallbackTranscript(transcript));
    // Every line break in the meeting title becomes one space and the trailing one is dropped, in
    // both the section heading and the index entry.
    EXPECT_TRUE(readText(dayDoc()).contains("\n\n## Weekly sync with team\n*"));
    EXPECT_TRUE(readText(index()).endsWith("\n- **Weekly sync with team** (" + at1507 + ", 0m)"));
}

} // namespace
