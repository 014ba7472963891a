/*
 * Parses a RIFF or RF64 WAVE header chunk by chunk up to the data chunk, recording format, frame
 * count and data offset, then streams whole frames from that offset. The constructor opens and
 * parses, so every reader starts at frame zero of the data with a checked format. seekToFrame and
 * the read methods keep m_position in step with the file position. readRaw and readSamples share
 * one template that reads bytes straight into the caller's buffer; readSamples then converts the
 * samples in place from little-endian.
 */
#include "WavReader.h"

#include "FileError.h"
#include "WavFormatError.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatExtensible = 0xFFFE;
// In an RF64 file, a 32-bit size of all ones means the real size is in the ds64 chunk.
constexpr std::uint32_t sizeInDs64 = 0xFFFFFFFF;

std::uint16_t u16(const char *p) {
    return qFromLittleEndian<quint16>(p);
}
std::uint32_t u32(const char *p) {
    return qFromLittleEndian<quint32>(p);
}
std::uint64_t u64(const char *p) {
    return qFromLittleEndian<quint64>(p);
}

[[noreturn]] void broken(const std::string &detail) {
    throw WavFormatError("broken WAV header: " + detail);
}

} // namespace

WavReader::WavReader(const QString &path)
    : m_file(path) {
    // errno is reset before each file call, so a value found afterwards comes from that call.
    errno = 0;
    if (!m_file.open(QIODevice::ReadOnly))
        throw fileError(m_file, "Could not open");
    parseHeader();
}

void WavReader::parseHeader() {
    const qint64 fileSize = m_file.size();
    // An empty file gets its own message; a short one fails the RIFF check below instead.
    if (fileSize == 0)
        throw WavFormatError("the file is empty");
    char riff[12];
    if (m_file.read(riff, 12) != 12)
        throw WavFormatError("not a RIFF WAVE file");
    const QByteArray magic(riff, 4);
    const bool isRf64 = magic == "RF64";
    if ((magic != "RIFF" && !isRf64) || QByteArray(riff + 8, 4) != "WAVE")
        throw WavFormatError("not a RIFF WAVE file");

    std::uint64_t ds64DataSize = 0;
    bool haveFormat = false;
    // Chunks are walked in file order, and the loop ends only by returning at 'data' or by
    // throwing. So 'fmt ' and any 'ds64' must come before 'data'.
    for (;;) {
        char header[8];
        if (m_file.read(header, 8) != 8)
            broken(haveFormat ? "no 'data' chunk" : "no 'fmt ' chunk");
        const QByteArray id(header, 4);
        const std::uint32_t size = u32(header + 4);
        const qint64 bodyStart = m_file.pos();
        if (id == "data") {
            if (!haveFormat)
                broken("'data' chunk before the 'fmt ' chunk");
            std::uint64_t dataSize = size;
            if (isRf64 && size == sizeInDs64)
                dataSize = ds64DataSize;
            // A recording cut short by a crash still holds what was written: read that.
            dataSize = std::min<std::uint64_t>(dataSize, fileSize - bodyStart);
            m_dataOffset = bodyStart;
            // Integer division drops a trailing partial frame.
            m_frameCount = dataSize / bytesPerFrame();
            return;
        }
        // This check applies only to chunks other than 'data', whose size is clamped instead.
        if (bodyStart + qint64(size) > fileSize)
            broken("chunk '" + id.toStdString() + "' runs past the end of the file");
        if (id == "fmt ") {
            readFormatChunk(size);
            haveFormat = true;
        } else if (id == "ds64") {
            // ds64 holds the 64-bit RIFF size and then the 64-bit data size, so the data size
            // starts at byte 8.
            if (size < 16)
                broken("'ds64' chunk too short");
            char ds64[16];
            if (m_file.read(ds64, 16) != 16)
                throw fileError(m_file, "Could not read");
            ds64DataSize = u64(ds64 + 8);
        }
        // Chunks are padded to even length, so an odd size skips one more byte: a 17-byte chunk
        // moves 18 bytes on. The seek also skips any part of 'fmt ' or 'ds64' that was not read.
        if (!m_file.seek(bodyStart + size + (size & 1)))
            throw fileError(m_file, "Could not read");
    }
}

void WavReader::readFormatChunk(std::uint32_t size) {
    if (size < 16)
        broken("'fmt ' chunk too short");
    // At most 40 bytes are read, which covers the sub-format at byte 24. The seek after the chunk
    // skips the rest.
    std::vector<char> body(std::min<std::uint32_t>(size, 40));
    if (m_file.read(body.data(), qint64(body.size())) != qint64(body.size()))
        throw fileError(m_file, "Could not read");
    std::uint16_t format = u16(body.data());
    const int channels = u16(body.data() + 2);
    const std::uint32_t rate = u32(body.data() + 4);
    const int blockAlign = u16(body.data() + 12);
    const int bits = u16(body.data() + 14);
    // Without those 26 bytes the format stays 0xFFFE and is rejected below.
    if (format == formatExtensible && body.size() >= 26)
        format = u16(body.data() + 24); // first two bytes of the sub-format GUID
    if (format != formatPcm || bits != 16 || (channels != 1 && channels != 2))
        throw WavFormatError("unsupported WAV format: only 16-bit PCM with one or two "
                             "channels can be read (format " +
                             std::to_string(format) + ", " + std::to_string(bits) + " bits, " +
                             std::to_string(channels) + " channels)");
    if (rate == 0 || rate > 1'000'000)
        broken("sample rate " + std::to_string(rate));
    // Mono must give 2 and stereo 4, because bytesPerFrame is computed from the channel count, not
    // from this field.
    if (blockAlign != channels * 2)
        broken("block alignment " + std::to_string(blockAlign) + " does not match " +
               std::to_string(channels) + " channels of 16 bits");
    m_channelCount = channels;
    m_sampleRate = int(rate);
}

void WavReader::seekToFrame(std::uint64_t frame) {
    // A frame past the end clamps to the frame count, so a later read returns zero frames.
    m_position = std::min(frame, m_frameCount);
    errno = 0;
    if (!m_file.seek(m_dataOffset + qint64(m_position) * bytesPerFrame()))
        throw fileError(m_file, "Could not seek in");
}

template <typename Element>
std::int64_t WavReader::readFrames(std::int64_t maxFrames, std::vector<Element> &buffer) {
    // A stereo frame is 4 elements for char and 2 for int16.
    const std::size_t elementsPerFrame = std::size_t(bytesPerFrame()) / sizeof(Element);
    const std::int64_t frames =
        std::min<std::int64_t>(maxFrames, std::int64_t(m_frameCount - m_position));
    // Zero or negative maxFrames, or a reader at the end, gives an empty buffer and zero frames.
    buffer.resize(std::size_t(std::max<std::int64_t>(frames, 0)) * elementsPerFrame);
    if (frames <= 0)
        return 0;
    errno = 0;
    const qint64 got = m_file.read(reinterpret_cast<char *>(buffer.data()),
                                   qint64(buffer.size() * sizeof(Element)));
    if (got < 0)
        throw fileError(m_file, "Could not read");
    // A short read delivers only the whole frames it holds: 7 bytes of stereo give one frame.
    const std::int64_t delivered = got / bytesPerFrame();
    buffer.resize(std::size_t(delivered) * elementsPerFrame);
    m_position += std::uint64_t(delivered);
    return delivered;
}

std::int64_t WavReader::readRaw(std::int64_t maxFrames, std::vector<char> &bytes) {
    return readFrames(maxFrames, bytes);
}

std::int64_t WavReader::readSamples(std::int64_t maxFrames, std::vector<std::int16_t> &samples) {
    const std::int64_t delivered = readFrames(maxFrames, samples);
    // The conversion is in place; on a little-endian host it leaves the samples as read.
    qFromLittleEndian<qint16>(samples.data(), qsizetype(samples.size()), samples.data());
    return delivered;
}
