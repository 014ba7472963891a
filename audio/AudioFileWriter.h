#pragma once

#include "AudioFileWriterError.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Appends 16-bit PCM chunks to a WAV file. The header's sizes are brought up to date
// every few seconds of audio, so a file cut off by a crash still plays; the writer
// refuses data that would take the file past what a WAV header can describe. Destroying
// the writer completes the header and closes the file.
class AudioFileWriter final {
  public:
    static constexpr std::uint64_t largestDataBytes = 0xFFFFFFFFull - 36;
    static constexpr double headerRefreshSeconds = 2;

    AudioFileWriter(QString outputURL, double sampleRate, int channels,
                    std::uint64_t maximumDataBytes = largestDataBytes);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter &) = delete;
    AudioFileWriter &operator=(const AudioFileWriter &) = delete;

    // The output location with its extension replaced by "wav".
    static QString wavLocation(const QString &url);

    const QString &outputURL() const { return m_outputURL; }
    QString fileLocation() const { return wavLocation(m_outputURL); }
    int channels() const { return m_channels; }
    std::uint64_t dataBytes() const { return m_dataBytes; }
    bool isOpen() const { return m_fd >= 0; }

    // Throws AudioFileWriterError (invalidFormat, cannotCreateFile).
    void open();
    // Throws AudioFileWriterError (writeFailed, maximumSizeReached). Without an open file
    // it does nothing.
    void write(const QByteArray &chunk);
    // Only while no audio has been written.
    void setChannels(int channels);

  private:
    int frameBytes() const { return 2 * m_channels; }
    void writeHeader();
    void refreshSizes();
    bool writeAll(const char *data, std::size_t size);
    void discardPartialWrite();

    QString m_outputURL;
    double m_sampleRate;
    int m_channels;
    std::uint64_t m_maximumDataBytes;
    std::uint64_t m_dataBytes = 0;
    std::uint64_t m_bytesSinceRefresh = 0;
    bool m_isFull = false;
    int m_fd = -1;
};
