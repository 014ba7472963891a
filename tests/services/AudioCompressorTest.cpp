/*
 * Tests AudioCompressor, which turns a 16 kHz WAV into an AAC M4A in a separate output folder,
 * either with one ffmpeg run or by encoding slices cut at quiet frames and muxing their joined AAC
 * stream when more than one CPU is usable. The pure helpers are checked directly: argument lists,
 * the slice plan and the usable CPU count. The other tests run compress through runWithClock on a
 * ManualClock, using real ffmpeg or shell scripts that fail, hang or record what they see. They
 * then check the output's format and quality, the error message and log line, the file modes, and
 * that no partial file stays behind.
 */
#include "AudioCompressor.h"
#include "LogCapture.h"
#include "RealComponents.h"
#include "ServiceTestSupport.h"
#include "SmallTmpfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>

using namespace ServiceTestSupport;
using namespace std::chrono_literals;
using AudioCompressor::Slice;

namespace {

// All test audio is 16 kHz, so N seconds are N × 16000 frames and 1024 frames last 0.064 s.
constexpr int rate = 16000;

class AudioCompressorTest : public ::testing::Test {
  protected:
    // The output folder exists before any test runs; outputs must land there and never beside the
    // input.
    AudioCompressorTest() { QDir().mkpath(outputFolder()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString outputFolder() const { return path("private"); }

    // A stand-in for ffmpeg: a shell script with the given body; $last is the output.
    QString fakeFfmpeg(const QByteArray &body) const {
        const QString script = path("fake-ffmpeg");
        QFile file(script);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // A for loop without a word list walks "$@", leaving the final argument, the output path,
        // in last for the body to use.
        file.write("#!/bin/sh\nfor last; do :; done\n" + body + "\n");
        file.close();
        // Owner read, write and execute only, so the script can be run as the program.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return script;
    }

    QString speechWav(const QString &name, int channels, int seconds) const {
        const QString wav = path(name);
        std::vector<std::int16_t> samples(std::size_t(seconds * rate * channels));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] =
                std::int16_t(8000 * std::sin(double(i) * 0.05) * std::sin(double(i) * 1e-4));
        writeWav(wav, channels, rate, samples);
        return wav;
    }

    QString compressOrThrow(const QString &input, int channels,
                            AudioCompressor::Options options = {},
                            QList<std::int64_t> quietFrames = {}) {
        // The Request holds the input, its channel count, the output folder and the quiet frames
        // where slices may be cut.
        return runWithClock(
            AudioCompressor::compress({input, channels, outputFolder(), std::move(quietFrames)},
                                      m_clock, options),
            m_clock);
    }

    // Filled by startCompression, so a test can move the clock while the compression is still
    // pending.
    struct Outcome {
        bool isDone = false;
        QString failure; // the error's message; empty when it succeeded
    };

    // Starts a compression that the test drives by hand; `outcome` is set when it ends.
    QCoro::Task<void> startCompression(AudioCompressor::Request request,
                                       AudioCompressor::Options options, Outcome &outcome) {
        // Only AudioCompressorError is caught; isDone is set after either ending, so a wait on it
        // can't stop before the message is stored.
        try {
            co_await AudioCompressor::compress(std::move(request), m_clock, std::move(options));
        } catch (const AudioCompressorError &error) {
            outcome.failure = error.message();
        }
        outcome.isDone = true;
    }

    // Runs the event loop until `condition` holds, for ten seconds at most.
    template <typename Condition> static bool waitUntil(Condition &&condition) {
        // Real elapsed time bounds the wait, not m_clock, because the tests move m_clock
        // themselves.
        QElapsedTimer started;
        started.start();
        while (!condition() && started.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Checked once more, so a condition that became true during the last slice of events still
        // counts.
        return condition();
    }

    QTemporaryDir m_dir;
    ManualClock m_clock;
};

QString probe(const QString &file, const QString &entry) {
    QProcess ffprobe;
    // Prints one field of the first audio stream as a bare value, with no key (csv with p=0).
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", entry,
                              "-of", "csv=p=0", file});
    ffprobe.waitForFinished();
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

mode_t fileMode(const QString &path) {
    struct stat info {};
    // Permission bits only; 0 when stat fails, which no expected mode equals.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// The M4A decoded back to interleaved 16-bit samples.
std::vector<std::int16_t> decoded(const QString &m4a) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", m4a, "-f", "s16le", "pipe:1"});
    ffmpeg.waitForFinished(-1);
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    // Two bytes per sample, interleaved by channel; a trailing odd byte is dropped.
    std::vector<std::int16_t> samples(std::size_t(bytes.size() / 2));
    memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

TEST_F(AudioCompressorTest, EncodesAacM4aWithTheRequestedChannels) {
    REQUIRE_REAL_COMPONENT(ffmpegProblem());
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        LogCapture log;
        const QString input = speechWav(QStringLiteral("rec%1.wav").arg(channels), channels, 20);
        const QByteArray before = fileBytes(input);

        const QString output = compressOrThrow(input, channels);

        // The output keeps the input's base name with .m4a and goes in the output folder.
        EXPECT_EQ(output, outputFolder() + QStringLiteral("/rec%1.m4a").arg(channels));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("rec%1.m4a").arg(channels))))
            << "nothing beside the input";
        // 0600: only the owner may read or write the compressed audio.
        EXPECT_EQ(fileMode(output), 0600u);
        EXPECT_EQ(probe(output, "stream=codec_name"), "aac");
        EXPECT_EQ(probe(output, "stream=channels").toInt(), channels);
        // At most 32 kbit/s per channel; the argument test shows 60000 for two channels, 30000
        // each.
        EXPECT_LE(probe(output, "stream=bit_rate").toInt(), 32000 * channels);
        EXPECT_EQ(fileBytes(output).mid(4, 4), "ftyp");
        EXPECT_EQ(fileBytes(input), before) << "the input is never changed";

        const qint64 inSize = QFileInfo(input).size();
        const qint64 outSize = QFileInfo(output).size();
        // Worked: a 20 s mono WAV holds 20 × 16000 × 2 = 640,000 bytes of samples, so the M4A must
        // stay below about 91,400 bytes.
        EXPECT_LT(outSize * 7, inSize) << "about an eighth of the WAV";
        const auto lines = log.records();
        // Exactly two records: the start line at Error level, then the result with the size ratio
        // rounded to a whole percent.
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

TEST_F(AudioCompressorTest, PassesArgumentListsForTheWholeTheSlicesAndTheJoin) {
    // Two channels get 60000 bit/s with the fast AAC coder, and -vn leaves out any video stream.
    const QStringList coder{"-vn", "-c:a", "aac",  "-aac_coder", "fast",
                            "-ac", "2",    "-b:a", "60000"};
    // -xerror makes ffmpeg stop at the first error, and -nostdin keeps it from reading standard
    // input.
    const QStringList quiet{"-nostdin", "-hide_banner", "-loglevel", "error", "-xerror"};
    EXPECT_EQ(AudioCompressor::wholeArguments("/a b/in.wav", "/p/in.m4a", 2),
              quiet + QStringList({"-y", "-i", "/a b/in.wav"}) + coder +
                  QStringList({"-f", "ipod", "/p/in.m4a"}));
    // Slice {8192, 40960} at 16 kHz: seek 8192/16000 = 0.512 s and run (40960 − 8192)/16000 =
    // 2.048 s; slices are written as ADTS, while the whole encode and the join write ipod (M4A).
    EXPECT_EQ(AudioCompressor::sliceArguments("/a b/in.wav", {8192, 40960}, rate, 2, "/p/s1.aac"),
              quiet +
                  QStringList({"-y", "-ss", "0.512000", "-t", "2.048000", "-i", "/a b/in.wav"}) +
                  coder + QStringList({"-f", "adts", "/p/s1.aac"}));
    EXPECT_EQ(AudioCompressor::sliceArguments("/in.wav", {0, -1}, rate, 2, "/p/s0.aac"),
              quiet + QStringList({"-y", "-i", "/in.wav"}) + coder +
                  QStringList({"-f", "adts", "/p/s0.aac"}))
        << "the last slice from the start: no seek, no limit";
    // The join copies the joined AAC without re-encoding and shifts it by −1024/16000 = −0.064 s,
    // one AAC frame.
    EXPECT_EQ(AudioCompressor::muxArguments("/p/joined.aac", "/p/in.m4a", rate),
              quiet + QStringList({"-y", "-itsoffset", "-0.064000", "-f", "aac", "-i",
                                   "/p/joined.aac", "-c:a", "copy", "-f", "ipod", "/p/in.m4a"}));
    // Only the folder and the extension change; the .trimmed part of the name stays.
    EXPECT_EQ(AudioCompressor::compressedPath("/n/x.trimmed.wav", "/p"), "/p/x.trimmed.m4a");
}

TEST_F(AudioCompressorTest, SlicesAreCutAtQuietFramesOnWholeAacFrames) {
    struct Case {
        const char *name;
        std::int64_t frames;
        QList<std::int64_t> quiet;
        int sliceCount;
        QList<Slice> expected;
    };
    // 100,000 frames is the shortest slice allowed in every case.
    const std::int64_t minimum = 100'000;
    // Each inner cut lands on a multiple of 1024 frames, e.g. 260,000/1024 = 253.9 rounds to 254 ×
    // 1024 = 260,096; one whole slice results when there is no quiet frame, one slice is asked
    // for, or the length is under two minimum slices.
    const Case cases[] = {
        {"nowhere to cut", 1'000'000, {}, 4, {{0, 1'000'000}}},
        {"one CPU", 1'000'000, {500'000}, 1, {{0, 1'000'000}}},
        {"too short for two", 150'000, {75'000}, 4, {{0, 150'000}}},
        // Targets 250,000, 500,000 and 750,000: the nearest quiet frame, rounded.
        {"nearest quiet frames",
         1'000'000,
         {100'000, 260'000, 490'000, 520'000, 880'000},
         4,
         {{0, 260'096}, {260'096, 490'496}, {490'496, 879'616}, {879'616, 1'000'000}}},
        // The same quiet frame is nearest to two targets; a slice would be too short.
        {"no short slices", 1'000'000, {480'000, 960'000}, 8, {{0, 480'256}, {480'256, 1'000'000}}},
    };
    // In the last case the eight targets 125,000 to 875,000 fall nearest 480,000 or 960,000; the
    // shared cut is kept once, and a cut near 960,000 would leave a final slice of about 40,000
    // frames, so it is dropped.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioCompressor::planSlices(c.frames, c.quiet, c.sliceCount, minimum),
                  c.expected);
    }
}

TEST_F(AudioCompressorTest, UsesTheCpusTheAffinityMaskAllows) {
    cpu_set_t previous;
    // The current mask is saved so it can be restored at the end.
    ASSERT_EQ(::sched_getaffinity(0, sizeof previous, &previous), 0);
    const int all = CPU_COUNT(&previous);
    // The count follows the affinity mask, not the number of CPUs in the machine.
    EXPECT_EQ(AudioCompressor::usableCpuCount(), all);
    // Pins the process to the first allowed CPU only, to see the count drop to one.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &previous))
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(AudioCompressor::usableCpuCount(), 1);
        break;
    }
    // Restores the full mask so later tests see all CPUs again.
    ASSERT_EQ(::sched_setaffinity(0, sizeof previous, &previous), 0);
}

// Speech-like bursts whose pitch glides, so a shifted or repeated frame cannot match,
// with a second of near silence before each quiet frame's neighbourhood.
std::vector<std::int16_t> burstsWithPauses(std::int64_t frames, int channels,
                                           const QList<std::int64_t> &pauses) {
    std::vector<std::int16_t> samples(std::size_t(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i) {
        bool paused = false;
        for (const std::int64_t pause : pauses)
            paused = paused || std::abs(i - pause) < rate / 2;
        const double t = double(i) / rate;
        for (int c = 0; c < channels; ++c) {
            const double pitch = 180 + 60 * std::sin(0.7 * t + c) + 20 * c;
            const double voice =
                6000 * std::sin(2 * M_PI * pitch * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3.1 * t));
            // Paused samples cycle through −3 to 3: near silence, but not exact zeros.
            samples[std::size_t(i * channels + c)] = std::int16_t(paused ? (i % 7) - 3 : voice);
        }
    }
    return samples;
}

// Signal-to-noise ratio in dB of `coded` against `original` over [from, to) frames.
double snrDb(const std::vector<std::int16_t> &original, const std::vector<std::int16_t> &coded,
             int channels, std::int64_t from, std::int64_t to) {
    double signal = 0, noise = 0;
    for (std::int64_t i = from * channels; i < to * channels; ++i) {
        const double x = original[std::size_t(i)];
        const double e = x - coded[std::size_t(i)];
        signal += x * x;
        noise += e * e;
    }
    // Noise is floored at 1, so identical signals give a finite value instead of dividing by zero.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST_F(AudioCompressorTest, SlicesJoinWithoutGapOrRepeat) {
    REQUIRE_REAL_COMPONENT(ffmpegProblem());
    const int channels = 2;
    // 640,300 frames are 625.29 AAC frames of 1024, so the last frame is partial.
    const std::int64_t frames = 40 * rate + 300; // not a whole number of AAC frames
    const QList<std::int64_t> pauses{10 * rate + 300, 20 * rate + 700, 30 * rate + 100};
    const std::vector<std::int16_t> original = burstsWithPauses(frames, channels, pauses);
    const QString input = path("talk.wav");
    writeWav(input, channels, rate, original);

    AudioCompressor::Options whole;
    whole.maxSlices = 1;
    // A single-piece encode sets the quality the sliced result must match.
    const std::vector<std::int16_t> reference = decoded(compressOrThrow(input, channels, whole));
    AudioCompressor::Options sliced;
    sliced.maxSlices = 4;
    sliced.minimumSlice = 5s;
    // The pauses serve as quiet frames; with 5 s minimum slices, the 40 s input can be cut near
    // 10, 20 and 30 s into four slices.
    const QString output = compressOrThrow(input, channels, sliced, pauses);
    // Checked after compressing: with one CPU the output is a single encode, and comparing it with
    // the reference says nothing about joins.
    if (AudioCompressor::usableCpuCount() < 2)
        GTEST_SKIP() << "one CPU: nothing was sliced";

    // Within one AAC frame of the input, and aligned from its first sample.
    const std::int64_t durationSamples = probe(output, "stream=duration_ts").toLongLong();
    // The duration must cover all 640,300 input frames and exceed them by less than one AAC frame,
    // so no frame was lost or repeated overall.
    EXPECT_GE(durationSamples, frames);
    EXPECT_LT(durationSamples, frames + AudioCompressor::aacFrameSamples);
    const std::vector<std::int16_t> joined = decoded(output);
    ASSERT_GE(std::int64_t(joined.size()), frames * channels);
    const double wholeSnr = snrDb(original, reference, channels, 0, frames);
    EXPECT_GT(wholeSnr, 10);
    // Over the whole length, the joined file may be at most 0.5 dB worse than the single encode.
    EXPECT_GT(snrDb(original, joined, channels, 0, frames), wholeSnr - 0.5);
    // Each slice on its own: a lost or repeated frame before it would shift it all.
    const QList<std::int64_t> bounds{0, pauses[0], pauses[1], pauses[2], frames};
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        SCOPED_TRACE(i);
        // Each slice region skips 1 s at both ends, e.g. [16,000, 144,300) for the first, which
        // leaves out the pauses; a shift anywhere before a region would ruin its SNR.
        EXPECT_GT(snrDb(original, joined, channels, bounds[i] + rate, bounds[i + 1] - rate),
                  wholeSnr - 1);
    }
}

TEST_F(AudioCompressorTest, FailuresAreClearAndLeaveNoPartialOutput) {
    struct Case {
        const char *name;
        QByteArray script;
        int slices;
        bool needsFfmpeg;
        QString message; // the whole message when a log line is expected, else its start
        QString logLine;
    };
    // The scripts fail in different ways: an exit code with stderr, a half-written output, empty
    // stderr, stderr that is not UTF-8, a SIGKILL, and slice outputs with no AAC. Two more fail
    // only the slice (-ss) or join (-itsoffset) run and hand every other run to real ffmpeg.
    const Case cases[] = {
        {"ffmpeg exits non-zero", "echo 'Invalid data found' >&2; exit 3", 1, false,
         "Audio compression failed: ffmpeg failed: Invalid data found",
         "ffmpeg failed (exit 3): Invalid data found"},
        {"ffmpeg leaves half a file", "printf 'half' > \"$last\"; echo 'No space left' >&2; exit 1",
         1, false, "Audio compression failed: ffmpeg failed: No space left",
         "ffmpeg failed (exit 1): No space left"},
        {"empty error output", "exit 1", 1, false,
         "Audio compression failed: ffmpeg failed: ", "ffmpeg failed (exit 1): "},
        {"error output not UTF-8", "printf '\\377\\376' >&2; exit 2", 1, false,
         "Audio compression failed: ffmpeg failed: unknown error",
         "ffmpeg failed (exit 2): unknown error"},
        {"killed by a signal", "kill -9 $$", 1, false,
         "Audio compression failed: ffmpeg failed: stopped by a signal",
         "ffmpeg failed (exit -1): stopped by a signal"},
        {"slices that are not AAC", "echo 'not audio' > \"$last\"", 3, false,
         "Audio compression failed: ffmpeg failed: 0 AAC frames for a slice", ""},
        {"one slice of several fails",
         "case \"$*\" in *-ss*) echo 'Disk quota exceeded' >&2; exit 5;; esac; exec ffmpeg \"$@\"",
         3, true, "Audio compression failed: ffmpeg failed: Disk quota exceeded",
         "ffmpeg failed (exit 5): Disk quota exceeded"},
        {"the join fails part-way",
         "case \"$*\" in *-itsoffset*) printf 'half' > \"$last\"; echo 'No space left' >&2; "
         "exit 1;; esac; exec ffmpeg \"$@\"",
         3, true, "Audio compression failed: ffmpeg failed: No space left",
         "ffmpeg failed (exit 1): No space left"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that hand runs to real ffmpeg are skipped when it isn't usable.
        if (c.needsFfmpeg && !ffmpegProblem().isEmpty())
            continue;
        LogCapture log;
        const QString input = speechWav("rec.wav", 1, 12);
        const QByteArray before = fileBytes(input);
        AudioCompressor::Options options;
        options.program = fakeFfmpeg(c.script);
        options.maxSlices = c.slices;
        options.minimumSlice = 2s;
        try {
            // Quiet frames at 4 s and 8 s (64,000 and 128,000 frames) of the 12 s input, with 2 s
            // minimum slices, are where the three-slice cases can cut.
            compressOrThrow(input, 1, options, {4 * rate, 8 * rate});
            ADD_FAILURE() << "no error";
        } catch (const AudioCompressorError &error) {
            EXPECT_EQ(error.kind(), AudioCompressorError::Case::compressionFailed);
            EXPECT_TRUE(error.message().startsWith(c.message)) << error.message().toStdString();
            if (!c.logLine.isEmpty()) {
                EXPECT_EQ(error.message(), c.message);
                EXPECT_TRUE(log.contains(Log::Level::Error, "AudioCompressor", c.logLine));
            }
        }
        // The output folder must be empty whatever failed, including half-written outputs and
        // slice files.
        EXPECT_EQ(QDir(outputFolder()).entryList(QDir::Files), QStringList()) << "nothing left";
        EXPECT_EQ(fileBytes(input), before);
    }
}

TEST_F(AudioCompressorTest, AFullDiskFailsTheCompressionAndLeavesNothing) {
    if (!ffmpegProblem().isEmpty())
        GTEST_SKIP() << ffmpegProblem().toStdString();
    const QString input = speechWav("rec.wav", 1, 30);
    // Both the whole encode and the slice-and-join path must leave nothing behind when the disk
    // fills part-way.
    for (const int slices : {1, 3}) {
        SCOPED_TRACE(slices);
        SmallTmpfs disk(48 * 1024); // less than the M4A needs
        REQUIRE_SMALL_TMPFS(disk);
        AudioCompressor::Options options;
        options.maxSlices = slices;
        options.minimumSlice = 2s;
        EXPECT_THROW(
            runWithClock(AudioCompressor::compress({input, 1, disk.path(), {10 * rate, 20 * rate}},
                                                   m_clock, options),
                         m_clock),
            AudioCompressorError);
        EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files), QStringList()) << "nothing left";
    }
}

TEST_F(AudioCompressorTest, MissingProgramOrInputOrAFileThatIsNoWavFail) {
    const QString wav = speechWav("rec.wav", 1, 1);
    const QString text = path("notes.wav");
    QFile file(text);
    file.open(QIODevice::WriteOnly);
    file.write("this is not a WAV file");
    file.close();
    // The first case is a program path that doesn't exist, the second a program name that can't be
    // found, and the third an input that doesn't exist; each must fail as std::system_error rather
    // than AudioCompressorError.
    const std::pair<QString, QString> fileErrors[] = {
        {"/nonexistent/ffmpeg", wav},
        {"tallowmere-no-such-program", wav},
        {"ffmpeg", path("missing.wav")},
    };
    for (const auto &[program, input] : fileErrors) {
        SCOPED_TRACE(program.toStdString() + " " + input.toStdString());
        AudioCompressor::Options options;
        options.program = program;
        EXPECT_THROW(compressOrThrow(input, 1, options), std::system_error);
    }
    AudioCompressor::Options options;
    // The script exits 0 without writing anything, so the error can only come from the
    // compressor's own check that the input is a RIFF WAVE file.
    options.program = fakeFfmpeg("exit 0");
    try {
        compressOrThrow(text, 1, options);
        ADD_FAILURE() << "no error";
    } catch (const AudioCompressorError &error) {
        EXPECT_EQ(error.message(), "Audio compression failed: not a RIFF WAVE file");
    }
    EXPECT_EQ(QDir(outputFolder()).entryList(QDir::Files), QStringList());
}

TEST_F(AudioCompressorTest, KillsAHungChildAtTheTimeOut) {
    const QString pidFile = path("pid");
    AudioCompressor::Options options;
    // exec keeps the shell's pid, so the pid written is that of the sleeping process the
    // compressor must kill.
    options.program = fakeFfmpeg("echo $$ > '" + pidFile.toUtf8() + "'; exec sleep 600");
    options.timeout = 45s;
    const QString input = speechWav("rec.wav", 1, 1);

    Outcome outcome;
    // task holds the coroutine so it keeps running while the test moves the clock.
    auto task = startCompression({input, 1, outputFolder(), {}}, options, outcome);
    QFile pid(pidFile);
    waitUntil([&pid] { return pid.size() > 0; });
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const int childPid = pid.readAll().trimmed().toInt();

    // One second short of the 45 s time-out, the compression must still be pending.
    m_clock.advance(44s);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(outcome.isDone) << "not before the time-out";
    // This second reaches 45 s, so the compressor must kill the child and report the time-out.
    m_clock.advance(1s);
    ASSERT_TRUE(waitUntil([&outcome] { return outcome.isDone; }));
    EXPECT_EQ(outcome.failure, "Audio compression failed: ffmpeg timed out after 45 s");
    // Signal 0 only checks existence; a non-zero result means the pid no longer names a process.
    EXPECT_NE(::kill(childPid, 0), 0) << "the child is gone";
    EXPECT_EQ(QDir(outputFolder()).entryList(QDir::Files), QStringList());
}

// The slices' files and their join sit beside the output, in the private folder: each
// child lists the folder with the modes when it starts.
TEST_F(AudioCompressorTest, SliceFilesAreOwnerOnlyAndNeverLeftBehind) {
    REQUIRE_REAL_COMPONENT(ffmpegProblem());
    if (AudioCompressor::usableCpuCount() < 2)
        GTEST_SKIP() << "one CPU: nothing is sliced";
    struct Case {
        const char *name;
        QByteArray script; // before the real ffmpeg
        bool hangs;        // until the time-out
        bool reachesJoin;
        QString failure;
    };
    // Writes the shell's pid and becomes a 600 s sleep, so the test knows when to move the clock
    // past the time-out.
    const QByteArray hang = "echo $$ > '" + path("pid").toUtf8() + "'; exec sleep 600";
    const Case cases[] = {
        {"success", "", false, true, ""},
        {"a slice fails", "case \"$*\" in *-ss*) exit 5;; esac", false, false,
         "Audio compression failed: ffmpeg failed: "},
        {"a slice hangs", "case \"$*\" in *-ss*) " + hang + ";; esac", true, false,
         "Audio compression failed: ffmpeg timed out after 45 s"},
        {"the join hangs", "case \"$*\" in *-itsoffset*) " + hang + ";; esac", true, true,
         "Audio compression failed: ffmpeg timed out after 45 s"},
    };
    const QString input = speechWav("rec.wav", 1, 12);
    const mode_t umaskBefore = ::umask(022); // a file made with the default mode would be 0644
    // The guard restores the umask even when an assertion ends the test early.
    const auto restoreUmask = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("pid"));
        QFile::remove(path("modes"));
        // Every ffmpeg run first appends the mode and name of each file in the output folder to
        // modes, so slice files, the joined stream and partial outputs are all seen while they
        // exist.
        const QByteArray listFolder = "for f in '" + outputFolder().toUtf8() +
                                      "'/*; do [ -e \"$f\" ] && stat -c '%a %n' \"$f\" >> '" +
                                      path("modes").toUtf8() + "'; done\n";
        AudioCompressor::Options options;
        options.program = fakeFfmpeg(listFolder + c.script + "\nexec ffmpeg \"$@\"");
        options.maxSlices = 3;
        options.minimumSlice = 2s;
        options.timeout = 45s;
        Outcome outcome;
        auto task =
            startCompression({input, 1, outputFolder(), {4 * rate, 8 * rate}}, options, outcome);
        // A hanging case waits until the script has written its pid, then moves the clock by the
        // full time-out to trigger the kill.
        if (c.hangs) {
            ASSERT_TRUE(waitUntil([this] { return QFileInfo(path("pid")).size() > 0; }));
            m_clock.advance(options.timeout);
        }
        ASSERT_TRUE(waitUntil([&outcome] { return outcome.isDone; }));

        EXPECT_EQ(outcome.failure, c.failure);
        QFile modes(path("modes"));
        ASSERT_TRUE(modes.open(QIODevice::ReadOnly));
        const QStringList seen = QString::fromUtf8(modes.readAll()).split('\n', Qt::SkipEmptyParts);
        for (const QString &line : seen)
            EXPECT_TRUE(line.startsWith("600 ")) << line.toStdString();
        // Some run must have seen a .slice file, and a .joined.aac file appears exactly when the
        // join step ran.
        EXPECT_TRUE(seen.filter(".slice").size() > 0);
        EXPECT_EQ(seen.filter(".joined.aac").size() > 0, c.reachesJoin);
        const QStringList left = QDir(outputFolder()).entryList(QDir::Files);
        // Only the finished rec.m4a may remain, and only on success; it is then removed so the
        // next case starts with an empty folder.
        EXPECT_EQ(left, c.failure.isEmpty() ? QStringList{"rec.m4a"} : QStringList{});
        for (const QString &name : left)
            QFile::remove(QDir(outputFolder()).filePath(name));
    }
}

TEST_F(AudioCompressorTest, CleanupRemovesWhatItCanAndReportsTheRest) {
    LogCapture log;
    const QString present = path("b.m4a");
    QFile(present).open(QIODevice::WriteOnly);
    // a.trimmed.wav doesn't exist and b.m4a does, so one removal fails and one succeeds; the
    // records follow the list order.
    AudioCompressor::cleanup({path("a.trimmed.wav"), present});
    EXPECT_FALSE(QFileInfo::exists(present));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].level, Log::Level::Error);
    // The failure text goes on with a reason, so only its start is fixed.
    EXPECT_TRUE(records[0].revealedText.startsWith("Failed to clean up a.trimmed.wav: "));
    EXPECT_EQ(records[1].level, Log::Level::Debug);
    EXPECT_EQ(records[1].revealedText, "Cleaned up temp file: b.m4a");

    LogCapture quiet;
    // An empty list logs nothing.
    AudioCompressor::cleanup({});
    EXPECT_TRUE(quiet.records().isEmpty());
}

} // namespace
