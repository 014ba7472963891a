#include "AudioFileWriter.h"
#include "WavTestFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    for (const Case c : {Case{"a.wav", "a.wav"}, Case{"b.caf", "b.wav"}, Case{"c", "c.wav"}}) {
        {
            AudioFileWriter writer(path(c.given), 16000, 1);
            writer.open();
            EXPECT_EQ(writer.fileLocation(), path(c.written));
        }
        EXPECT_TRUE(WavTestFile::read(path(c.written)).isValid) << c.given;
    }
}

TEST_F(AudioFileWriterTest, AppendsWholeFramesOnly) {
    struct Case {
        int channels;
        QByteArray chunk;
        std::size_t frames;
    };
    for (const Case &c : {Case{1, QByteArray(6, '\1'), 3}, Case{2, QByteArray(6, '\1'), 1},
                          Case{2, QByteArray(3, '\1'), 0}, Case{1, QByteArray(), 0}}) {
        {
            AudioFileWriter writer(path("f.wav"), 16000, c.channels);
            writer.open();
            writer.write(c.chunk);
        }
        const auto wav = WavTestFile::read(path("f.wav"));
        EXPECT_EQ(wav.channels, c.channels);
        EXPECT_EQ(wav.frameCount(), c.frames) << c.chunk.size() << " bytes";
        EXPECT_EQ(wav.fileSize, 44 + static_cast<qint64>(wav.dataSize));
    }
}

TEST_F(AudioFileWriterTest, ReleasingCompletesAOneSecondFile) {
    {
        AudioFileWriter writer(path("one.wav"), 16000, 1);
        writer.write(QByteArray(10, '\1')); // before open: nothing, no error
        writer.open();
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
    EXPECT_GE(wav.durationSeconds(), 5.0);
    EXPECT_EQ(wav.riffSize, 36 + wav.dataSize);
}

TEST_F(AudioFileWriterTest, StopsAcceptingDataAtTheLargestSize) {
    {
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
    EXPECT_EQ(AudioFileWriter::largestDataBytes + 36, 0xFFFFFFFFull);
}

TEST_F(AudioFileWriterTest, OpenFailuresAreWriterErrors) {
    struct Case {
        QString location;
        double sampleRate;
        int channels;
        AudioFileWriterError::Case expected;
    };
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
        EXPECT_EQ(error.message(),
                  QStringLiteral("Failed to create audio file: No such file or directory"));
    }
}

TEST_F(AudioFileWriterTest, TheChannelCountCanChangeBeforeAudioIsWritten) {
    {
        AudioFileWriter writer(path("ch.wav"), 16000, 2);
        writer.open();
        writer.setChannels(1);
        writer.write(QByteArray(6, '\1'));
    }
    const auto wav = WavTestFile::read(path("ch.wav"));
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.frameCount(), 3u);
}

} // namespace
