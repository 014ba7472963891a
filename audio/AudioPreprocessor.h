#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <stdexcept>

class WavReader;

class AudioPreprocessorError final : public std::runtime_error {
  public:
    enum class Case { analysisFailed, writeFailed };

    AudioPreprocessorError(Case kind, const QString &text);

    Case kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    QString message() const { return QString::fromUtf8(what()); }

  private:
    Case m_kind;
    QString m_text;
};

// Cuts the silent stretches out of a recording before it is uploaded. Blocking; runs
// on a worker thread. File errors are std::system_error.
namespace AudioPreprocessor {

struct PreprocessedAudio {
    QString url;             // the trimmed copy, or the input itself
    double originalDuration; // seconds of the input
    double speechDuration;   // seconds loud enough to be speech, before padding
    // Frames of `url` that lie in silence, in increasing order: where the copy joins two
    // stretches of speech, or the middle of each silence an untrimmed input keeps.
    QList<std::int64_t> quietFrames;
};

struct TimeRange {
    double start;
    double end;
    bool operator==(const TimeRange &) const = default;
};

// The copy is written into `copyFolder`, readable by its owner only.
PreprocessedAudio trimSilence(const QString &path, const QString &copyFolder);

// Never empty; in increasing order.
QList<TimeRange> detectSpeechRegions(WavReader &file, std::uint32_t frameCount, double sampleRate);

// Writes the ranges of `input` end to end into `output`; a copy left incomplete by a
// failure is removed before the failure is passed on.
void writeTrimmed(const QString &input, const QString &output, const QList<TimeRange> &regions,
                  double sampleRate);

QString trimmedPath(const QString &input, const QString &copyFolder);

} // namespace AudioPreprocessor
