#pragma once

#include "AudioFileWriterError.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Appends 16-bit PCM chunks to a WAV file. The header's sizes are brought up to date
// every few seconds of audio, so a file cut off by a crash still plays; each update is
// then made durable on a thread of the writer's own, since a slow or network disk must
// not hold up the caller. The writer refuses data that would take the file past what a
// WAV header can describe. Destroying the writer completes the header; the file closes
// once its last sync is done, and closed() tells how that went.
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

    // Sets the sizes in the header of a file a writer never finished (a crash, a power
    // cut) from the file's length, cut to its last whole frame, so every frame that reached
    // the disk plays. False when the file is no WAV of this writer's layout or cannot be
    // changed.
    static bool repairSizes(const QString &path);

    const QString &outputURL() const { return m_outputURL; }
    QString fileLocation() const { return wavLocation(m_outputURL); }
    int channels() const { return m_channels; }
    std::uint64_t dataBytes() const { return m_dataBytes; }
    bool isOpen() const { return m_fd >= 0; }

    // Creates the file, or takes over an empty one reserved for it; a file that holds
    // anything is never opened. Throws AudioFileWriterError (invalidFormat,
    // cannotCreateFile).
    void open();
    // Throws AudioFileWriterError (writeFailed, also for a sync that failed since the last
    // write; maximumSizeReached). Without an open file it does nothing.
    void write(const QByteArray &chunk);
    // Only while no audio has been written.
    void setChannels(int channels);
    // Finishes, on the writer's own thread, once the file has closed after the writer was
    // destroyed: with the failure of a sync that no write reported (the last sync's, say) or
    // of the close, as writeFailed; with nothing when all reached the disk. At once, with
    // nothing, for a writer that never opened.
    QFuture<std::optional<AudioFileWriterError>> closed() const;

  private:
    class DurabilitySync;

    int frameBytes() const { return 2 * m_channels; }
    void writeHeader();
    void refreshSizes();
    void discardPartialWrite();

    QString m_outputURL;
    double m_sampleRate;
    int m_channels;
    std::uint64_t m_maximumDataBytes;
    std::uint64_t m_dataBytes = 0;
    std::uint64_t m_bytesSinceRefresh = 0;
    bool m_isFull = false;
    bool m_isSyncFailureHeard = false;
    int m_fd = -1;
    std::shared_ptr<DurabilitySync> m_sync; // owns m_fd once the file is open
};
