#include "AudioCompressor.h"
#include "LogCapture.h"
#include "RealComponents.h"
#include "ServiceTestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <system_error>

using namespace ServiceTestSupport;
using namespace std::chrono_literals;

namespace {

class AudioCompressorTest : public ::testing::Test {
  protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A stand-in for ffmpeg: a shell script with the given body.
    QString fakeFfmpeg(const QByteArray &body) const {
        const QString script = path("fake-ffmpeg");
        QFile file(script);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return script;
    }

    QString speechWav(const QString &name, int channels, int seconds) const {
        const QString wav = path(name);
        std::vector<std::int16_t> samples(std::size_t(seconds * 16000 * channels));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] =
                std::int16_t(8000 * std::sin(double(i) * 0.05) * std::sin(double(i) * 1e-4));
        writeWav(wav, channels, 16000, samples);
        return wav;
    }

    QString compressOrThrow(const QString &input, int channels,
                            AudioCompressor::Options options = {}) {
        return runWithClock(AudioCompressor::compress(input, channels, m_clock, options), m_clock);
    }

    QTemporaryDir m_dir;
    ManualClock m_clock;
};

QString probe(const QString &file, const char *entry) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                              QStringLiteral("stream=%1").arg(entry), "-of", "csv=p=0", file});
    ffprobe.waitForFinished();
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

TEST_F(AudioCompressorTest, EncodesAacM4aWithTheRequestedChannels) {
    REQUIRE_REAL_COMPONENT(ffmpegProblem());
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        LogCapture log;
        const QString input = speechWav(QStringLiteral("rec%1.wav").arg(channels), channels, 20);
        const QByteArray before = [&] {
            QFile f(input);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();

        const QString output = compressOrThrow(input, channels);

        EXPECT_EQ(output, path(QStringLiteral("rec%1.m4a").arg(channels)));
        EXPECT_EQ(probe(output, "codec_name"), "aac");
        EXPECT_EQ(probe(output, "channels").toInt(), channels);
        EXPECT_LE(probe(output, "bit_rate").toInt(), 32000 * channels);
        QFile m4a(output);
        m4a.open(QIODevice::ReadOnly);
        EXPECT_EQ(m4a.read(8).mid(4), "ftyp");
        QFile original(input);
        original.open(QIODevice::ReadOnly);
        EXPECT_EQ(original.readAll(), before) << "the input is never changed";

        const qint64 inSize = QFileInfo(input).size();
        const qint64 outSize = QFileInfo(output).size();
        EXPECT_LT(outSize * 7, inSize) << "about an eighth of the WAV";
        const auto lines = log.records();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0].level, Log::Level::Error);
        EXPECT_EQ(lines[0].revealedText, QStringLiteral("Compressing %1 (%2 bytes) → M4A...")
                                             .arg(QFileInfo(input).fileName())
                                             .arg(inSize));
        EXPECT_EQ(lines[1].revealedText,
                  QStringLiteral("Compressed %1 → %2 bytes (%3%)")
                      .arg(inSize)
                      .arg(outSize)
                      .arg(QString::asprintf("%.0f", double(outSize) / double(inSize) * 100)));
    }
}

TEST_F(AudioCompressorTest, PassesAnArgumentListWithChannelsAndBitRate) {
    const QStringList arguments = AudioCompressor::ffmpegArguments("/a b/in.wav", "/a b/in.m4a", 2);
    EXPECT_EQ(arguments, QStringList({"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                      "/a b/in.wav", "-vn", "-c:a", "aac", "-ac", "2", "-b:a",
                                      "60000", "-f", "ipod", "/a b/in.m4a"}));
    EXPECT_EQ(AudioCompressor::compressedPath("/n/x.trimmed.wav"), "/n/x.trimmed.m4a");
}

TEST_F(AudioCompressorTest, FailuresAreClearAndLeaveNoPartialOutput) {
    struct Case {
        const char *name;
        QByteArray script; // empty: the real ffmpeg
        QString message;
        QString logLine;
    };
    const Case cases[] = {
        {"ffmpeg exits non-zero",
         "printf 'half' > \"${17}\"; echo 'Invalid data found' >&2; exit 3",
         "Audio compression failed: ffmpeg failed: Invalid data found",
         "ffmpeg failed (exit 3): Invalid data found"},
        {"empty error output", "exit 1",
         "Audio compression failed: ffmpeg failed: ", "ffmpeg failed (exit 1): "},
        {"error output not UTF-8", "printf '\\377\\376' >&2; exit 2",
         "Audio compression failed: ffmpeg failed: unknown error",
         "ffmpeg failed (exit 2): unknown error"},
        {"killed by a signal", "printf 'half' > \"${17}\"; kill -9 $$",
         "Audio compression failed: ffmpeg failed: stopped by a signal",
         "ffmpeg failed (exit -1): stopped by a signal"},
        {"real ffmpeg on a file that is not audio", {}, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const QString input = path("rec.wav");
        QFile file(input);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("this is not a WAV file");
        file.close();
        AudioCompressor::Options options;
        if (!c.script.isEmpty())
            options.program = fakeFfmpeg(c.script);
        else if (!ffmpegProblem().isEmpty())
            continue;
        try {
            compressOrThrow(input, 1, options);
            ADD_FAILURE() << "no error";
        } catch (const AudioCompressorError &error) {
            EXPECT_EQ(error.kind(), AudioCompressorError::Case::compressionFailed);
            EXPECT_TRUE(error.message().startsWith("Audio compression failed: ffmpeg failed: "));
            if (!c.message.isEmpty()) {
                EXPECT_EQ(error.message(), c.message);
                EXPECT_TRUE(log.contains(Log::Level::Error, "AudioCompressor", c.logLine));
            }
        }
        EXPECT_FALSE(QFileInfo::exists(path("rec.m4a")));
        EXPECT_TRUE(QFileInfo::exists(input));
    }
}

TEST_F(AudioCompressorTest, MissingProgramOrInputIsAFileError) {
    const QString wav = speechWav("rec.wav", 1, 1);
    const std::pair<QString, QString> cases[] = {
        {"/nonexistent/ffmpeg", wav},
        {"tallowmere-no-such-program", wav},
        {"ffmpeg", path("missing.wav")},
    };
    for (const auto &[program, input] : cases) {
        SCOPED_TRACE(program.toStdString() + " " + input.toStdString());
        AudioCompressor::Options options;
        options.program = program;
        EXPECT_THROW(compressOrThrow(input, 1, options), std::system_error);
        EXPECT_FALSE(QFileInfo::exists(path("rec.m4a")));
    }
}

TEST_F(AudioCompressorTest, KillsAHungChildAtTheTimeOut) {
    const QString pidFile = path("pid");
    AudioCompressor::Options options;
    options.program = fakeFfmpeg("echo $$ > '" + pidFile.toUtf8() +
                                 "'; printf 'partial' > \"${17}\"; exec sleep 600");
    options.timeout = 45s;
    const QString input = speechWav("rec.wav", 1, 1);

    bool done = false;
    QString failure;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await AudioCompressor::compress(input, 1, m_clock, options);
        } catch (const AudioCompressorError &error) {
            failure = error.message();
        }
        done = true;
    };
    auto task = run();
    QElapsedTimer started;
    started.start();
    while (!QFileInfo::exists(path("rec.m4a")) && started.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const int childPid = pid.readAll().trimmed().toInt();

    m_clock.advance(44s);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(done) << "not before the time-out";
    m_clock.advance(1s);
    while (!done && started.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    ASSERT_TRUE(done);
    EXPECT_EQ(failure, "Audio compression failed: ffmpeg timed out after 45 s");
    EXPECT_NE(::kill(childPid, 0), 0) << "the child is gone";
    EXPECT_FALSE(QFileInfo::exists(path("rec.m4a")));
}

TEST_F(AudioCompressorTest, CleanupRemovesWhatItCanAndReportsTheRest) {
    LogCapture log;
    const QString present = path("b.m4a");
    QFile(present).open(QIODevice::WriteOnly);
    AudioCompressor::cleanup({path("a.trimmed.wav"), present});
    EXPECT_FALSE(QFileInfo::exists(present));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].level, Log::Level::Error);
    EXPECT_TRUE(records[0].revealedText.startsWith("Failed to clean up a.trimmed.wav: "));
    EXPECT_EQ(records[1].level, Log::Level::Debug);
    EXPECT_EQ(records[1].revealedText, "Cleaned up temp file: b.m4a");

    LogCapture quiet;
    AudioCompressor::cleanup({});
    EXPECT_TRUE(quiet.records().isEmpty());
}

} // namespace
