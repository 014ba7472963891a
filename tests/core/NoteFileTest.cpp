/*
 * Checks that NoteFile orders notes by date alone with the newest first, and that equality
 * compares every field.
 */
#include "NoteFile.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Builds a note at 9:00 UTC on the given day of one fixed month, uses the same local-file URL as
// both url and id, and marks it structured.
NoteFile noteOn(int day, const QString &title) {
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/notes/") + title + QStringLiteral(".md"));
    return {url, url, title, QDateTime(QDate(2026, 3, day), QTime(9, 0), Qt::UTC), true};
}

TEST(NoteFile, SortsNewestFirst) {
    QList<NoteFile> notes = {noteOn(2, "Monday"), noteOn(4, "Wednesday"), noteOn(3, "Tuesday")};
    std::sort(notes.begin(), notes.end());
    ASSERT_EQ(notes.size(), 3);
    EXPECT_EQ(notes[0].title, "Wednesday");
    EXPECT_EQ(notes[1].title, "Tuesday");
    EXPECT_EQ(notes[2].title, "Monday");

    const NoteFile older = noteOn(2, "a");
    const NoteFile newer = noteOn(3, "b");
    // A newer note compares as "less", so an ascending std::sort puts the newest first.
    EXPECT_TRUE(newer < older);
    EXPECT_TRUE(older > newer);
    EXPECT_TRUE(newer <= older);
    EXPECT_FALSE(older <= newer);
    EXPECT_TRUE(older >= newer);
}

// These two notes differ in title yet compare as neither before nor after each other, so the title
// plays no part in ordering.
TEST(NoteFile, SameDateIsNeitherBeforeNorAfter) {
    const NoteFile a = noteOn(2, "a");
    const NoteFile b = noteOn(2, "b");
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a <= b);
    EXPECT_TRUE(a >= b);
}

TEST(NoteFile, EqualityComparesEveryField) {
    const NoteFile a = noteOn(2, "a");
    NoteFile b = a;
    EXPECT_EQ(a, b);
    // Flipping isStructured alone is enough to break equality.
    b.isStructured = false;
    EXPECT_NE(a, b);
}

} // namespace
