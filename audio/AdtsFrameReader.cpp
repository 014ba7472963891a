/*
 * Splits an ADTS byte stream into whole frames by reading each 7-byte header, checking its sync
 * bits and taking the frame length it encodes. A short read, a missing sync word or a length
 * smaller than the header marks the reader broken, and from then on next() returns nothing.
 */
#include "AdtsFrameReader.h"

namespace {

constexpr qsizetype headerBytes = 7;

bool startsWithSyncWord(const QByteArray &header) {
    return static_cast<unsigned char>(header[0]) == 0xFF &&
           (static_cast<unsigned char>(header[1]) & 0xF0) == 0xF0;
}

// The frame length of the header: 13 bits from its fourth byte on.
qsizetype frameLength(const QByteArray &header) {
    const auto byte = [&header](int i) { return qsizetype(static_cast<unsigned char>(header[i])); };
    // Example: header bytes 3 to 5 of 0x01, 0x20, 0x40 give (1<<11)|(0x20<<3)|(0x40>>5) =
    // 2048+256+2 = 2306.
    return ((byte(3) & 0x03) << 11) | (byte(4) << 3) | (byte(5) >> 5);
}

} // namespace

std::optional<QByteArray> AdtsFrameReader::next() {
    // A stream that ends exactly between frames is a clean end and leaves the reader unbroken.
    if (m_isBroken || m_stream.atEnd())
        return std::nullopt;
    QByteArray frame = m_stream.read(headerBytes);
    const qsizetype length =
        frame.size() == headerBytes && startsWithSyncWord(frame) ? frameLength(frame) : 0;
    if (length >= headerBytes)
        frame += m_stream.read(length - headerBytes);
    if (length < headerBytes || frame.size() != length) {
        m_isBroken = true;
        return std::nullopt;
    }
    return frame;
}
