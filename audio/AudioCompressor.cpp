/*
 * Turns a 16-bit PCM WAV into AAC in an M4A file by running ffmpeg, either once over the whole
 * recording or once per slice when planSlices returns more than one slice. Slices are cut at quiet
 * frames, and each is encoded with a margin into its own ADTS file. Only the frames that belong to
 * each slice are then concatenated into a joined ADTS file, which a last ffmpeg copies into the
 * M4A with the priming shifted away. All children share one ProcessGroup, so waitForSuccess
 * reports the first time-out or failure, and compress removes the partial output on any exception.
 * cleanup deletes given files one by one and logs each result.
 */
#include "AudioCompressor.h"

#include "AdtsFrameReader.h"
#include "FileError.h"
#include "Log.h"
#include "OwnerOnlyFile.h"
#include "ProcessGroup.h"
#include "WavFileNames.h"
#include "WavFormatError.h"
#include "WavReader.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sched.h>
#include <system_error>

namespace {

using AudioCompressor::aacFrameSamples;
using AudioCompressor::Slice;

// A function-local static, so the logger is built on first use and shared by every call.
const Logger &logger() {
    static const Logger instance(QStringLiteral("AudioCompressor"));
    return instance;
}

// ffmpeg's AAC encoder puts one frame of priming before the audio.
constexpr std::int64_t encoderPrimingSamples = aacFrameSamples;
// Audio encoded before and after each slice, so the encoder is settled where the slice
// begins and the frame that overlaps the next slice holds the real signal.
constexpr std::int64_t sliceMarginSamples = 4 * aacFrameSamples;

// Throws ENOENT instead of returning the size 0 that QFileInfo gives for a missing file, so a
// vanished input or output is an error and not a tiny size.
qint64 fileSize(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw std::system_error(ENOENT, std::generic_category(),
                                "Could not read the size of " + info.fileName().toStdString());
    return info.size();
}

// An absolute path is taken only when it is executable; a bare name is searched for on PATH.
// Either way an empty result throws ENOENT before any output file is created.
QString resolvedProgram(const QString &program) {
    const QString found = QFileInfo(program).isAbsolute()
                              ? (QFileInfo(program).isExecutable() ? program : QString())
                              : QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        throw std::system_error(ENOENT, std::generic_category(),
                                "Could not start " + program.toStdString());
    return found;
}

AudioCompressorError compressionFailed(const QString &text) {
    return AudioCompressorError(AudioCompressorError::Case::compressionFailed, text);
}

// Six decimals, as ffmpeg's -ss, -t and -itsoffset take them; for example, 1024 frames at 16000 Hz
// give "0.064000".
QString seconds(std::int64_t frames, int sampleRate) {
    return QString::number(double(frames) / sampleRate, 'f', 6);
}

struct InputFormat {
    int sampleRate;
    std::int64_t frameCount;
};

// Format errors of the WAV become compressionFailed, so a bad input is reported like a failed
// encode; other exceptions pass through unchanged.
InputFormat readFormat(const QString &input) {
    try {
        const WavReader reader(input);
        return {reader.sampleRate(), std::int64_t(reader.frameCount())};
    } catch (const WavFormatError &error) {
        throw compressionFailed(QString::fromUtf8(error.what()));
    }
}

// Waits for the children; a failure or the time-out is logged and thrown.
QCoro::Task<void> waitForSuccess(ProcessGroup &children) {
    co_await children.waitForAll();
    // The time-out is checked before failure(), so when both apply, the time-out is what gets
    // reported.
    if (children.hasTimedOut()) {
        const auto limit = std::chrono::duration_cast<std::chrono::seconds>(children.timeout());
        logger().error("ffmpeg timed out after %ld s — killed", {std::int64_t(limit.count())});
        throw compressionFailed(QStringLiteral("ffmpeg timed out after %1 s").arg(limit.count()));
    }
    if (const auto &failure = children.failure()) {
        logger().error("ffmpeg failed (exit %d): %{public}s", {failure->status, failure->text});
        throw compressionFailed(QStringLiteral("ffmpeg failed: ") + failure->text);
    }
}

// Widens the slice by sliceMarginSamples (4096) on each side, clipped at 0, and leaves the last
// slice open-ended; for example, [491520, 983040) becomes [487424, 987136).
Slice encodedStretch(const Slice &slice, bool isLast) {
    return {std::max<std::int64_t>(slice.start - sliceMarginSamples, 0),
            isLast ? -1 : slice.end + sliceMarginSamples};
}

// Appends the frames of one encoded slice that decode to the slice itself. A frame's
// samples come from the overlap of its transform with the previous one; at a join
// that previous frame is the other slice's, which coded the same quiet audio.
void appendSliceFrames(const QString &encodedPath, const Slice &slice, bool isLast, QFile &joined) {
    QFile encoded(encodedPath);
    // Cleared so that any errno left after a failed open comes from this call.
    errno = 0;
    if (!encoded.open(QIODevice::ReadOnly))
        throw fileError(encoded, "Could not open");
    // The margin encoded before the slice; it is 4096 unless the start was clipped at 0, where it
    // is 0.
    const std::int64_t lead = slice.start - encodedStretch(slice, isLast).start;
    // Frame n holds the samples from (n - 1) frames after the encoded start on; the
    // first slice keeps the priming frame, which the M4A marks to be skipped.
    const auto first = std::size_t(slice.start == 0 ? 0 : lead / aacFrameSamples + 1);
    // Exclusive upper frame index: (4096 + 491520)/1024 + 1 = 485, so frames 5..484 are written,
    // which is 480 frames, or 491520 samples, exactly the slice.
    const auto wanted = std::size_t((lead + slice.end - slice.start) / aacFrameSamples + 1);
    AdtsFrameReader frames(encoded);
    std::size_t count = 0;
    // Every frame is counted, written or not, so count ends as the number of frames in the file;
    // the last slice writes all frames from first on.
    for (; const std::optional<QByteArray> frame = frames.next(); ++count)
        if (count >= first && (isLast || count < wanted) && joined.write(*frame) != frame->size())
            throw fileError(joined, "Could not write");
    // A broken ADTS stream zeroes the count so that the check below throws, even when enough
    // frames had been read.
    if (frames.isBroken())
        count = 0;
    const std::size_t last = isLast ? count : wanted;
    // Throws when no frame was read, when the file ends before the slice's last frame, or when the
    // range to keep is empty.
    if (count == 0 || last > count || first >= last)
        throw compressionFailed(
            QStringLiteral("ffmpeg failed: %1 AAC frames for a slice that needs %2")
                .arg(count)
                .arg(last));
}

// The QFile only carries the path; the file is created before ffmpeg's -y writes into it, so
// ffmpeg fills a file with the mode OwnerOnlyFile gave it.
void createPrivately(const QString &path) {
    QFile file(path);
    OwnerOnlyFile::create(file);
}

// -xerror: without it a trailer that could not be written (a full disk) still exits 0.
QStringList quietFfmpeg() {
    return {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-xerror")};
}

// Shared by the whole and slice encodes so every slice is coded alike and their frames can be
// joined; the bit rate scales with channels, 60000 for stereo.
QStringList encoderOptions(int channels) {
    return {QStringLiteral("-vn"),
            QStringLiteral("-c:a"),
            QStringLiteral("aac"),
            QStringLiteral("-aac_coder"),
            QStringLiteral("fast"),
            QStringLiteral("-ac"),
            QString::number(channels),
            QStringLiteral("-b:a"),
            QString::number(AudioCompressor::bitRatePerChannel * channels)};
}

QCoro::Task<void> encodeWhole(ProcessGroup &children, const QString &program,
                              const AudioCompressor::Request &request, const QString &output) {
    // Created before ffmpeg starts, like the slice files, so the output has the owner-only mode
    // from the outset.
    createPrivately(output);
    children.start(program,
                   AudioCompressor::wholeArguments(request.input, output, request.channels));
    co_await waitForSuccess(children);
}

// Every slice at once, each into a file of its own beside the output; then their frames,
// joined into one more file, copied into the M4A by one more ffmpeg. The slices' files
// and the join are removed however this ends.
QCoro::Task<void> encodeSlices(ProcessGroup &children, const QString &program,
                               const AudioCompressor::Request &request, int sampleRate,
                               const QList<Slice> &slices, const QString &output) {
    // Each path is added before its ffmpeg starts, so the guard also removes files left by a child
    // that failed part-way.
    QStringList scratch;
    const auto removeScratch = qScopeGuard([&scratch] {
        for (const QString &path : scratch)
            QFile::remove(path);
    });
    // All children are started before any wait, so the slices encode side by side.
    for (qsizetype i = 0; i < slices.size(); ++i) {
        scratch << WavFileNames::replacingExtension(output, QStringLiteral("slice%1.aac").arg(i));
        createPrivately(scratch.last());
        children.start(program,
                       AudioCompressor::sliceArguments(
                           request.input, encodedStretch(slices[i], i + 1 == slices.size()),
                           sampleRate, request.channels, scratch.last()));
    }
    co_await waitForSuccess(children);

    scratch << WavFileNames::replacingExtension(output, QStringLiteral("joined.aac"));
    QFile joined(scratch.last());
    OwnerOnlyFile::create(joined);
    for (qsizetype i = 0; i < slices.size(); ++i) {
        appendSliceFrames(scratch[i], slices[i], i + 1 == slices.size(), joined);
        // Each slice file goes as soon as its frames are copied; the guard's later remove of that
        // path simply returns false.
        QFile::remove(scratch[i]);
    }
    // Flushed and checked here because close() returns no error, and a short write would otherwise
    // reach the mux unnoticed.
    errno = 0;
    if (!joined.flush())
        throw fileError(joined, "Could not write");
    joined.close();
    createPrivately(output);
    // The sample rate is needed only to express the priming frame as seconds for -itsoffset.
    children.start(program, AudioCompressor::muxArguments(joined.fileName(), output, sampleRate));
    co_await waitForSuccess(children);
}

} // namespace

// The message carries a prefix chosen by kind, while text() keeps the bare text for callers that
// add their own.
AudioCompressorError::AudioCompressorError(Case kind, const QString &text)
    : std::runtime_error(
          ((kind == Case::compressionFailed ? QStringLiteral("Audio compression failed: ")
                                            : QStringLiteral("Audio split failed: ")) +
           text)
              .toStdString())
    , m_kind(kind)
    , m_text(text) {}

namespace AudioCompressor {

QString compressedPath(const QString &input, const QString &outputFolder) {
    return WavFileNames::copyInFolder(input, outputFolder, QStringLiteral("m4a"));
}

QList<Slice> planSlices(std::int64_t frameCount, const QList<std::int64_t> &quietFrames,
                        int sliceCount, std::int64_t minimumFrames) {
    // Slices allowed by length, clamped to [1, sliceCount]; for example, 9600000 frames with a
    // minimum of 480000 give 20, which is capped at 8.
    const int count = int(std::clamp<std::int64_t>(
        frameCount / std::max<std::int64_t>(minimumFrames, 1), 1, std::max(sliceCount, 1)));
    QList<std::int64_t> cuts{0};
    // With no quiet frames, the loop never runs and the single slice [0, frameCount) remains.
    for (int i = 1; i < count && !quietFrames.isEmpty(); ++i) {
        // Evenly spaced targets, for example 1200000, 2400000 and so on for 9600000 frames in 8
        // slices.
        const std::int64_t target = frameCount * i / count;
        const auto after = std::lower_bound(quietFrames.begin(), quietFrames.end(), target);
        std::int64_t nearest = after == quietFrames.end() ? quietFrames.last() : *after;
        // The earlier quiet frame wins only when strictly closer, so a tie goes to the later one;
        // past the last quiet frame, the last one is used.
        if (after != quietFrames.begin() &&
            (after == quietFrames.end() || target - *(after - 1) < *after - target))
            nearest = *(after - 1);
        // Rounded to the nearest whole AAC frame, for example 100000 to 98 × 1024 = 100352, so
        // cuts fall on the frame boundaries that appendSliceFrames counts in.
        const std::int64_t cut =
            (nearest + aacFrameSamples / 2) / aacFrameSamples * aacFrameSamples;
        // A cut that would leave a slice shorter than minimumFrames on either side is dropped,
        // which also drops repeated cuts at the same quiet frame.
        if (cut - cuts.last() >= minimumFrames && frameCount - cut >= minimumFrames)
            cuts.append(cut);
    }
    QList<Slice> slices;
    for (qsizetype i = 0; i < cuts.size(); ++i)
        slices.append({cuts[i], i + 1 < cuts.size() ? cuts[i + 1] : frameCount});
    return slices;
}

QStringList wholeArguments(const QString &input, const QString &output, int channels) {
    return quietFfmpeg() << QStringLiteral("-y") << QStringLiteral("-i") << input
                         << encoderOptions(channels) << QStringLiteral("-f")
                         << QStringLiteral("ipod") << output;
}

QStringList sliceArguments(const QString &input, const Slice &encoded, int sampleRate, int channels,
                           const QString &output) {
    QStringList arguments = quietFfmpeg() << QStringLiteral("-y");
    // Placed before -i, so they seek and limit the input; both are left out where the stretch
    // starts at 0 or runs to the end.
    if (encoded.start > 0)
        arguments << QStringLiteral("-ss") << seconds(encoded.start, sampleRate);
    if (encoded.end >= 0)
        arguments << QStringLiteral("-t") << seconds(encoded.end - encoded.start, sampleRate);
    return arguments << QStringLiteral("-i") << input << encoderOptions(channels)
                     << QStringLiteral("-f") << QStringLiteral("adts") << output;
}

QStringList muxArguments(const QString &joined, const QString &output, int sampleRate) {
    // A negative offset of one AAC frame, -0.064000 at 16 kHz, moves the joined stream back by the
    // priming frame that the first slice kept; -c:a copy leaves the frames as encoded.
    return quietFfmpeg() << QStringLiteral("-y") << QStringLiteral("-itsoffset")
                         << QLatin1Char('-') + seconds(encoderPrimingSamples, sampleRate)
                         << QStringLiteral("-f") << QStringLiteral("aac") << QStringLiteral("-i")
                         << joined << QStringLiteral("-c:a") << QStringLiteral("copy")
                         << QStringLiteral("-f") << QStringLiteral("ipod") << output;
}

int usableCpuCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // pid 0 asks about the calling thread; if the call fails, Qt's count is used instead, and the
    // result is at least 1 either way.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return std::max(CPU_COUNT(&allowed), 1);
    return std::max(QThread::idealThreadCount(), 1);
}

QCoro::Task<QString> compress(Request request, Clock &clock, Options options) {
    const QString output = compressedPath(request.input, request.outputFolder);
    const qint64 inputSize = fileSize(request.input);
    logger().error("Compressing %s (%ld bytes) → M4A...",
                   {QFileInfo(request.input).fileName(), inputSize});
    const QString program = resolvedProgram(options.program);
    const InputFormat format = readFormat(request.input);
    const int cpus = usableCpuCount();
    // maxSlices can only lower the count below the usable CPUs, never raise it.
    const int sliceCount = options.maxSlices > 0 ? std::min(options.maxSlices, cpus) : cpus;
    // Milliseconds to frames: 30000 ms at 16000 Hz gives 480000 frames.
    const auto minimumFrames =
        std::int64_t(options.minimumSlice.count()) * format.sampleRate / 1000;
    const QList<Slice> slices =
        planSlices(format.frameCount, request.quietFrames, sliceCount, minimumFrames);

    ProcessGroup children(clock, options.timeout);
    try {
        // A single slice skips the scratch files and the mux, encoding straight to the M4A.
        if (slices.size() == 1)
            co_await encodeWhole(children, program, request, output);
        else
            co_await encodeSlices(children, program, request, format.sampleRate, slices, output);
    } catch (...) {
        // Any failure, even one thrown before ffmpeg created the output, removes the output path,
        // so no partial M4A is left behind.
        QFile::remove(output);
        throw;
    }

    const qint64 outputSize = fileSize(output);
    // Guarded so an empty input gives 0 rather than a division by zero.
    const double ratio = inputSize > 0 ? double(outputSize) / double(inputSize) * 100 : 0;
    logger().error("Compressed %ld → %ld bytes (%s%%)",
                   {inputSize, outputSize, QString::asprintf("%.0f", ratio)});
    co_return output;
}

void cleanup(const QStringList &paths) {
    // Each path is tried on its own; a failure is logged and the loop goes on, so one stuck file
    // does not keep the rest.
    for (const QString &path : paths) {
        QFile file(path);
        const QString name = QFileInfo(path).fileName();
        if (file.remove())
            logger().debug("Cleaned up temp file: %s", {name});
        else
            logger().error("Failed to clean up %s: %s", {name, file.errorString()});
    }
}

} // namespace AudioCompressor
