/*
 * Tests how recordings that an earlier run left in the private temp folder are claimed and moved
 * into the notes folder. leave() plants files of a given length. claim() takes hold of the folder
 * and lists the leftovers it will handle. moveAll() waits on moveIntoNotesFolder() and returns how
 * many recordings it moved. A claim holds until its LeftoverRecordings is destroyed, and any claim
 * made meanwhile gets nothing. The last test reruns this binary as a child that writes a recording
 * and kills itself, then checks that the move repairs the stale header.
 */
#include "LeftoverRecordings.h"

#include "AudioFileWriter.h"
#include "ChildProcess.h"
#include "PrivateTempDirectory.h"
#include "WavTestFile.h"
#include "WorkflowTestSupport.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <csignal>
#include <unistd.h>

using namespace WorkflowTest;

namespace {

// Three names the claim counts as recordings: a manual one, an auto one, and one left empty. Their
// suffixes are only test identifiers.
const QString manualName = "tallowmere_0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.wav";
const QString autoName = "tallowmere_auto_11111111-2222-3333-4444-555555555555.wav";
const QString emptyName = "tallowmere_99999999-8888-7777-6666-555555555555.wav";

class LeftoverRecordingsTest : public WorkflowFixture {
  public:
    // The folder must exist before any move, since the second test shows a missing destination
    // makes the move fail.
    LeftoverRecordingsTest() { QDir().mkpath(notesFolder()); }

    QString leave(const QString &name, double seconds) {
        const QString path = QDir(PrivateTempDirectory::path()).filePath(name);
        // A length of zero or less gives an empty file, a .wav name gets a recording of that many
        // seconds, and any other name gets an empty file, so the planted copies carry no audio.
        if (seconds <= 0)
            PrivateTempDirectory::createFile(name); // created, never written
        else if (name.endsWith(".wav"))
            writeRecording(path, seconds);
        else
            QFile(path).open(QIODevice::WriteOnly);
        return path;
    }
    // Gives an empty array when the file cannot be opened, so a missing file compares like an
    // empty one.
    static QByteArray contents(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Blocks on the coroutine and returns its result, the number of recordings that reached the
    // folder.
    int moveAll(LeftoverRecordings &leftovers, const QString &folder) {
        auto task = leftovers.moveIntoNotesFolder(folder);
        return QCoro::waitFor(task);
    }
};

TEST_F(LeftoverRecordingsTest, EarlierRunsRecordingsMoveIntoTheNotesFolder) {
    // The manual recording's bytes are read before the move so the moved copy can be compared with
    // them.
    const QByteArray manual = contents(leave(manualName, 2));
    leave(autoName, 1);
    leave(emptyName, 0);
    leave("tallowmere_0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.trimmed.wav", 1);
    leave("tallowmere_0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.trimmed.m4a", 1);
    leave("2026-03-05_1507_recording.trimmed.wav", 1); // the copies of a kept recording
    leave("2026-03-05_1507_recording.trimmed.m4a", 1);
    leave("tallowmere_0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.trimmed.slice0.aac", 1);
    leave("tallowmere_0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.trimmed.joined.aac", 1);
    leave("someone-elses.wav", 1);

    // Of the nine planted files the claim counts three: the manual, auto and empty recordings. The
    // trimmed, slice and joined copies and the foreign name are not counted.
    std::optional<LeftoverRecordings> leftovers = LeftoverRecordings::claim();
    ASSERT_TRUE(leftovers);
    EXPECT_EQ(leftovers->recordings().size(), 3);
    // This run's own recording, started after the claim, is not a leftover.
    leave("tallowmere_aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee.wav", 1);

    // Two moved, not three: the empty recording yields no note file. Both survivors get the same
    // minute from the test clock, hence the optional -2 suffix in the pattern below.
    EXPECT_EQ(moveAll(*leftovers, notesFolder()), 2);
    const QStringList kept = notesFiles();
    ASSERT_EQ(kept.size(), 2) << kept.join(' ').toStdString();
    QList<QByteArray> keptContents;
    for (const QString &name : kept) {
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d_\\d{4}_recording(-2)?\\.wav$")
                        .match(name)
                        .hasMatch())
            << name.toStdString();
        keptContents << contents(QDir(notesFolder()).filePath(name));
    }
    EXPECT_TRUE(keptContents.contains(manual)) << "moved unchanged";
    // The copies are gone, while the foreign file and the recording made after the claim stay.
    EXPECT_EQ(tempFiles(), (QStringList{"someone-elses.wav",
                                        "tallowmere_aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee.wav"}));
    EXPECT_TRUE(
        log.contains(Log::Level::Info, "Pipeline", "Found 3 recording(s) left by an earlier run"));
    EXPECT_EQ(log.lines("Pipeline").filter("Recording kept in the notes folder as").size(), 2);
}

TEST_F(LeftoverRecordingsTest, ARecordingThatCannotMoveWaitsForTheNextStart) {
    leave(manualName, 1);
    {
        std::optional<LeftoverRecordings> leftovers = LeftoverRecordings::claim();
        ASSERT_TRUE(leftovers);
        // The gone folder does not exist, so nothing moves. Leaving the block destroys the claim
        // and frees the folder for the next one.
        EXPECT_EQ(moveAll(*leftovers, home.filePath("gone")), 0);
    }
    EXPECT_EQ(tempFiles(), QStringList{manualName});
    EXPECT_TRUE(log.anyContains("Could not move the recording into the notes folder"));

    // A fresh claim finds the same recording again and this time moves it.
    std::optional<LeftoverRecordings> next = LeftoverRecordings::claim();
    ASSERT_TRUE(next);
    EXPECT_EQ(moveAll(*next, notesFolder()), 1);
    EXPECT_TRUE(tempFiles().isEmpty());
}

// A second instance must not take the recordings the first is still making.
TEST_F(LeftoverRecordingsTest, OnlyOneRunningInstanceHoldsTheFolder) {
    std::optional<LeftoverRecordings> first = LeftoverRecordings::claim();
    ASSERT_TRUE(first);
    leave(manualName, 1);
    // The file is planted after the first claim, and a second claim is refused outright while the
    // first is held.
    EXPECT_FALSE(LeftoverRecordings::claim());
    first.reset();
    // Once the first claim is released, the file planted during it counts as a leftover.
    const std::optional<LeftoverRecordings> after = LeftoverRecordings::claim();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->recordings().size(), 1);
}

// 3.3 s, a different level every 0.1 s.
QByteArray killedWritersAudio() {
    // 33 chunks of 1600 16-bit mono samples, 3200 bytes each: 105600 bytes in all.
    QByteArray audio;
    for (int i = 0; i < 33; ++i)
        audio += constantChunk(1600, static_cast<qint16>(i + 1));
    return audio;
}

// Set in the process that records and is killed: this program again, so the writer runs
// in a process of its own rather than in a fork of a threaded one, which can deadlock.
constexpr char killedWriterVariable[] = "TALLOWMERE_KILLED_WRITER";

TEST(LeftoverRecordingsKilledWriter, RecordsUntilItIsKilled) {
    // Runs only as the child started by the rescue test, which sets the variable to the
    // recording's path.
    if (!qEnvironmentVariableIsSet(killedWriterVariable))
        GTEST_SKIP() << "runs only as the writer that a rescue test kills";
    const QByteArray audio = killedWritersAudio();
    AudioFileWriter writer(qEnvironmentVariable(killedWriterVariable), 16000, 1);
    writer.open();
    // Writes the chunks one at a time, then SIGKILL ends the process before the writer can finish
    // the file.
    for (int i = 0; i < 33; ++i)
        writer.write(audio.mid(i * 3200, 3200));
    ::kill(::getpid(), SIGKILL);
}

// The header counts only what the writer last brought up to date, seconds before a kill.
TEST_F(LeftoverRecordingsTest, ARecordingCutOffByAKillIsRescuedToItsLastFrame) {
    const QString path = QDir(PrivateTempDirectory::path()).filePath(manualName);
    const QByteArray audio = killedWritersAudio();
    // Reruns this binary filtered to the writer test, with the variable set to the path, and waits
    // up to two minutes.
    const ChildProcess::Outcome writer =
        ChildProcess::run({.testFilter = "LeftoverRecordingsKilledWriter.RecordsUntilItIsKilled",
                           .environment = {{killedWriterVariable, path}}},
                          std::chrono::minutes(2));
    ASSERT_TRUE(writer.hasEnded) << writer.output.toStdString();
    // A crash exit confirms the process died by the signal and did not return normally.
    ASSERT_EQ(writer.exitStatus, QProcess::CrashExit) << "killed, not ended\n"
                                                      << writer.output.toStdString();
    // 64000 data bytes is 2 s of 16 kHz 16-bit mono, well short of the 105600 bytes written.
    ASSERT_EQ(WavTestFile::read(path).dataSize, 2u * 32000u) << "as the kill left it";

    std::optional<LeftoverRecordings> leftovers = LeftoverRecordings::claim();
    ASSERT_TRUE(leftovers);
    EXPECT_EQ(moveAll(*leftovers, notesFolder()), 1);
    const QStringList kept = notesFiles();
    ASSERT_EQ(kept.size(), 1);
    const QString rescued = QDir(notesFolder()).filePath(kept.first());
    const auto wav = WavTestFile::read(rescued);
    // The move sets the data size from the audio actually on disk, 105600, and the RIFF size to 36
    // more. The bytes after the 44-byte header are exactly what the writer wrote.
    EXPECT_EQ(wav.dataSize, static_cast<std::uint32_t>(audio.size()));
    EXPECT_EQ(wav.riffSize, 36 + wav.dataSize);
    EXPECT_EQ(contents(rescued).mid(44), audio);
}

} // namespace
