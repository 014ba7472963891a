/*
 * Reads a WAV file with the fixed 44-byte header layout back into its header fields and 16-bit
 * samples, for checking what a recorder wrote. It also builds raw 16-bit sample chunks for feeding
 * the capture code. read fills the fields and sets isValid only for format tag 1 (PCM) with a
 * 16-byte fmt chunk. The helpers then split the samples into frames and channels.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <vector>

// A WAV file read back the way a player would read it.
struct WavTestFile {
    bool isValid = false;
    std::uint32_t riffSize = 0;
    int channels = 0;
    std::uint32_t sampleRate = 0;
    int bitsPerSample = 0;
    std::uint32_t dataSize = 0;
    qint64 fileSize = 0;
    std::vector<qint16> samples; // as many as the header's data size says

    static WavTestFile read(const QString &path) {
        WavTestFile wav;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return wav;
        const QByteArray bytes = file.readAll();
        // Recorded even for files that then fail the header checks.
        wav.fileSize = bytes.size();
        // Only the layout with fmt straight after RIFF/WAVE and data at byte 36 is accepted.
        // Anything else stays invalid, with its header fields left at zero.
        if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt " ||
            bytes.mid(36, 4) != "data")
            return wav;
        // Copies the bytes in host byte order.
        const auto u32 = [&bytes](int at) {
            std::uint32_t value;
            std::memcpy(&value, bytes.constData() + at, 4);
            return value;
        };
        const auto u16 = [&bytes](int at) {
            std::uint16_t value;
            std::memcpy(&value, bytes.constData() + at, 2);
            return value;
        };
        wav.riffSize = u32(4);
        wav.channels = u16(22);
        wav.sampleRate = u32(24);
        wav.bitsPerSample = u16(34);
        wav.dataSize = u32(40);
        // Samples stop at the end of the file even if the header claims more. A data size of 100
        // with 60 bytes after the header gives 30 samples.
        const qint64 available = std::min<qint64>(wav.dataSize, bytes.size() - 44);
        wav.samples.resize(static_cast<std::size_t>(available / 2));
        if (!wav.samples.empty())
            std::memcpy(wav.samples.data(), bytes.constData() + 44, wav.samples.size() * 2);
        // Checked last, so the fields are filled even for an unsupported format.
        wav.isValid = u16(20) == 1 && u32(16) == 16;
        return wav;
    }

    // 0 channels give 0 frames instead of a division by zero.
    std::size_t frameCount() const { return channels ? samples.size() / channels : 0; }
    double durationSeconds() const {
        // 32000 samples on 2 channels at 16000 Hz make 16000 frames, which is 1.0 s.
        return sampleRate ? static_cast<double>(frameCount()) / sampleRate : 0;
    }
    std::vector<qint16> channel(int index) const {
        std::vector<qint16> out;
        // Takes every channels-th sample starting at index, so for L0 R0 L1 R1, index 1 gives R0
        // R1.
        for (std::size_t i = index; i < samples.size(); i += channels)
            out.push_back(samples[i]);
        return out;
    }
};

// Chunks of 16-bit samples for feeding the capture stack.
inline QByteArray samplesChunk(const std::vector<qint16> &samples) {
    // Host byte order, 2 bytes per sample.
    return QByteArray(reinterpret_cast<const char *>(samples.data()),
                      static_cast<qsizetype>(samples.size() * 2));
}

// count is in samples, not frames, so on stereo it makes count/2 frames.
inline QByteArray constantChunk(std::size_t count, qint16 value) {
    return samplesChunk(std::vector<qint16>(count, value));
}
