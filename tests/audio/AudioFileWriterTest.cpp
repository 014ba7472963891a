/*
 * Exercises AudioFileWriter directly. Each writer is opened on a path in a temporary folder, fed
 * raw 16-bit PCM chunks and released, usually by leaving a scope, after which WavTestFile reads
 * the file back. The tests pin down the file name, whole-frame appends, header sizes kept current
 * during and after recording, the size limit and open failures. They also show how a durability
 * sync that runs off the writing thread is observed through SyncProbe and reported, either by a
 * later write or by the closed() future. repairSizes is tested as a static step on files built
 * byte by byte.
 */
#include "AudioFileWriter.h"
#include "SyncProbe.h"
#include "WavTestFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

class AudioFileWriterTest : public ::testing::Test {
  protected:
    QString path(const QString &name) const { return folder.filePath(name); }
    QTemporaryDir folder;
};

TEST_F(AudioFileWriterTest, WritesTheFileUnderAWavName) {
    struct Case {
        const char *given, *written;
    };
    // Any other extension, or none, becomes .wav, and fileLocation reports the name actually
    // written.
    for (const Case c : {Case{"a.wav", "a.wav"}, Case{"b.caf", "b.wav"}, Case{"c", "c.wav"}}) {
        {
            AudioFileWriter writer(path(c.given), 16000, 1);
            writer.open();
            EXPECT_EQ(writer.fileLocation(), path(c.written));
        }
        // Read only after the writer's scope ended, which completes the file.
        EXPECT_TRUE(WavTestFile::read(path(c.written)).isValid) << c.given;
    }
}

TEST_F(AudioFileWriterTest, AppendsWholeFramesOnly) {
    struct Case {
        int channels;
        QByteArray chunk;
        std::size_t frames;
    };
    int number = 0;
    // 6 bytes hold three mono frames, or one 4-byte stereo frame with 2 bytes left over; 3 bytes
    // hold no stereo frame; an empty chunk adds nothing.
    for (const Case &c : {Case{1, QByteArray(6, '\1'), 3}, Case{2, QByteArray(6, '\1'), 1},
                          Case{2, QByteArray(3, '\1'), 0}, Case{1, QByteArray(), 0}}) {
        const QString file = path(QStringLiteral("f%1.wav").arg(++number));
        {
            AudioFileWriter writer(file, 16000, c.channels);
            writer.open();
            writer.write(c.chunk);
        }
        const auto wav = WavTestFile::read(file);
        EXPECT_EQ(wav.channels, c.channels);
        EXPECT_EQ(wav.frameCount(), c.frames) << c.chunk.size() << " bytes";
        // The file holds the header and whole frames only, so leftover bytes are never written.
        EXPECT_EQ(wav.fileSize, 44 + static_cast<qint64>(wav.dataSize));
    }
}

TEST_F(AudioFileWriterTest, ReleasingCompletesAOneSecondFile) {
    {
        AudioFileWriter writer(path("one.wav"), 16000, 1);
        writer.write(QByteArray(10, '\1')); // before open: nothing, no error
        writer.open();
        // 10 × 3200 = 32000 bytes = 16000 mono 16-bit frames, one second at 16 kHz, with a RIFF
        // size of 36 + 32000.
        for (int i = 0; i < 10; ++i)
            writer.write(QByteArray(3200, '\2'));
    }
    const auto wav = WavTestFile::read(path("one.wav"));
    ASSERT_TRUE(wav.isValid);
    EXPECT_EQ(wav.sampleRate, 16000u);
    EXPECT_EQ(wav.bitsPerSample, 16);
    EXPECT_EQ(wav.frameCount(), 16000u);
    EXPECT_EQ(wav.riffSize, 36u + 32000u);
    EXPECT_DOUBLE_EQ(wav.durationSeconds(), 1.0);
}

TEST_F(AudioFileWriterTest, TheHeaderCountsTheAudioWhileTheRecordingGoesOn) {
    AudioFileWriter writer(path("live.wav"), 16000, 2);
    writer.open();
    for (int i = 0; i < 60; ++i) // 6 s of stereo in 0.1 s chunks
        writer.write(QByteArray(6400, '\3'));
    const auto wav = WavTestFile::read(path("live.wav")); // the writer is still open
    // A file that is still being written must already count at least 5 of its 6 seconds in the
    // header.
    EXPECT_GE(wav.durationSeconds(), 5.0);
    EXPECT_EQ(wav.riffSize, 36 + wav.dataSize);
}

TEST_F(AudioFileWriterTest, StopsAcceptingDataAtTheLargestSize) {
    {
        // A limit of 4000 data bytes with 4-byte stereo frames: 3000 bytes fit, then the next
        // write stores the 1000 bytes that still fit and throws maximumSizeReached. Every later
        // write throws as well.
        AudioFileWriter writer(path("full.wav"), 16000, 2, 4000);
        writer.open();
        writer.write(QByteArray(3000, '\4'));
        try {
            writer.write(QByteArray(3000, '\5'));
            FAIL() << "accepted more than fits";
        } catch (const AudioFileWriterError &error) {
            EXPECT_EQ(error.errorCase(), AudioFileWriterError::Case::maximumSizeReached);
        }
        EXPECT_THROW(writer.write(QByteArray(4, '\6')), AudioFileWriterError);
    }
    const auto wav = WavTestFile::read(path("full.wav"));
    EXPECT_EQ(wav.dataSize, 4000u);
    EXPECT_EQ(wav.fileSize, 44 + 4000);
    // largestDataBytes is the most data whose RIFF size, data + 36, still fits in 32 bits.
    EXPECT_EQ(AudioFileWriter::largestDataBytes + 36, 0xFFFFFFFFull);
}

TEST_F(AudioFileWriterTest, OpenFailuresAreWriterErrors) {
    struct Case {
        QString location;
        double sampleRate;
        int channels;
        AudioFileWriterError::Case expected;
    };
    // A missing folder fails as cannotCreateFile; a zero sample rate or 3 channels fail as
    // invalidFormat. In every case the writer stays closed.
    for (const Case &c :
         {Case{path("missing/x.wav"), 16000, 1, AudioFileWriterError::Case::cannotCreateFile},
          Case{path("x.wav"), 0, 1, AudioFileWriterError::Case::invalidFormat},
          Case{path("x.wav"), 16000, 3, AudioFileWriterError::Case::invalidFormat}}) {
        AudioFileWriter writer(c.location, c.sampleRate, c.channels);
        try {
            writer.open();
            FAIL() << c.location.toStdString();
        } catch (const AudioFileWriterError &error) {
            EXPECT_EQ(error.errorCase(), c.expected);
        }
        EXPECT_FALSE(writer.isOpen());
    }
    AudioFileWriter writer(path("missing/x.wav"), 16000, 1);
    try {
        writer.open();
    } catch (const AudioFileWriterError &error) {
        // The message joins a fixed prefix with the system's error text.
        EXPECT_EQ(error.message(),
                  QStringLiteral("Failed to create audio file: No such file or directory"));
    }
}

TEST_F(AudioFileWriterTest, TheChannelCountCanChangeBeforeAudioIsWritten) {
    {
        AudioFileWriter writer(path("ch.wav"), 16000, 2);
        writer.open();
        // Allowed after open because no audio has been written yet; the header then describes
        // mono, and 6 bytes give 3 frames.
        writer.setChannels(1);
        writer.write(QByteArray(6, '\1'));
    }
    const auto wav = WavTestFile::read(path("ch.wav"));
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.frameCount(), 3u);
}

TEST_F(AudioFileWriterTest, NeverOpensAFileThatHoldsAnything) {
    const QString earlier = path("earlier.wav");
    QFile file(earlier);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFF and an earlier recording");
    file.close();
    // Opening a path whose file already holds bytes fails with File exists and leaves the earlier
    // content untouched.
    AudioFileWriter intruder(earlier, 16000, 1);
    try {
        intruder.open();
        FAIL() << "opened an existing recording";
    } catch (const AudioFileWriterError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Failed to create audio file: File exists"));
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "RIFF and an earlier recording");

    // An empty file reserved for the recording is taken over.
    QFile(path("reserved.wav")).open(QIODevice::WriteOnly);
    {
        // An existing empty file is reused: 3200 bytes become 1600 frames.
        AudioFileWriter writer(path("reserved.wav"), 16000, 1);
        writer.open();
        writer.write(QByteArray(3200, '\1'));
    }
    EXPECT_EQ(WavTestFile::read(path("reserved.wav")).frameCount(), 1600u);
}

TEST_F(AudioFileWriterTest, TheDurabilitySyncNeverHoldsUpTheWritingThread) {
    SyncProbe probe;
    // Blocks every sync until release(), to show that writes go on meanwhile.
    probe.hold();
    {
        AudioFileWriter writer(path("slow.wav"), 16000, 1);
        writer.open();
        for (int i = 0; i < 30; ++i) // 3 s: one header refresh
            writer.write(QByteArray(3200, '\1'));
        // Waits until the first sync has been reached and is held.
        ASSERT_TRUE(probe.waitFor(1, true));
        for (int i = 0; i < 30; ++i) // and another while the first sync is held up
            writer.write(QByteArray(3200, '\2'));
    } // let go while the sync is still held up
    const auto wav = WavTestFile::read(path("slow.wav"));
    // All 60 chunks, 6 × 32000 bytes, are in the file and its header once the writer is gone, even
    // though the sync is still blocked.
    EXPECT_EQ(wav.dataSize, 6u * 32000u);
    EXPECT_EQ(wav.fileSize, 44 + 6 * 32000);

    probe.release();
    EXPECT_TRUE(probe.waitFor(2)) << "the sync after the last refresh";
    // No sync ran on the test thread where the writes happened, and none was blocked past the
    // probe's limit.
    EXPECT_EQ(probe.callsOnThisThread(), 0);
    EXPECT_FALSE(probe.heldTooLong());
}

TEST_F(AudioFileWriterTest, ASyncThatFailedFailsTheNextWrite) {
    SyncProbe probe;
    probe.failWith(EIO);
    // Held by pointer so it can be destroyed while its closed() future is kept.
    auto writer = std::make_unique<AudioFileWriter>(path("lost.wav"), 16000, 1);
    writer->open();
    for (int i = 0; i < 20; ++i) // 2 s: a refresh and its sync
        writer->write(QByteArray(3200, '\1'));
    ASSERT_TRUE(probe.waitFor(1));
    // The failure reaches the writer a moment after the sync returned.
    std::optional<QString> failure;
    // Up to 5000 attempts 1 ms apart, about 5 s, each writing one 2-byte mono frame, until a write
    // throws the sync's failure.
    for (int attempt = 0; attempt < 5000 && !failure; ++attempt) {
        try {
            writer->write(QByteArray(2, '\1'));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } catch (const AudioFileWriterError &error) {
            failure = error.message();
        }
    }
    EXPECT_EQ(failure, QStringLiteral("Failed to write audio data: Input/output error"));
    // Taken before destruction; it completes once the writer's last sync has run.
    QFuture<std::optional<AudioFileWriterError>> closed = writer->closed();
    writer.reset();
    closed.waitForFinished();
    EXPECT_EQ(closed.result(), std::nullopt) << "told once, by the write";
}

// The last sync runs after the writer is gone, so its outcome comes with the close.
TEST_F(AudioFileWriterTest, TheCloseTellsWhetherTheLastSyncFailed) {
    struct Case {
        const char *name;
        int error;
        std::optional<AudioFileWriterError> reported;
    };
    // Error 0 lets the sync succeed, so closed() yields nothing; EIO yields a writeFailed error
    // carrying the system text.
    for (const Case &c : {Case{"synced.wav", 0, std::nullopt},
                          Case{"unsynced.wav", EIO,
                               AudioFileWriterError(AudioFileWriterError::Case::writeFailed,
                                                    QStringLiteral("Input/output error"))}}) {
        SyncProbe probe;
        probe.failWith(c.error);
        QFuture<std::optional<AudioFileWriterError>> closed;
        {
            AudioFileWriter writer(path(c.name), 16000, 1);
            writer.open();
            writer.write(QByteArray(3200, '\1')); // 0.1 s: no refresh, only the last sync
            // Obtained while the writer exists; the scope then ends and the future finishes once
            // the final sync has run.
            closed = writer.closed();
        }
        closed.waitForFinished();
        EXPECT_EQ(probe.callsOnThisThread(), 0) << c.name;
        EXPECT_EQ(closed.result(), c.reported) << c.name;
        EXPECT_EQ(WavTestFile::read(path(c.name)).frameCount(), 1600u) << c.name;
    }
    // A writer that was never opened has nothing to sync, so its future already holds nullopt.
    EXPECT_EQ(AudioFileWriter(path("never.wav"), 16000, 1).closed().result(), std::nullopt);
}

TEST_F(AudioFileWriterTest, RepairSetsTheSizesFromTheFilesLength) {
    // Builds a 44-byte PCM header for 16 kHz 16-bit audio whose two size fields claim dataSize,
    // whatever follows it.
    const auto header = [](int channels, std::uint32_t dataSize) {
        QByteArray bytes;
        const int frame = 2 * channels;
        const auto u32 = [&bytes](std::uint32_t v) {
            bytes.append(reinterpret_cast<const char *>(&v), 4);
        };
        const auto u16 = [&bytes](std::uint16_t v) {
            bytes.append(reinterpret_cast<const char *>(&v), 2);
        };
        bytes.append("RIFF");
        u32(36 + dataSize);
        bytes.append("WAVEfmt ");
        u32(16);
        u16(1);
        u16(static_cast<std::uint16_t>(channels));
        u32(16000);
        u32(16000 * frame);
        u16(static_cast<std::uint16_t>(frame));
        u16(16);
        bytes.append("data");
        u32(dataSize);
        return bytes;
    };
    struct Case {
        const char *name;
        QByteArray bytes;
        bool repairs;
        std::uint32_t dataSize;
    };
    const QByteArray audio(50003, '\7'); // a crash can cut a frame in two
    // The data size is taken from the file's length, cut to whole frames: 50003 bytes give 50002
    // for 2-byte mono frames and 50000 for 4-byte stereo frames, whatever the header claimed. A
    // header that is already right still reports success. A RIFX start, or a file shorter than 44
    // bytes, is refused and left as it was.
    for (const Case &c : {Case{"mono.wav", header(1, 32000) + audio, true, 50002},
                          Case{"stereo.wav", header(2, 16000) + audio, true, 50000},
                          Case{"right.wav", header(1, 50002) + audio.left(50002), true, 50002},
                          Case{"foreign.wav", "RIFX" + header(1, 4).mid(4) + audio, false, 4},
                          Case{"short.wav", header(1, 0).left(30), false, 0}}) {
        QFile file(path(c.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(AudioFileWriter::repairSizes(path(c.name)), c.repairs) << c.name;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        file.close();
        if (!c.repairs) {
            EXPECT_EQ(after, c.bytes) << c.name;
            continue;
        }
        const auto wav = WavTestFile::read(path(c.name));
        EXPECT_EQ(wav.dataSize, c.dataSize) << c.name;
        EXPECT_EQ(wav.riffSize, 36 + c.dataSize) << c.name;
        EXPECT_EQ(after.size(), 44 + static_cast<qsizetype>(c.dataSize)) << c.name;
        // Bytes 8 to 39, from the WAVE tag through the data tag, are untouched; the audio is kept
        // up to the new size, and the cut-off bytes are removed.
        EXPECT_EQ(after.mid(8, 32), c.bytes.mid(8, 32)) << c.name;
        EXPECT_EQ(after.mid(44), c.bytes.mid(44, c.dataSize)) << c.name;
    }
}

} // namespace
