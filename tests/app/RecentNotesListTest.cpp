/*
 * Checks the recent notes list. It shows a header and a hint when empty, and otherwise one
 * NoteRowView per note with a mark, a lower-cased title and a relative date. A click opens the
 * note's URL through the workspace, and the dates refresh every interval only while the list is
 * shown, driven here by a ManualClock.
 */
#include "RecentNotesList.h"
#include "NoteRowView.h"

#include "DateFormatting.h"
#include "ManualClock.h"
#include "SettingsFixture.h"
#include "Theme.h"

#include <QLabel>
#include <QPointer>

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds a note at /notes/<title>.md, using that URL for its first two fields; structured chooses
// the ▣ or ▢ mark.
NoteFile note(const QString &title, bool structured, const QDateTime &date) {
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/notes/%1.md").arg(title));
    return {url, url, title, date, structured};
}

// Reads a row's child label by its object name, unchecked.
QString text(const QWidget *row, const char *name) {
    return row->findChild<QLabel *>(QString::fromLatin1(name))->text();
}

} // namespace

class RecentNotesListTest : public testing::Test {
  protected:
    // Fixes the locale and the time zone so texts such as "3 hr. ago" come out the same on any
    // machine.
    void SetUp() override {
        DateFormatting::setDefaultLocaleAndTimeZone(QStringLiteral("en_US"),
                                                    QStringLiteral("Europe/Berlin"));
    }
    ManualClock clock;
    RecordingWorkspace workspace;
    RecentNotesList list{clock, workspace};
};

TEST_F(RecentNotesListTest, EmptyListShowsTheHeaderAndTheHint) {
    list.setNotes({});
    EXPECT_EQ(list.findChildren<NoteRowView *>().size(), 0);
    QStringList texts;
    for (const QLabel *label : list.findChildren<QLabel *>())
        texts << label->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("recent"),
                                  QStringLiteral("no notes yet — hit record to begin.")}));
}

TEST_F(RecentNotesListTest, RowsShowMarkTitleAndRelativeDateInOrder) {
    const QDateTime now = clock.now();
    list.setNotes({note(QStringLiteral("Roadmap REVIEW"), true, now.addSecs(-3 * 3600)),
                   note(QStringLiteral("Voice memo"), false, now.addDays(-2))});
    const auto rows = list.findChildren<NoteRowView *>();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(text(rows[0], "title"), QStringLiteral("roadmap review"));
    EXPECT_EQ(text(rows[0], "mark"), QStringLiteral("▣"));
    EXPECT_EQ(
        rows[0]->findChild<QLabel *>(QStringLiteral("mark"))->palette().color(QPalette::WindowText),
        Theme::green());
    EXPECT_EQ(text(rows[0], "date"), QStringLiteral("3 hr. ago"));
    EXPECT_EQ(text(rows[1], "title"), QStringLiteral("voice memo"));
    EXPECT_EQ(text(rows[1], "mark"), QStringLiteral("▢"));
    EXPECT_EQ(
        rows[1]->findChild<QLabel *>(QStringLiteral("mark"))->palette().color(QPalette::WindowText),
        Theme::textSecondary());
    EXPECT_EQ(text(rows[1], "date"), QStringLiteral("2 days ago"));
    // The row shows the title in lower case, but the stored note keeps its original case.
    EXPECT_EQ(list.notes()[0].title, QStringLiteral("Roadmap REVIEW")) << "the note is not changed";
}

TEST_F(RecentNotesListTest, ClickingARowOpensItsDocument) {
    // No file exists at this URL; the click still hands it to the workspace.
    const NoteFile gone = note(QStringLiteral("deleted meanwhile"), true, clock.now());
    list.setNotes({gone});
    list.findChild<NoteRowView *>()->click();
    EXPECT_EQ(workspace.opened, QList<QUrl>{gone.url});
}

TEST_F(RecentNotesListTest, ALongTitleStaysOnOneLine) {
    // A 300-character title at a width of 320 must not wrap, keeping the row within 60 points
    // high.
    list.setNotes({note(QString(300, QLatin1Char('x')), true, clock.now())});
    list.setFixedWidth(320);
    list.adjustSize();
    const auto *title =
        list.findChild<NoteRowView *>()->findChild<QLabel *>(QStringLiteral("title"));
    EXPECT_FALSE(title->wordWrap());
    EXPECT_LE(list.findChild<NoteRowView *>()->sizeHint().height(), 60);
}

TEST_F(RecentNotesListTest, RelativeDatesMoveOnEveryMinuteWhileShown) {
    // Saved 59 minutes ago: one refresh while shown reads "1 hr. ago", and two more hours while
    // hidden change nothing.
    const QDateTime saved = clock.now().addSecs(-59 * 60);
    list.setNotes({note(QStringLiteral("Standup"), true, saved)});
    const auto dateShown = [&] { return text(list.findChild<NoteRowView *>(), "date"); };
    ASSERT_EQ(dateShown(), QStringLiteral("59 min. ago"));

    list.show();
    clock.advance(RecentNotesList::dateRefreshInterval);
    EXPECT_EQ(dateShown(), QStringLiteral("1 hr. ago"));

    list.hide();
    clock.advance(std::chrono::hours(2));
    EXPECT_EQ(dateShown(), QStringLiteral("1 hr. ago")) << "nothing is redrawn while hidden";
}

TEST_F(RecentNotesListTest, APressHeldAcrossADateRefreshStillOpensTheNote) {
    const NoteFile standup = note(QStringLiteral("Standup"), true, clock.now().addSecs(-60));
    list.setNotes({standup});
    list.show();
    const QPointer<NoteRowView> row = list.findChild<NoteRowView *>();
    // The press is held across a refresh. The QPointer would become null if the row were deleted.
    // The one-minute-old note then reads "2 min. ago", so the row was updated in place, and
    // releasing on it still opens the note.
    QTest::mousePress(row, Qt::LeftButton);
    clock.advance(RecentNotesList::dateRefreshInterval);
    ASSERT_TRUE(row) << "the row under the press is still there";
    QTest::mouseRelease(row, Qt::LeftButton);
    EXPECT_EQ(text(row, "date"), QStringLiteral("2 min. ago"));
    EXPECT_EQ(workspace.opened, QList<QUrl>{standup.url});
}
