#pragma once

#include "Clock.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

class AudioCompressorError final : public std::runtime_error {
  public:
    enum class Case { compressionFailed, splitFailed };

    AudioCompressorError(Case kind, const QString &text);

    Case kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    QString message() const { return QString::fromUtf8(what()); }

  private:
    Case m_kind;
    QString m_text;
};

// Compresses a recording to AAC in an M4A file with ffmpeg before it is uploaded, and
// removes the temporary files of a transcription. Long recordings are cut at silences
// into slices that are encoded at once, one per CPU, each into a file in the output
// folder, and joined packet by packet.
namespace AudioCompressor {

// AAC bit rate per channel asked of ffmpeg's fast coder; lower rates narrow its low-pass
// below the 8 kHz of a 16 kHz recording. On speech over a noise floor the coder keeps to
// it, as many bytes as the earlier default coder at the same rate; where a channel is
// digitally silent for long it overshoots by about an eighth.
inline constexpr int bitRatePerChannel = 30000;
inline constexpr std::int64_t aacFrameSamples = 1024;

struct Options {
    QString program = QStringLiteral("ffmpeg");
    // A hung child is killed after this long; an hour of stereo takes well under a minute.
    std::chrono::milliseconds timeout = std::chrono::minutes(30);
    // At most this many slices; 0: one for each CPU this process may run on.
    int maxSlices = 0;
    // Shorter slices would spend more on starting ffmpeg than they save.
    std::chrono::milliseconds minimumSlice = std::chrono::seconds(30);
};

struct Request {
    QString input; // a 16-bit PCM WAV
    int channels;  // to encode, 1 or 2
    QString outputFolder;
    // Frames of the input that lie in silence, in increasing order: the only places
    // where the encode may be cut.
    QList<std::int64_t> quietFrames;
};

// A stretch of the input, in frames, encoded by one ffmpeg.
struct Slice {
    std::int64_t start;
    std::int64_t end; // -1: to the end of the input
    bool operator==(const Slice &) const = default;
};

QString compressedPath(const QString &input, const QString &outputFolder);

// Cuts [0, frameCount) into at most `sliceCount` slices of similar length, each at least
// `minimumFrames` long, at quiet frames rounded to whole AAC frames.
QList<Slice> planSlices(std::int64_t frameCount, const QList<std::int64_t> &quietFrames,
                        int sliceCount, std::int64_t minimumFrames);

// The encode of a recording that is not cut; of one slice (with its lead-in and tail)
// into an ADTS file; and the copy of the joined ADTS file into the M4A.
QStringList wholeArguments(const QString &input, const QString &output, int channels);
QStringList sliceArguments(const QString &input, const Slice &encoded, int sampleRate, int channels,
                           const QString &output);
QStringList muxArguments(const QString &joined, const QString &output, int sampleRate);

// The CPUs this process may run on: its affinity mask, not the machine's count.
int usableCpuCount();

// Returns the location of the M4A in the output folder, created with mode 0600, as are
// the slices' files, which are gone when it returns. Throws AudioCompressorError when an
// ffmpeg fails or times out (leaving no partial output), std::system_error when the input
// is missing, ffmpeg cannot be started or a file of its own cannot be written.
QCoro::Task<QString> compress(Request request, Clock &clock, Options options = {});

void cleanup(const QStringList &paths);

} // namespace AudioCompressor
