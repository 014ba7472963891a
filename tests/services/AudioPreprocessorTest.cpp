/*
 * Tests the silence trimmer end to end on WAV files written into a per-test temporary folder.
 * trimSilence reads a recording and finds speech with detectSpeechRegions. It then either writes a
 * trimmed copy into the given copy folder or returns the input path untouched. Each test writes
 * its input with writeWav or raw header bytes and runs the trimmer. It then checks the result
 * record, the copy as read back by WavReader, the unchanged input bytes and the captured log
 * records. Detection works in windows of 512 frames at 16 kHz, so window n starts at n × 0.032 s,
 * which the cases use to place speech exactly.
 */
#include "AudioPreprocessor.h"
#include "LogCapture.h"
#include "ServiceTestSupport.h"
#include "WavReader.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>

using namespace ServiceTestSupport;
using AudioPreprocessor::TimeRange;

namespace {

constexpr int rate = 16000;
// Analysis window length in frames: 512 / 16000 = 0.032 s, so window 300 starts at 9.6 s. Speech
// is placed on whole-window boundaries throughout, so each window is either all speech or all
// silence.
constexpr std::int64_t window = 512;

// Gives each test its own temporary folder for inputs and copies, and a log capture that hasLine
// searches.
class AudioPreprocessorTest : public ::testing::Test {
  protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Removed with its contents when the test ends, so files from one test never reach another.
    QTemporaryDir m_dir;
    LogCapture m_log;
};

// Lines are compared with every value shown: several values here are private.
bool hasLine(const LogCapture &log, Log::Level level, const QString &text) {
    // Level, category and full revealed text must all match exactly; a line with the right text at
    // another level does not count.
    for (const Log::Record &record : log.records())
        if (record.level == level && record.category == "AudioPreprocessor" &&
            record.revealedText == text)
            return true;
    return false;
}

// Reads the whole file so a snapshot taken before trimming can be compared byte for byte
// afterwards.
QByteArray fileBytes(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Trimming `input` fails with an analysis error of exactly this text.
void expectAnalysisFailure(const QString &input, const std::string &message) {
    try {
        // The copy folder is the input's own folder, so a run that left a copy behind would show
        // as a .trimmed.wav file next to the input. An exception of any other type escapes the
        // catch below and fails the test.
        AudioPreprocessor::trimSilence(input, QFileInfo(input).path());
        ADD_FAILURE() << "no error";
    } catch (const AudioPreprocessorError &error) {
        EXPECT_EQ(error.kind(), AudioPreprocessorError::Case::analysisFailed);
        EXPECT_EQ(error.message().toStdString(), message);
    }
}

// Speech spans 9.6 s to 19.2 s. With 0.2 s of padding on each side, 9.4 s to 19.4 s is kept, which
// is 10.0 s or 160000 frames. That leaves 50 of 60 s as silence, the 83.3% in the log line.
TEST_F(AudioPreprocessorTest, TrimsToTheSpeechWindowsWithPadding) {
    const QString input = path("rec.wav");
    // Windows 300 to 599 of a 60-second file hold speech: 9.6 s to 19.2 s.
    writeWav(input, 1, rate, monoSignal(60 * rate, [](std::int64_t i) {
                 return i >= 300 * window && i < 600 * window;
             }));
    const QByteArray before = fileBytes(input);
    // A separate folder shows the copy goes where the caller asks, not beside the input.
    const QString copyFolder = path("private");
    QDir().mkpath(copyFolder);

    const auto result = AudioPreprocessor::trimSilence(input, copyFolder);

    EXPECT_EQ(result.url, copyFolder + "/rec.trimmed.wav");
    EXPECT_FALSE(QFileInfo::exists(path("rec.trimmed.wav"))) << "nothing beside the input";
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(result.url).constData(), &info), 0);
    // The mask drops the file-type bits so only permissions are compared; 0600 means read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a conversation: for its owner only";
    EXPECT_DOUBLE_EQ(result.originalDuration, 60.0);
    EXPECT_TRUE(result.quietFrames.isEmpty()) << "one stretch: nowhere to cut";
    WavReader copy(result.url);
    EXPECT_EQ(copy.frameCount(), 160000u);
    EXPECT_EQ(copy.channelCount(), 1);
    EXPECT_EQ(copy.sampleRate(), rate);
    EXPECT_EQ(fileBytes(input), before) << "the recording itself is never changed";
    EXPECT_TRUE(hasLine(m_log, Log::Level::Info, "Speech: 1 regions, 10.0s kept, 83.3% silence"));
    EXPECT_TRUE(hasLine(m_log, Log::Level::Info, "Analyzing rec.wav for silence (60.0s, 16000Hz)"));
}

// The two stretches are 30 windows long and 200 windows apart, far enough that they stay separate
// and the copy joins them end to end.
TEST_F(AudioPreprocessorTest, CopyHoldsTheKeptSamplesInOrder) {
    const QString input = path("stereo.wav");
    // Stereo: speech only on the right channel, two stretches far apart.
    const std::int64_t frames = 20 * rate;
    std::vector<std::int16_t> samples(std::size_t(frames * 2), 0);
    for (std::int64_t i = 0; i < frames; ++i) {
        const bool speech =
            (i >= 100 * window && i < 130 * window) || (i >= 300 * window && i < 330 * window);
        // Odd indices are the right channel of each interleaved frame. The value 1000 + i % 7
        // changes from frame to frame, so a wrong offset or a channel swap shows in the checks
        // below.
        samples[std::size_t(2 * i + 1)] = speech ? std::int16_t(1000 + i % 7) : 0;
    }
    writeWav(input, 2, rate, samples);

    const auto result = AudioPreprocessor::trimSilence(input, m_dir.path());

    WavReader copy(result.url);
    ASSERT_EQ(copy.channelCount(), 2);
    // 30 windows of speech plus 0.2 s of padding on each side, twice.
    EXPECT_EQ(copy.frameCount(), 2u * (30 * window + 2 * 3200));
    // The join lies at frame 21760 of the copy, where the first kept stretch ends and the second
    // begins.
    EXPECT_EQ(result.quietFrames, QList<std::int64_t>{30 * window + 2 * 3200}) << "the join";
    std::vector<char> bytes;
    // Frame 3200 of the copy is original frame 100 × 512 = 51200, whose right sample is 1000 +
    // 51200 % 7 = 1002; the left sample stays 0.
    copy.seekToFrame(3200); // the first speech frame, after the padding
    // One 16-bit stereo frame is four bytes: the left sample at offset 0 and the right at offset
    // 2, both little-endian.
    copy.readRaw(1, bytes);
    EXPECT_EQ(qFromLittleEndian<qint16>(bytes.data()), 0);
    EXPECT_EQ(qFromLittleEndian<qint16>(bytes.data() + 2), std::int16_t(1000 + (100 * window) % 7));
}

// Files under 10% silence, or with no speech at all, come back as the input path with no copy
// written; only the log line and the quiet-frame list tell the cases apart.
TEST_F(AudioPreprocessorTest, LeavesMostlySpokenOrSilentFilesAlone) {
    struct Case {
        const char *name;
        std::int64_t frames;
        bool (*isSpeech)(std::int64_t);
        const char *expectedLine;
        Log::Level level;
        QList<std::int64_t> quietFrames; // the middle of each silence kept
    };
    // The short pause is windows 300 to 329: 30 × 0.032 = 0.96 s of 20 s, or 4.8%, so the file is
    // kept whole. Its middle, window 315, is still reported as a quiet frame of the untouched
    // file. A file with zero frames is logged like an all-silent one.
    const Case cases[] = {
        {"all speech",
         5 * rate,
         [](std::int64_t) { return true; },
         "Below 10% silence threshold — skipping trim",
         Log::Level::Info,
         {}},
        {"one short pause",
         20 * rate,
         [](std::int64_t i) { return i < 300 * window || i >= 330 * window; },
         "Below 10% silence threshold — skipping trim",
         Log::Level::Info,
         {315 * window}},
        {"all silence",
         5 * rate,
         [](std::int64_t) { return false; },
         "No speech detected — returning full audio unchanged",
         Log::Level::Error,
         {}},
        {"no frames",
         0,
         [](std::int64_t) { return true; },
         "No speech detected — returning full audio unchanged",
         Log::Level::Error,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, so a line logged by an earlier case cannot satisfy this one.
        LogCapture log;
        const QString input = path(QString::fromUtf8(c.name) + ".wav");
        writeWav(input, 1, rate, monoSignal(c.frames, c.isSpeech));
        const auto result = AudioPreprocessor::trimSilence(input, m_dir.path());
        EXPECT_EQ(result.url, input);
        EXPECT_DOUBLE_EQ(result.originalDuration, double(c.frames) / rate);
        EXPECT_EQ(result.quietFrames, c.quietFrames);
        EXPECT_TRUE(hasLine(log, c.level, c.expectedLine));
        // trimmedPath gives where a copy would have been written, so this checks that none was
        // left there.
        EXPECT_FALSE(QFileInfo::exists(AudioPreprocessor::trimmedPath(input, m_dir.path())));
    }
}

// Calls detectSpeechRegions directly, which returns padded time ranges in seconds without writing
// any file. The cases fix the order (gaps are merged, then padding is added) and the clamping of
// ranges to the file's bounds.
TEST_F(AudioPreprocessorTest, SpeechRegionsMergeGapsAndPad) {
    // Each case: speech windows as [first, last) window indices in a 20-second file.
    struct Case {
        const char *name;
        QList<std::pair<int, int>> speechWindows;
        QList<TimeRange> expected;
    };
    const double w = double(window) / rate; // 0.032 s
    // At both ends padding is clamped. Window 0 would start at -0.2 s, and window 625 ends at 625
    // × 0.032 = 20.0 s, the file's end, so ranges stay within 0 to 20 s.
    const Case cases[] = {
        // A gap of 9 windows (0.288 s) is under 0.3 s: joined before padding.
        {"gap under 0.3 s", {{100, 110}, {119, 130}}, {{100 * w - 0.2, 130 * w + 0.2}}},
        // 12 windows (0.384 s): survives the gap merge, padding makes them overlap.
        {"gap under 0.4 s", {{100, 110}, {122, 130}}, {{100 * w - 0.2, 130 * w + 0.2}}},
        // 20 windows (0.64 s): 0.24 s of silence stays between them.
        {"gap over 0.4 s",
         {{100, 110}, {130, 140}},
         {{100 * w - 0.2, 110 * w + 0.2}, {130 * w - 0.2, 140 * w + 0.2}}},
        {"speech at both ends", {{0, 2}, {623, 625}}, {{0, 2 * w + 0.2}, {623 * w - 0.2, 20.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = path("regions.wav");
        // Frames inside any listed [first, last) window pair are speech, so each pair becomes an
        // exact span of samples.
        writeWav(input, 1, rate, monoSignal(20 * rate, [&](std::int64_t i) {
                     for (const auto &[first, last] : c.speechWindows)
                         if (i >= first * window && i < last * window)
                             return true;
                     return false;
                 }));
        WavReader reader(input);
        const auto ranges = AudioPreprocessor::detectSpeechRegions(
            reader, std::uint32_t(reader.frameCount()), rate);
        ASSERT_EQ(ranges.size(), c.expected.size());
        for (qsizetype i = 0; i < ranges.size(); ++i) {
            // The tolerance absorbs floating-point error from multiplying window indices by 0.032.
            EXPECT_NEAR(ranges[i].start, c.expected[i].start, 1e-9);
            EXPECT_NEAR(ranges[i].end, c.expected[i].end, 1e-9);
        }
    }
}

// Window 20 spans 0.64 s to 0.672 s, so the speech case expects 0.44 s to 0.872 s; without speech
// the single range is the whole 40 × 0.032 = 1.28 s file.
TEST_F(AudioPreprocessorTest, ThresholdSeparatesQuietSpeechFromSilence) {
    // Window 20 of 40 at a constant level: 100/32768 lies just above 0.00305, 99/32768
    // just below. Speech gives that window padded; silence gives the whole file.
    const double w = double(window) / rate;
    const std::pair<int, QList<TimeRange>> cases[] = {
        {100, {{20 * w - 0.2, 21 * w + 0.2}}},
        {99, {{0, 40 * w}}},
    };
    for (const auto &[level, expected] : cases) {
        SCOPED_TRACE(level);
        const QString input = path("level.wav");
        // Forty windows of zeros with only window 20 raised to one constant level, so that level
        // alone decides the outcome.
        std::vector<std::int16_t> samples(40 * window, 0);
        std::fill_n(samples.begin() + 20 * window, window, std::int16_t(level));
        writeWav(input, 1, rate, samples);
        WavReader reader(input);
        const auto ranges = AudioPreprocessor::detectSpeechRegions(reader, 40 * window, rate);
        ASSERT_EQ(ranges.size(), 1);
        EXPECT_NEAR(ranges.first().start, expected.first().start, 1e-9);
        EXPECT_NEAR(ranges.first().end, expected.first().end, 1e-9);
    }
}

// Only the last extension is replaced, and a name without one still gains .trimmed.wav; the
// input's folder is replaced by the copy folder.
TEST_F(AudioPreprocessorTest, CopyNameReplacesTheExtensionInTheCopyFolder) {
    EXPECT_EQ(AudioPreprocessor::trimmedPath("/n/a.b.wav", "/p"), "/p/a.b.trimmed.wav");
    EXPECT_EQ(AudioPreprocessor::trimmedPath("/n/rec", "/p"), "/p/rec.trimmed.wav");
}

// Builds a RIFF-style header: the 4-byte tag, then a little-endian size counting the 4-byte form
// type plus the chunks, then the form type. Tag and form type are parameters, so RF64 files can be
// written too.
QByteArray header(const char *riff, const char *wave, const QByteArray &chunks) {
    QByteArray bytes(riff, 4);
    QByteArray size(4, '\0');
    qToLittleEndian<quint32>(quint32(4 + chunks.size()), size.data());
    return bytes + size + QByteArray(wave, 4) + chunks;
}

// A negative declaredSize writes the body's real length. Any other value is written as given,
// which lets a chunk claim more bytes than the file holds.
QByteArray chunk(const char *id, const QByteArray &body, qint64 declaredSize = -1) {
    QByteArray size(4, '\0');
    qToLittleEndian<quint32>(quint32(declaredSize < 0 ? body.size() : declaredSize), size.data());
    return QByteArray(id, 4) + size + body;
}

// Fills the 16-byte PCM format body: format tag at 0, channels at 2, sample rate at 4, byte rate
// (rate × block alignment) at 8, block alignment at 12 and bits per sample at 14.
QByteArray fmtBody(int format, int channels, int rate, int bits, int blockAlign) {
    QByteArray body(16, '\0');
    qToLittleEndian<quint16>(quint16(format), body.data());
    qToLittleEndian<quint16>(quint16(channels), body.data() + 2);
    qToLittleEndian<quint32>(quint32(rate), body.data() + 4);
    qToLittleEndian<quint32>(quint32(rate * blockAlign), body.data() + 8);
    qToLittleEndian<quint16>(quint16(blockAlign), body.data() + 12);
    qToLittleEndian<quint16>(quint16(bits), body.data() + 14);
    return body;
}

// Each malformed file must raise an analysis error with exactly its text, leave the input
// unchanged and leave no copy. The fmt chunk of "fmt past the end" declares 400 bytes for a
// 16-byte body. "Wrong block alignment" declares 2 bytes per frame where 2 channels of 16 bits
// need 4.
TEST_F(AudioPreprocessorTest, RefusesFilesItCannotReadWithAClearError) {
    const QByteArray pcm = chunk("data", QByteArray(64, '\1'));
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *message;
    };
    const Case cases[] = {
        {"zero-length file", {}, "Audio analysis failed: the file is empty"},
        {"not RIFF", "ID3\3\0\0\0\0\0\0\0\0\0\0", "Audio analysis failed: not a RIFF WAVE file"},
        {"truncated RIFF header", "RIFF\0\0", "Audio analysis failed: not a RIFF WAVE file"},
        {"no fmt chunk", header("RIFF", "WAVE", pcm),
         "Audio analysis failed: broken WAV header: 'data' chunk before the 'fmt ' chunk"},
        {"no data chunk", header("RIFF", "WAVE", chunk("fmt ", fmtBody(1, 1, rate, 16, 2))),
         "Audio analysis failed: broken WAV header: no 'data' chunk"},
        {"fmt chunk too short", header("RIFF", "WAVE", chunk("fmt ", QByteArray(8, '\0')) + pcm),
         "Audio analysis failed: broken WAV header: 'fmt ' chunk too short"},
        {"fmt past the end", header("RIFF", "WAVE", chunk("fmt ", fmtBody(1, 1, rate, 16, 2), 400)),
         "Audio analysis failed: broken WAV header: chunk 'fmt ' runs past the end of the file"},
        {"sample rate 0", header("RIFF", "WAVE", chunk("fmt ", fmtBody(1, 1, 0, 16, 2)) + pcm),
         "Audio analysis failed: broken WAV header: sample rate 0"},
        {"24-bit PCM", header("RIFF", "WAVE", chunk("fmt ", fmtBody(1, 1, rate, 24, 3)) + pcm),
         "Audio analysis failed: unsupported WAV format: only 16-bit PCM with one or two channels "
         "can be read (format 1, 24 bits, 1 channels)"},
        {"float samples", header("RIFF", "WAVE", chunk("fmt ", fmtBody(3, 1, rate, 32, 4)) + pcm),
         "Audio analysis failed: unsupported WAV format: only 16-bit PCM with one or two channels "
         "can be read (format 3, 32 bits, 1 channels)"},
        {"six channels", header("RIFF", "WAVE", chunk("fmt ", fmtBody(1, 6, rate, 16, 12)) + pcm),
         "Audio analysis failed: unsupported WAV format: only 16-bit PCM with one or two channels "
         "can be read (format 1, 16 bits, 6 channels)"},
        {"wrong block alignment",
         header("RIFF", "WAVE", chunk("fmt ", fmtBody(1, 2, rate, 16, 2)) + pcm),
         "Audio analysis failed: broken WAV header: block alignment 2 does not match 2 channels "
         "of 16 bits"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = path("bad.wav");
        QFile file(input);
        // Truncate stops bytes left over from a longer earlier case from trailing into this case's
        // file, since every case reuses the same name.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        expectAnalysisFailure(input, c.message);
        EXPECT_EQ(fileBytes(input), c.bytes) << "the input is left as it was";
        EXPECT_FALSE(QFileInfo::exists(path("bad.trimmed.wav")));
    }
}

TEST_F(AudioPreprocessorTest, MissingFileIsAFileError) {
    // A missing input surfaces as std::system_error rather than as an AudioPreprocessorError.
    EXPECT_THROW(AudioPreprocessor::trimSilence(path("missing.wav"), m_dir.path()),
                 std::system_error);
}

TEST_F(AudioPreprocessorTest, ReadsARecordingCutShortByACrash) {
    // The header promises 10 s, the file holds 2 s: the 2 s are read.
    const QString input = path("cut.wav");
    writeWav(input, 1, rate, monoSignal(2 * rate, [](std::int64_t) { return true; }));
    QFile file(input);
    file.open(QIODevice::ReadWrite);
    // Offset 40 is the data chunk's size field when the header is the 12-byte RIFF part, then a
    // 24-byte fmt chunk, then the data chunk's tag. The test relies on writeWav producing that
    // layout.
    file.seek(40);
    QByteArray size(4, '\0');
    // 10 s of mono 16-bit audio is 10 × 16000 × 2 = 320000 bytes, five times what the file holds.
    qToLittleEndian<quint32>(10 * rate * 2, size.data());
    file.write(size);
    file.close();
    // The duration comes from the bytes actually present (64000 bytes / 2 = 32000 frames = 2.0 s),
    // not from the header.
    EXPECT_DOUBLE_EQ(AudioPreprocessor::trimSilence(input, m_dir.path()).originalDuration, 2.0);
}

TEST_F(AudioPreprocessorTest, RefusesFrameCountsBeyond32Bits) {
    // An RF64 file whose data chunk is 2^33 bytes (2^32 mono frames), made sparse.
    const quint64 dataBytes = quint64(1) << 33;
    // The ds64 body is 28 bytes, and the 64-bit data size sits at offset 8, after the 64-bit RIFF
    // size.
    QByteArray ds64(28, '\0');
    qToLittleEndian<quint64>(dataBytes, ds64.data() + 8);
    const QByteArray head = header("RF64", "WAVE",
                                   chunk("ds64", ds64) + chunk("fmt ", fmtBody(1, 1, rate, 16, 2)) +
                                       chunk("data", {}, 0xFFFFFFFF));
    const QString input = path("long.wav");
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(head);
    // Resizing writes no data, so on file systems with sparse files the 8 GiB file takes little
    // real disk space.
    ASSERT_TRUE(file.resize(head.size() + qint64(dataBytes)));
    file.close();

    // 2^33 bytes at 2 bytes per mono frame is 2^32 frames, one more than the largest 32-bit count.
    expectAnalysisFailure(input, "Audio analysis failed: the recording has 4294967296 frames, "
                                 "more than the 4294967295 that can be trimmed");
    EXPECT_FALSE(QFileInfo::exists(path("long.trimmed.wav")));
}

TEST_F(AudioPreprocessorTest, FailedWriteLeavesNoPartialCopy) {
    const QString input = path("rec.wav");
    // The first 10 s are speech and the last 10 s silence. The trimmer therefore writes a copy of
    // 10.2 s: 163200 frames or 326400 bytes, far past the 100 KiB limit.
    writeWav(input, 1, rate, monoSignal(20 * rate, [](std::int64_t i) { return i < 10 * rate; }));
    const QByteArray before = fileBytes(input);
    // A file size limit makes the copy's writes fail part-way (EFBIG instead of SIGXFSZ).
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = 100 * 1024;
    // The limit is set only after the input is written, since the 20 s input, 640000 bytes, is
    // itself over 100 KiB.
    setrlimit(RLIMIT_FSIZE, &limited);
    EXPECT_THROW(AudioPreprocessor::trimSilence(input, m_dir.path()), std::system_error);
    // Restored right after the call, so later file writes in this process are not limited.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(QFileInfo::exists(path("rec.trimmed.wav")));
    EXPECT_EQ(fileBytes(input), before);
}

} // namespace
