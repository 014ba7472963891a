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

QString oneDecimal(double value) {
    return QString::asprintf("%.1f", value);
}

float loudestChannelRms(const std::vector<std::vector<float>> &channels, std::int64_t frames) {
    float level = 0;
    for (const auto &channel : channels) {
        float sum = 0;
        for (std::int64_t i = 0; i < frames; ++i)
            sum += channel[std::size_t(i)] * channel[std::size_t(i)];
        level = std::max(level, std::sqrt(sum / float(frames)));
    }
    return level;
}

QList<AudioPreprocessor::TimeRange>
mergeGaps(const QList<AudioPreprocessor::TimeRange> &candidates) {
    QList<AudioPreprocessor::TimeRange> merged{candidates.first()};
    for (qsizetype i = 1; i < candidates.size(); ++i) {
        if (candidates[i].start - merged.last().end < gapMergeSeconds)
            merged.last().end = candidates[i].end;
        else
            merged.append(candidates[i]);
    }
    return merged;
}

QList<AudioPreprocessor::TimeRange> padAndMerge(QList<AudioPreprocessor::TimeRange> ranges,
                                                double total) {
    for (auto &range : ranges) {
        range.start = std::max(range.start - paddingSeconds, 0.0);
        range.end = std::min(range.end + paddingSeconds, total);
    }
    QList<AudioPreprocessor::TimeRange> merged{ranges.first()};
    for (qsizetype i = 1; i < ranges.size(); ++i) {
        if (ranges[i].start <= merged.last().end)
            merged.last().end = ranges[i].end;
        else
            merged.append(ranges[i]);
    }
    return merged;
}

double totalLength(const QList<AudioPreprocessor::TimeRange> &ranges) {
    double length = 0;
    for (const auto &range : ranges)
        length += range.end - range.start;
    return length;
}

// The analysis windows loud enough to be speech; empty when there are none.
QList<AudioPreprocessor::TimeRange> speechWindows(WavReader &file, std::uint32_t frameCount,
                                                  double sampleRate) {
    std::vector<std::vector<float>> window;
    QList<AudioPreprocessor::TimeRange> candidates;
    file.seekToFrame(0);
    std::int64_t position = 0;
    while (position < std::int64_t(frameCount)) {
        const std::int64_t n = file.readFloat(
            std::min(std::int64_t(frameCount) - position, analysisWindowFrames), window);
        if (n == 0)
            break;
        if (loudestChannelRms(window, n) >= speechThreshold)
            candidates.append({double(position) / sampleRate, double(position + n) / sampleRate});
        position += n;
    }
    return candidates;
}

QList<AudioPreprocessor::TimeRange> regionsAround(const QList<AudioPreprocessor::TimeRange> &speech,
                                                  double total) {
    if (speech.isEmpty()) {
        logger().error("No speech detected — returning full audio unchanged");
        return {{0, total}};
    }
    return padAndMerge(mergeGaps(speech), total);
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
    chunk.reserve(std::size_t(copyChunkFrames * input.bytesPerFrame()));
    for (const auto &range : regions) {
        const auto first = std::int64_t(range.start * sampleRate);
        const auto last = std::int64_t(range.end * sampleRate);
        std::int64_t remaining = last - first;
        input.seekToFrame(std::uint64_t(first));
        while (remaining > 0) {
            const std::int64_t delivered =
                input.readRaw(std::min(remaining, copyChunkFrames), chunk);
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

QString trimmedPath(const QString &input) {
    return WavFileNames::replacingExtension(input, QStringLiteral("trimmed.wav"));
}

PreprocessedAudio trimSilence(const QString &path) {
    const auto file = openForAnalysis(path);
    const std::uint32_t frames = checkedFrameCount(*file);
    const double sampleRate = file->sampleRate();
    const double duration = double(frames) / sampleRate;
    logger().info("Analyzing %s for silence (%ss, %ldHz)",
                  {QFileInfo(path).fileName(), oneDecimal(duration), std::int64_t(sampleRate)});

    const QList<TimeRange> speech = speechWindows(*file, frames, sampleRate);
    const QList<TimeRange> ranges = regionsAround(speech, duration);
    const double kept = totalLength(ranges);
    const double silence = duration > 0 ? (1 - kept / duration) * 100 : 0;
    logger().info("Speech: %ld regions, %ss kept, %s%% silence",
                  {ranges.size(), oneDecimal(kept), oneDecimal(silence)});

    if (silence < minimumSilencePercent) {
        logger().info("Below %ld%% silence threshold — skipping trim",
                      {std::int64_t(minimumSilencePercent)});
        return {path, duration, totalLength(speech)};
    }

    const QString copy = trimmedPath(path);
    writeTrimmed(path, copy, ranges, sampleRate);
    const QFileInfo copyInfo(copy);
    logger().info("Trimmed: %s (%ld bytes, %ss)",
                  {copyInfo.fileName(), copyInfo.exists() ? copyInfo.size() : 0, oneDecimal(kept)});
    return {copy, duration, totalLength(speech)};
}

QList<TimeRange> detectSpeechRegions(WavReader &file, std::uint32_t frameCount, double sampleRate) {
    return regionsAround(speechWindows(file, frameCount, sampleRate),
                         double(frameCount) / sampleRate);
}

void writeTrimmed(const QString &input, const QString &output, const QList<TimeRange> &regions,
                  double sampleRate) {
    try {
        WavReader reader(input);
        std::uint64_t keptFrames = 0;
        for (const auto &range : regions)
            keptFrames +=
                std::uint64_t(range.end * sampleRate) - std::uint64_t(range.start * sampleRate);
        if (keptFrames * std::uint64_t(reader.bytesPerFrame()) > WavWriter::maxDataBytes)
            throw AudioPreprocessorError(AudioPreprocessorError::Case::writeFailed,
                                         QStringLiteral("the trimmed copy would exceed 4 GB"));
        WavWriter writer(output, reader.channelCount(), int(sampleRate));
        copyRanges(reader, writer, regions, sampleRate);
        writer.finish();
    } catch (...) {
        QFile::remove(output);
        throw;
    }
}

} // namespace AudioPreprocessor
