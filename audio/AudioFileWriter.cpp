/*
 * Writes a 16-bit PCM WAV with one or two channels and keeps the RIFF and data sizes in its header
 * current as audio grows, so a recording cut off early still opens. open() checks the format,
 * creates the file or takes over an empty reserved one, and starts a DurabilitySync thread that
 * owns the descriptor; it then writes the 44-byte header. write() appends whole frames up to the
 * size limit. About every headerRefreshSeconds, it rewrites the sizes and asks the sync thread for
 * an fdatasync. A sync failure is thrown by the next write. The destructor writes the final sizes
 * and hands the descriptor to the sync thread, whose closed() future reports any failure no write
 * reported. repairSizes fixes the header of a file left behind.
 */
#include "AudioFileWriter.h"

#include "FileDescriptor.h"
#include "FileWrites.h"
#include "WavFileNames.h"

#include <QFile>
#include <QPromise>
#include <QtEndian>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr int headerBytes = 44;

// The default argument reads errno at the call, so it must be called before anything else can
// change errno.
QString systemReason(int error = errno) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Positional writes leave the file offset at the end, where appends continue. RIFF size at offset
// 4 is 36 + data and data size at 40; for example, 32000 data bytes give 32036 and 32000.
bool writeSizes(int fd, std::uint64_t dataBytes) {
    std::array<char, 4> riffSize{};
    std::array<char, 4> dataSize{};
    qToLittleEndian<quint32>(static_cast<std::uint32_t>(36 + dataBytes), riffSize.data());
    qToLittleEndian<quint32>(static_cast<std::uint32_t>(dataBytes), dataSize.data());
    return ::pwrite(fd, riffSize.data(), 4, 4) == 4 && ::pwrite(fd, dataSize.data(), 4, 40) == 4;
}

// A new file, or an empty one that an exclusive create reserved for this recording.
int createOrTakeOverEmpty(const QByteArray &path) {
    // O_EXCL never truncates an existing file. When the file exists, it is taken over only if it
    // is an empty regular file opened without following a symlink; otherwise errno is EEXIST.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    const int reserved = ::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (reserved < 0)
        return -1;
    struct stat info {};
    if (::fstat(reserved, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) {
        ::close(reserved);
        errno = EEXIST;
        return -1;
    }
    return reserved;
}

// The canonical header this writer makes: PCM, 16 bits, one or two channels.
bool hasWriterLayout(const std::array<char, headerBytes> &header) {
    // Checks only the fields this writer fixes; sample rate, byte rate and both sizes are not
    // checked, so a header whose sizes were never updated still passes.
    const std::uint16_t channels = qFromLittleEndian<quint16>(header.data() + 22);
    return std::memcmp(header.data(), "RIFF", 4) == 0 &&
           std::memcmp(header.data() + 8, "WAVEfmt ", 8) == 0 &&
           qFromLittleEndian<quint32>(header.data() + 16) == 16 &&
           qFromLittleEndian<quint16>(header.data() + 20) == 1 &&
           (channels == 1 || channels == 2) &&
           qFromLittleEndian<quint16>(header.data() + 32) == 2 * channels &&
           qFromLittleEndian<quint16>(header.data() + 34) == 16 &&
           std::memcmp(header.data() + 36, "data", 4) == 0;
}

} // namespace

// Makes the writer's updates reach the disk on a thread of its own, so the caller never
// waits for a slow disk. It owns the file descriptor and closes it after the last sync,
// once the writer has let go; the closed future then tells whether a failure went unheard.
class AudioFileWriter::DurabilitySync final
    : public std::enable_shared_from_this<AudioFileWriter::DurabilitySync> {
  public:
    // Throws std::system_error when no thread can be started.
    static std::shared_ptr<DurabilitySync> start(int fd) {
        // The thread holds its own shared_ptr, so the object lives until run() returns, even after
        // the writer is gone.
        auto sync = std::make_shared<DurabilitySync>(fd);
        std::thread([sync] { sync->run(); }).detach();
        return sync;
    }

    explicit DurabilitySync(int fd)
        : m_file(fd) {
        // Started at once, so closed() hands out a future that stays pending until close()
        // finishes it.
        m_closed.start();
    }

    void request() {
        // Several requests before the thread wakes merge into one sync.
        const std::lock_guard lock(m_mutex);
        m_isRequested = true;
        m_wake.notify_one();
    }

    // One more sync, then the file closes. `isFailureHeard`: a write already reported the
    // failure of an earlier sync.
    void release(bool isFailureHeard) {
        const std::lock_guard lock(m_mutex);
        m_isReleased = true;
        m_isFailureHeard = isFailureHeard;
        m_wake.notify_one();
    }

    // The error of the first sync that failed; 0 while none has.
    int failure() const { return m_failure.load(std::memory_order_acquire); }

    QFuture<std::optional<AudioFileWriterError>> closed() const { return m_closed.future(); }

  private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Flags are copied under the lock, and the lock is dropped for fdatasync, so request()
            // and release() never wait on the disk.
            m_wake.wait(lock, [this] { return m_isRequested || m_isReleased; });
            const bool isLast = m_isReleased;
            const bool isFailureHeard = m_isFailureHeard;
            m_isRequested = false;
            lock.unlock();
            if (::fdatasync(m_file.get()) != 0) {
                int none = 0;
                // compare_exchange keeps the first error; later failures do not overwrite it.
                m_failure.compare_exchange_strong(none, errno, std::memory_order_acq_rel);
            }
            // After release, one final sync runs and then the descriptor closes; the loop ends
            // there.
            if (isLast) {
                close(isFailureHeard);
                return;
            }
            lock.lock();
        }
    }

    // Nobody waits for the last sync, so its failure, or the close's, is told through the
    // closed future.
    void close(bool isFailureHeard) {
        // A sync failure a write already threw is not told again, but a failing close is still
        // reported.
        int unheard = isFailureHeard ? 0 : failure();
        if (!m_file.close() && unheard == 0)
            unheard = errno;
        m_closed.addResult(
            unheard == 0 ? std::nullopt
                         : std::optional(AudioFileWriterError(
                               AudioFileWriterError::Case::writeFailed, systemReason(unheard))));
        m_closed.finish();
    }

    FileDescriptor m_file;
    std::mutex m_mutex; // never held while syncing
    std::condition_variable m_wake;
    bool m_isRequested = false;
    bool m_isReleased = false;
    bool m_isFailureHeard = false;
    std::atomic<int> m_failure{0};
    QPromise<std::optional<AudioFileWriterError>> m_closed;
};

AudioFileWriter::AudioFileWriter(QString outputURL, double sampleRate, int channels,
                                 std::uint64_t maximumDataBytes)
    : m_outputURL(std::move(outputURL))
    , m_sampleRate(sampleRate)
    , m_channels(channels)
    , m_maximumDataBytes(std::min(maximumDataBytes, largestDataBytes)) {}

AudioFileWriter::~AudioFileWriter() {
    if (m_fd < 0)
        return;
    // A size that cannot be written leaves the audio as it is; only the sizes stay behind.
    writeSizes(m_fd, m_dataBytes);
    // The descriptor is not closed here; the sync thread closes it after its final sync.
    m_sync->release(m_isSyncFailureHeard);
}

QFuture<std::optional<AudioFileWriterError>> AudioFileWriter::closed() const {
    // A writer that never opened has nothing to sync, so it gets a ready future without an error.
    if (!m_sync)
        return QtFuture::makeReadyFuture(std::optional<AudioFileWriterError>());
    return m_sync->closed();
}

QString AudioFileWriter::wavLocation(const QString &url) {
    return WavFileNames::replacingExtension(url, QStringLiteral("wav"));
}

bool AudioFileWriter::repairSizes(const QString &path) {
    const FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    std::array<char, headerBytes> header{};
    struct stat info {};
    if (!file.isValid() || ::pread(file.get(), header.data(), headerBytes, 0) != headerBytes ||
        !hasWriterLayout(header) || ::fstat(file.get(), &info) != 0)
        return false;
    // For a stereo file holding 44 + 32003 bytes, the frame is 4, so the data becomes 32000 bytes
    // and the file is truncated to 32044.
    const std::uint64_t frame = qFromLittleEndian<quint16>(header.data() + 32);
    const std::uint64_t available = static_cast<std::uint64_t>(info.st_size) - headerBytes;
    const std::uint64_t dataBytes = std::min(available, largestDataBytes) / frame * frame;
    return ::ftruncate(file.get(), static_cast<off_t>(headerBytes + dataBytes)) == 0 &&
           writeSizes(file.get(), dataBytes) && ::fdatasync(file.get()) == 0;
}

void AudioFileWriter::open() {
    // The upper bound keeps the byte rate, at most rate × 4, within 32 bits; a NaN rate fails the
    // !(> 0) test.
    if (!(m_sampleRate > 0) || m_sampleRate > 0xFFFFFFFF / 4 || m_channels < 1 || m_channels > 2)
        throw AudioFileWriterError(AudioFileWriterError::Case::invalidFormat);
    const int fd = createOrTakeOverEmpty(QFile::encodeName(fileLocation()));
    if (fd < 0)
        throw AudioFileWriterError(AudioFileWriterError::Case::cannotCreateFile, systemReason());
    try {
        m_sync = DurabilitySync::start(fd);
    } catch (const std::system_error &error) { // the descriptor went with the sync
        throw AudioFileWriterError(AudioFileWriterError::Case::cannotCreateFile,
                                   systemReason(error.code().value()));
    }
    // m_fd is set only after the sync exists, so the destructor always has a sync to release.
    m_fd = fd;
    m_dataBytes = 0;
    m_bytesSinceRefresh = 0;
    m_isFull = false;
    writeHeader();
}

void AudioFileWriter::setChannels(int channels) {
    Q_ASSERT(m_dataBytes == 0);
    // Channels can change only before any audio; the header is rewritten from offset 0 and leaves
    // the offset at 44 again.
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
    // Once full, every later write throws at once, before the sync failure is checked.
    if (m_isFull)
        throw AudioFileWriterError(AudioFileWriterError::Case::maximumSizeReached);
    if (const int failure = m_sync->failure()) {
        m_isSyncFailureHeard = true;
        throw AudioFileWriterError(AudioFileWriterError::Case::writeFailed, systemReason(failure));
    }
    const std::uint64_t frame = static_cast<std::uint64_t>(frameBytes());
    // Partial frames are dropped: a stereo chunk of 4098 bytes offers 4096.
    const std::uint64_t offered = static_cast<std::uint64_t>(chunk.size()) / frame * frame;
    const std::uint64_t room = (m_maximumDataBytes - m_dataBytes) / frame * frame;
    const std::uint64_t accepted = std::min(offered, room);
    if (accepted > 0) {
        if (!FileWrites::writeAll(m_fd,
                                  QByteArrayView(chunk).first(static_cast<qsizetype>(accepted)))) {
            const QString reason = systemReason();
            discardPartialWrite();
            throw AudioFileWriterError(AudioFileWriterError::Case::writeFailed, reason);
        }
        m_dataBytes += accepted;
        m_bytesSinceRefresh += accepted;
        // Bytes to seconds: at 16 kHz mono, with a 2-byte frame, 32000 bytes make 1 s.
        const double secondsSinceRefresh =
            static_cast<double>(m_bytesSinceRefresh) / static_cast<double>(frame) / m_sampleRate;
        if (secondsSinceRefresh >= headerRefreshSeconds)
            refreshSizes();
    }
    // What fit stays written, and the sizes are refreshed before throwing, so the file is complete
    // up to the limit.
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
    qToLittleEndian<quint32>(static_cast<std::uint32_t>(36 + m_dataBytes), header.data() + 4);
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, header.data() + 16);
    qToLittleEndian<quint16>(1, header.data() + 20); // linear PCM
    qToLittleEndian<quint16>(static_cast<std::uint16_t>(m_channels), header.data() + 22);
    qToLittleEndian<quint32>(rate, header.data() + 24);
    // Byte rate is rate × frame bytes; 16 kHz stereo gives 64000, with a block alignment of 4.
    qToLittleEndian<quint32>(rate * static_cast<std::uint32_t>(frameBytes()), header.data() + 28);
    qToLittleEndian<quint16>(static_cast<std::uint16_t>(frameBytes()), header.data() + 32);
    qToLittleEndian<quint16>(16, header.data() + 34);
    std::memcpy(header.data() + 36, "data", 4);
    qToLittleEndian<quint32>(static_cast<std::uint32_t>(m_dataBytes), header.data() + 40);
    if (!FileWrites::writeAll(m_fd, QByteArrayView(header.data(), headerBytes)))
        throw AudioFileWriterError(AudioFileWriterError::Case::writeFailed, systemReason());
}

void AudioFileWriter::refreshSizes() {
    // Reset before writing, so a failing refresh is not tried again on the very next write.
    m_bytesSinceRefresh = 0;
    if (!writeSizes(m_fd, m_dataBytes))
        throw AudioFileWriterError(AudioFileWriterError::Case::writeFailed, systemReason());
    // Reach the disk, not only the page cache, so a power loss keeps what was written.
    m_sync->request();
}

void AudioFileWriter::discardPartialWrite() {
    // Later chunks must start on a frame boundary right after the last whole chunk.
    const auto end = static_cast<off_t>(headerBytes + m_dataBytes);
    // The offset is moved only after a successful truncate; otherwise it stays past the partial
    // data.
    if (::ftruncate(m_fd, end) == 0)
        ::lseek(m_fd, end, SEEK_SET);
}
