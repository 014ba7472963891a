#pragma once

#include <QFile>
#include <QString>

#include <cstdint>

// Writes a 16-bit little-endian PCM WAV file from interleaved sample bytes. The sizes in
// the header are filled in by finish(). The file is readable by its owner only (0600).
// Throws std::system_error on I/O failures.
class WavWriter final {
  public:
    WavWriter(const QString &path, int channelCount, int sampleRate);

    void append(const char *bytes, std::int64_t size);
    void finish();

    // The largest data chunk a RIFF file can describe.
    static constexpr std::uint64_t maxDataBytes = 0xFFFFFFFFull - 36;

  private:
    void writeHeader(std::uint32_t dataBytes);

    QFile m_file;
    int m_channelCount;
    int m_sampleRate;
    std::uint64_t m_dataBytes = 0;
};
