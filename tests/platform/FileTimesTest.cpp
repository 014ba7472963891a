/*
 * Checks FileTimes::creationDate. It reports the file's birth time when the file system provides
 * one, otherwise its modification time, and nothing for a missing file. Moving the modification
 * time far back tells the two sources apart.
 */
#include "FileTimes.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace {

TEST(FileTimes, CreationDateIsBirthTimeOrModificationTime) {
    QTemporaryDir dir;
    const QString path = dir.filePath("note.md");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const auto created = FileTimes::creationDate(path);
    ASSERT_TRUE(created);
    // A new file's date must be within a minute of now, whichever source is used.
    EXPECT_LE(qAbs(created->secsTo(QDateTime::currentDateTime())), 60);

    // Moving the modification time back shows which of the two is used.
    const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    // Sets both access and modification times to 1000000000 seconds since the epoch.
    ASSERT_EQ(::utimes(path.toLocal8Bit().constData(), old), 0);
    const auto after = FileTimes::creationDate(path);
    ASSERT_TRUE(after);
    if (QFileInfo(path).birthTime().isValid())
        EXPECT_EQ(*after, *created) << "birth time does not follow the modification time";
    else
        EXPECT_EQ(after->toSecsSinceEpoch(), 1000000000);

    // A path that does not exist gives no date.
    EXPECT_FALSE(FileTimes::creationDate(dir.filePath("missing.md")));
}

} // namespace
