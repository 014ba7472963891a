#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

// Streaming reader of RIFF/RF64 WAVE files holding 16-bit PCM, mono or stereo.
// Throws std::system_error when the file cannot be opened or read, WavFormatError
// when its header is broken or describes another format.
class WavReader final {
  public:
    explicit WavReader(const QString &path);

    int channelCount() const { return m_channelCount; }
    int sampleRate() const { return m_sampleRate; }
    std::uint64_t frameCount() const { return m_frameCount; }
    int bytesPerFrame() const { return m_channelCount * 2; }

    void seekToFrame(std::uint64_t frame);

    // Reads up to `maxFrames` frames of interleaved little-endian samples into `bytes`
    // (resized to what was delivered); returns the number of frames delivered.
    std::int64_t readRaw(std::int64_t maxFrames, std::vector<char> &bytes);

    // Reads up to `maxFrames` frames of interleaved samples into `samples` (resized to
    // what was delivered); returns the number of frames delivered.
    std::int64_t readSamples(std::int64_t maxFrames, std::vector<std::int16_t> &samples);

  private:
    void parseHeader();
    void readFormatChunk(std::uint32_t size);
    // Whole frames of the file's bytes, as elements of the buffer's type.
    template <typename Element>
    std::int64_t readFrames(std::int64_t maxFrames, std::vector<Element> &buffer);

    QFile m_file;
    int m_channelCount = 0;
    int m_sampleRate = 0;
    std::uint64_t m_frameCount = 0;
    std::int64_t m_dataOffset = 0;
    std::uint64_t m_position = 0;
};
