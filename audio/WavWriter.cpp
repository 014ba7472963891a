/*
 * Writes a 44-byte canonical WAV header with zero sizes at creation and appends raw sample bytes
 * after it. finish then seeks back, rewrites the header with the byte count append kept, flushes
 * and closes. Appends must come between construction and finish, because the header written at
 * creation stays until finish replaces it.
 */
#include "WavWriter.h"

#include "FileError.h"
#include "OwnerOnlyFile.h"

#include <QtEndian>

#include <cerrno>
#include <system_error>

namespace {

void put16(char *p, quint16 value) {
    qToLittleEndian(value, p);
}
void put32(char *p, quint32 value) {
    qToLittleEndian(value, p);
}

} // namespace

WavWriter::WavWriter(const QString &path, int channelCount, int sampleRate)
    : m_file(path)
    , m_channelCount(channelCount)
    , m_sampleRate(sampleRate) {
    OwnerOnlyFile::create(m_file);
    writeHeader(0);
}

void WavWriter::writeHeader(std::uint32_t dataBytes) {
    char header[44];
    const int blockAlign = m_channelCount * 2;
    memcpy(header, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data, so
    // 32,000 data bytes give 32,036.
    put32(header + 4, 36 + dataBytes);
    memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);
    put16(header + 22, quint16(m_channelCount));
    put32(header + 24, quint32(m_sampleRate));
    // Byte rate is rate times frame size: 16,000 Hz stereo gives 64,000.
    put32(header + 28, quint32(m_sampleRate * blockAlign));
    put16(header + 32, quint16(blockAlign));
    put16(header + 34, 16);
    memcpy(header + 36, "data", 4);
    put32(header + 40, dataBytes);
    errno = 0;
    if (!m_file.seek(0) || m_file.write(header, 44) != 44)
        throw fileError(m_file, "Could not write");
}

void WavWriter::append(const char *bytes, std::int64_t size) {
    // The append is refused before anything is written, so the 32-bit sizes in the header cannot
    // wrap.
    if (m_dataBytes + std::uint64_t(size) > maxDataBytes)
        throw std::system_error(EFBIG, std::generic_category(),
                                "Could not write " + m_file.fileName().toStdString());
    errno = 0;
    if (m_file.write(bytes, size) != size)
        throw fileError(m_file, "Could not write");
    m_dataBytes += std::uint64_t(size);
}

void WavWriter::finish() {
    // The cast cannot lose bits, since append keeps m_dataBytes at or below maxDataBytes.
    writeHeader(std::uint32_t(m_dataBytes));
    errno = 0;
    if (!m_file.flush())
        throw fileError(m_file, "Could not write");
    m_file.close();
}
