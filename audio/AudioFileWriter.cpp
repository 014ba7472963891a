#include "AudioFileWriter.h"

#include "WavFileNames.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int headerBytes = 44;

void putUint32(char *at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putUint16(char *at, std::uint16_t value) {
    at[0] = static_cast<char>(value & 0xFF);
    at[1] = static_cast<char>(value >> 8);
}

QString systemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

AudioFileWriter::AudioFileWriter(QString outputURL, double sampleRate, int channels,
                                 std::uint64_t maximumDataBytes)
    : m_outputURL(std::move(outputURL))
    , m_sampleRate(sampleRate)
    , m_channels(channels)
    , m_maximumDataBytes(std::min(maximumDataBytes, largestDataBytes)) {}

AudioFileWriter::~AudioFileWriter() {
    if (m_fd < 0)
        return;
    try {
        refreshSizes();
    } catch (const AudioFileWriterError &) {
        // The audio already written stays; only the sizes could not be completed.
    }
    ::close(m_fd);
}

QString AudioFileWriter::wavLocation(const QString &url) {
    return WavFileNames::replacingExtension(url, QStringLiteral("wav"));
}

void AudioFileWriter::open() {
    if (!(m_sampleRate > 0) || m_sampleRate > 0xFFFFFFFF / 4 || m_channels < 1 || m_channels > 2)
        throw AudioFileWriterError(AudioFileWriterError::Case::invalidFormat);
    const QByteArray path = QFile::encodeName(fileLocation());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw AudioFileWriterError(AudioFileWriterError::Case::cannotCreateFile, systemReason());
    m_fd = fd;
    m_dataBytes = 0;
    m_bytesSinceRefresh = 0;
    m_isFull = false;
    writeHeader();
}

void AudioFileWriter::setChannels(int channels) {
    Q_ASSERT(m_dataBytes == 0);
    if (m_dataBytes != 0 || channels == m_channels)
        return;
    m_channels = channels;
    if (m_fd >= 0) {
        if (::lseek(m_fd, 0, SEEK_SET) < 0)
            throw AudioFileWriterError(AudioFileWriterError::Case::writeFailed, systemReason());
        writeHeader();
    }
}

void AudioFileWriter::write(const QByteArray &chunk) {
    if (m_fd < 0)
        return;
    if (m_isFull)
        throw AudioFileWriterError(AudioFileWriterError::Case::maximumSizeReached);
    const std::uint64_t frame = static_cast<std::uint64_t>(frameBytes());
    const std::uint64_t offered = static_cast<std::uint64_t>(chunk.size()) / frame * frame;
    const std::uint64_t room = (m_maximumDataBytes - m_dataBytes) / frame * frame;
    const std::uint64_t accepted = std::min(offered, room);
    if (accepted > 0) {
        if (!writeAll(chunk.constData(), accepted)) {
            const QString reason = systemReason();
            discardPartialWrite();
            throw AudioFileWriterError(AudioFileWriterError::Case::writeFailed, reason);
        }
        m_dataBytes += accepted;
        m_bytesSinceRefresh += accepted;
        const double secondsSinceRefresh =
            static_cast<double>(m_bytesSinceRefresh) / static_cast<double>(frame) / m_sampleRate;
        if (secondsSinceRefresh >= headerRefreshSeconds)
            refreshSizes();
    }
    if (accepted < offered) {
        m_isFull = true;
        refreshSizes();
        throw AudioFileWriterError(AudioFileWriterError::Case::maximumSizeReached);
    }
}

void AudioFileWriter::writeHeader() {
    const auto rate = static_cast<std::uint32_t>(m_sampleRate);
    std::array<char, headerBytes> header{};
    std::memcpy(header.data(), "RIFF", 4);
    putUint32(header.data() + 4, static_cast<std::uint32_t>(36 + m_dataBytes));
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    putUint32(header.data() + 16, 16);
    putUint16(header.data() + 20, 1); // linear PCM
    putUint16(header.data() + 22, static_cast<std::uint16_t>(m_channels));
    putUint32(header.data() + 24, rate);
    putUint32(header.data() + 28, rate * static_cast<std::uint32_t>(frameBytes()));
    putUint16(header.data() + 32, static_cast<std::uint16_t>(frameBytes()));
    putUint16(header.data() + 34, 16);
    std::memcpy(header.data() + 36, "data", 4);
    putUint32(header.data() + 40, static_cast<std::uint32_t>(m_dataBytes));
    if (!writeAll(header.data(), header.size()))
        throw AudioFileWriterError(AudioFileWriterError::Case::writeFailed, systemReason());
}

void AudioFileWriter::refreshSizes() {
    m_bytesSinceRefresh = 0;
    std::array<char, 4> riffSize{};
    std::array<char, 4> dataSize{};
    putUint32(riffSize.data(), static_cast<std::uint32_t>(36 + m_dataBytes));
    putUint32(dataSize.data(), static_cast<std::uint32_t>(m_dataBytes));
    if (::pwrite(m_fd, riffSize.data(), 4, 4) != 4 || ::pwrite(m_fd, dataSize.data(), 4, 40) != 4)
        throw AudioFileWriterError(AudioFileWriterError::Case::writeFailed, systemReason());
    // Reach the disk, not only the page cache, so a power loss keeps what was written.
    ::fdatasync(m_fd);
}

bool AudioFileWriter::writeAll(const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void AudioFileWriter::discardPartialWrite() {
    // Later chunks must start on a frame boundary right after the last whole chunk.
    const auto end = static_cast<off_t>(headerBytes + m_dataBytes);
    if (::ftruncate(m_fd, end) == 0)
        ::lseek(m_fd, end, SEEK_SET);
}
