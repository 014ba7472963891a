#pragma once

#include "Clock.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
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
// removes the temporary files of a transcription.
namespace AudioCompressor {

// AAC bit rate per channel: speech stays clear and the upload is about an eighth of the
// 16 kHz WAV. Below 32 kbit/s because the encoder overshoots its target slightly.
inline constexpr int bitRatePerChannel = 30000;

struct Options {
    QString program = QStringLiteral("ffmpeg");
    // A hung child is killed after this long; an hour of stereo takes well under a minute.
    std::chrono::milliseconds timeout = std::chrono::minutes(30);
};

QString compressedPath(const QString &input);
QStringList ffmpegArguments(const QString &input, const QString &output, int channels);

// Returns the location of the M4A beside the input. Throws AudioCompressorError when
// ffmpeg fails or times out (leaving no partial output), std::system_error when the
// input is missing or ffmpeg cannot be started.
QCoro::Task<QString> compress(QString input, int channels, Clock &clock, Options options = {});

void cleanup(const QStringList &paths);

} // namespace AudioCompressor
