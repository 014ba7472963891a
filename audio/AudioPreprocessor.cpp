/*
 * Finds speech in a 16-bit WAV and optionally writes a copy holding only the speech. scanForSpeech
 * measures the loudest channel's RMS over 512-frame windows and joins loud windows across short
 * gaps. regionsAround pads and merges those stretches. trimSilence then either keeps the input,
 * when too little would be cut, or has writeTrimmed copy the ranges end to end. The quiet frames
 * it reports are positions in whichever file it returns. Both the copy and the join positions use
 * frameAt, so they agree frame for frame.
 */
#include "AudioPreprocessor.h"

#include "Log.h"
#include "WavFileNames.h"
#include "WavFormatError.h"
#include "WavReader.h"
#include "WavWriter.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("AudioPreprocessor"));
    return instance;
}

constexpr std::int64_t analysisWindowFrames = 512;
constexpr float speechThreshold = 0.00305f;
constexpr double gapMergeSeconds = 0.3;
constexpr double paddingSeconds = 0.2;
constexpr double minimumSilencePercent = 10;
constexpr std::int64_t copyChunkFrames = 16384;
// Whole analysis windows are read at a time, so the file is read in few calls.
constexpr std::int64_t analysisReadFrames = 32 * analysisWindowFrames;
// Dividing a sum of int16 squares by this gives a level relative to full scale; -32768 squared
// gives exactly 1.
constexpr double fullScaleSquared = 32768.0 * 32768.0;

QString oneDecimal(double value) {
    return QString::asprintf("%.1f", value);
}

// Sums the squares exactly in integers: a float per sample cost a quarter of the trim.
template <int Channels> float loudestChannelRms(const std::int16_t *samples, std::int64_t frames) {
    // Each square is at most 2^30, so the sums need 64 bits once a window holds more than one or
    // two samples.
    std::int64_t sums[Channels] = {};
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < Channels; ++c) {
            const std::int32_t sample = samples[i * Channels + c];
            sums[c] += sample * sample;
        }
    float level = 0;
    for (const std::int64_t sum : sums)
        level = std::max(level, std::sqrt(float(double(sum) / fullScaleSquared / double(frames))));
    return level;
}

float loudestChannelRms(const std::vector<std::int16_t> &samples, std::int64_t offsetFrames,
                        std::int64_t frames, int channels) {
    // Samples are interleaved, so frame offsets are scaled by the channel count. Any count other
    // than 1 takes the two-channel path.
    const std::int16_t *first = samples.data() + offsetFrames * channels;
    return channels == 1 ? loudestChannelRms<1>(first, frames)
                         : loudestChannelRms<2>(first, frames);
}

// Joins a speech window to the last stretch when the silence between them is short.
void appendWindow(QList<AudioPreprocessor::TimeRange> &stretches,
                  const AudioPreprocessor::TimeRange &window) {
    // For example, a stretch ending at 1.0 s absorbs a window starting at 1.2 s (a gap of 0.2 <
    // 0.3), but not one starting at 1.4 s.
    if (!stretches.isEmpty() && window.start - stretches.last().end < gapMergeSeconds)
        stretches.last().end = window.end;
    else
        stretches.append(window);
}

QList<AudioPreprocessor::TimeRange> padAndMerge(QList<AudioPreprocessor::TimeRange> ranges,
                                                double total) {
    for (auto &range : ranges) {
        // Padding is clamped to the file, and the ranges are expected in increasing order. For
        // example, [1.0, 2.0] and [2.3, 3.0] become [0.8, 2.2] and [2.1, 3.2], which overlap and
        // merge into [0.8, 3.2].
        range.start = std::max(range.start - paddingSeconds, 0.0);
        range.end = std::min(range.end + paddingSeconds, total);
    }
    // first() needs at least one range; regionsAround only calls this with a non-empty list.
    QList<AudioPreprocessor::TimeRange> merged{ranges.first()};
    for (qsizetype i = 1; i < ranges.size(); ++i) {
        if (ranges[i].start <= merged.last().end)
            merged.last().end = ranges[i].end;
        else
            merged.append(ranges[i]);
    }
    return merged;
}

std::int64_t frameAt(double seconds, double sampleRate) {
    // Truncates toward zero: 0.8 s at 16000 Hz gives frame 12800.
    return std::int64_t(seconds * sampleRate);
}

// Where the copy passes from one kept range to the next, cut as copyRanges() cuts.
QList<std::int64_t> joinsInCopy(const QList<AudioPreprocessor::TimeRange> &ranges,
                                double sampleRate) {
    QList<std::int64_t> joins;
    std::int64_t position = 0;
    // Produces one join fewer than there are ranges. For example, [0, 1.0] and [2.0, 3.5] at 16000
    // Hz give a single join at frame 16000 of the copy.
    for (qsizetype i = 0; i + 1 < ranges.size(); ++i) {
        position += frameAt(ranges[i].end, sampleRate) - frameAt(ranges[i].start, sampleRate);
        joins.append(position);
    }
    return joins;
}

QList<std::int64_t> silenceMidpoints(const QList<AudioPreprocessor::TimeRange> &ranges,
                                     double sampleRate) {
    QList<std::int64_t> midpoints;
    for (qsizetype i = 1; i < ranges.size(); ++i)
        midpoints.append(frameAt((ranges[i - 1].end + ranges[i].start) / 2, sampleRate));
    return midpoints;
}

struct SpeechScan {
    QList<AudioPreprocessor::TimeRange> stretches; // loud windows, short gaps merged
    double loudSeconds = 0;                        // the loud windows alone
};

SpeechScan scanForSpeech(WavReader &file, std::uint32_t frameCount, double sampleRate) {
    std::vector<std::int16_t> block;
    SpeechScan scan;
    file.seekToFrame(0);
    std::int64_t position = 0;
    // A read that delivers nothing ends the scan early, so a file shorter than its header claims
    // is scanned only as far as it goes.
    while (position < std::int64_t(frameCount)) {
        const std::int64_t delivered = file.readSamples(
            std::min(std::int64_t(frameCount) - position, analysisReadFrames), block);
        if (delivered == 0)
            break;
        for (std::int64_t offset = 0; offset < delivered; offset += analysisWindowFrames) {
            // The last window of a block may be shorter than 512 frames. Its RMS is taken over the
            // frames it has, and position still advances by exactly n.
            const std::int64_t n = std::min(delivered - offset, analysisWindowFrames);
            if (loudestChannelRms(block, offset, n, file.channelCount()) >= speechThreshold) {
                appendWindow(scan.stretches,
                             {double(position) / sampleRate, double(position + n) / sampleRate});
                scan.loudSeconds += double(n) / sampleRate;
            }
            position += n;
        }
    }
    return scan;
}

QList<AudioPreprocessor::TimeRange>
regionsAround(const QList<AudioPreprocessor::TimeRange> &stretches, double total) {
    if (stretches.isEmpty()) {
        // With no loud window at all, the whole file is kept as one range, so the silence share is
        // 0 and no trim happens.
        logger().error("No speech detected — returning full audio unchanged");
        return {{0, total}};
    }
    return padAndMerge(stretches, total);
}

// Opens the recording; header and format problems become analysis failures.
std::unique_ptr<WavReader> openForAnalysis(const QString &path) {
    try {
        return std::make_unique<WavReader>(path);
    } catch (const WavFormatError &error) {
        throw AudioPreprocessorError(AudioPreprocessorError::Case::analysisFailed,
                                     QString::fromUtf8(error.what()));
    }
}

std::uint32_t checkedFrameCount(const WavReader &file) {
    const std::uint64_t frames = file.frameCount();
    // Frame counts past the 32-bit range are refused before any scanning starts.
    if (frames > std::numeric_limits<std::uint32_t>::max())
        throw AudioPreprocessorError(
            AudioPreprocessorError::Case::analysisFailed,
            QStringLiteral("the recording has %1 frames, more than the %2 that can be trimmed")
                .arg(frames)
                .arg(std::numeric_limits<std::uint32_t>::max()));
    return std::uint32_t(frames);
}

void copyRanges(WavReader &input, WavWriter &output,
                const QList<AudioPreprocessor::TimeRange> &regions, double sampleRate) {
    std::vector<char> chunk;
    // Holds one read of up to copyChunkFrames frames; readRaw fills it and reports how many frames
    // it delivered.
    chunk.reserve(std::size_t(copyChunkFrames * input.bytesPerFrame()));
    for (const auto &range : regions) {
        const std::int64_t first = frameAt(range.start, sampleRate);
        const std::int64_t last = frameAt(range.end, sampleRate);
        std::int64_t remaining = last - first;
        input.seekToFrame(std::uint64_t(first));
        while (remaining > 0) {
            const std::int64_t delivered =
                input.readRaw(std::min(remaining, copyChunkFrames), chunk);
            // A short file ends the range early instead of looping forever.
            if (delivered == 0)
                break;
            output.append(chunk.data(), std::int64_t(chunk.size()));
            remaining -= delivered;
        }
    }
}

} // namespace

AudioPreprocessorError::AudioPreprocessorError(Case kind, const QString &text)
    : std::runtime_error(((kind == Case::analysisFailed ? QStringLiteral("Audio analysis failed: ")
                                                        : QStringLiteral("Audio write failed: ")) +
                          text)
                             .toStdString())
    , m_kind(kind)
    , m_text(text) {}

namespace AudioPreprocessor {

QString trimmedPath(const QString &input, const QString &copyFolder) {
    return WavFileNames::copyInFolder(input, copyFolder, QStringLiteral("trimmed.wav"));
}

PreprocessedAudio trimSilence(const QString &path, const QString &copyFolder) {
    const auto file = openForAnalysis(path);
    const std::uint32_t frames = checkedFrameCount(*file);
    const double sampleRate = file->sampleRate();
    const double duration = double(frames) / sampleRate;
    logger().info("Analyzing %s for silence (%ss, %ldHz)",
                  {QFileInfo(path).fileName(), oneDecimal(duration), std::int64_t(sampleRate)});

    const SpeechScan scan = scanForSpeech(*file, frames, sampleRate);
    const QList<TimeRange> ranges = regionsAround(scan.stretches, duration);
    double kept = 0;
    for (const auto &range : ranges)
        kept += range.end - range.start;
    // A file with no frames gives a duration of 0; reporting 0 % here avoids a division by zero.
    const double silence = duration > 0 ? (1 - kept / duration) * 100 : 0;
    logger().info("Speech: %ld regions, %ss kept, %s%% silence",
                  {ranges.size(), oneDecimal(kept), oneDecimal(silence)});

    // For example, with 100 s of audio and 85 s kept, the silence is 15 %, so the file is trimmed.
    // With 95 s kept it is 5 %, and the input is returned with the midpoints of its silences.
    if (silence < minimumSilencePercent) {
        logger().info("Below %ld%% silence threshold — skipping trim",
                      {std::int64_t(minimumSilencePercent)});
        return {.url = path,
                .originalDuration = duration,
                .speechDuration = scan.loudSeconds,
                .quietFrames = silenceMidpoints(ranges, sampleRate)};
    }

    const QString copy = trimmedPath(path, copyFolder);
    writeTrimmed(path, copy, ranges, sampleRate);
    const QFileInfo copyInfo(copy);
    logger().info("Trimmed: %s (%ld bytes, %ss)",
                  {copyInfo.fileName(), copyInfo.exists() ? copyInfo.size() : 0, oneDecimal(kept)});
    // Here the quiet frames are the join points inside the copy, not positions in the input.
    return {.url = copy,
            .originalDuration = duration,
            .speechDuration = scan.loudSeconds,
            .quietFrames = joinsInCopy(ranges, sampleRate)};
}

QList<TimeRange> detectSpeechRegions(WavReader &file, std::uint32_t frameCount, double sampleRate) {
    // Runs the same scan and padding as trimSilence, without its logging or trim decision.
    return regionsAround(scanForSpeech(file, frameCount, sampleRate).stretches,
                         double(frameCount) / sampleRate);
}

void writeTrimmed(const QString &input, const QString &output, const QList<TimeRange> &regions,
                  double sampleRate) {
    try {
        WavReader reader(input);
        std::uint64_t keptFrames = 0;
        for (const auto &range : regions)
            keptFrames +=
                std::uint64_t(frameAt(range.end, sampleRate) - frameAt(range.start, sampleRate));
        // The size is checked before the writer creates the output, so an oversized copy is never
        // started.
        if (keptFrames * std::uint64_t(reader.bytesPerFrame()) > WavWriter::maxDataBytes)
            throw AudioPreprocessorError(AudioPreprocessorError::Case::writeFailed,
                                         QStringLiteral("the trimmed copy would exceed 4 GB"));
        // A fractional sample rate is truncated for the header.
        WavWriter writer(output, reader.channelCount(), int(sampleRate));
        copyRanges(reader, writer, regions, sampleRate);
        writer.finish();
    } catch (...) {
        QFile::remove(output);
        throw;
    }
}

} // namespace AudioPreprocessor
