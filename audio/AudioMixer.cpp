/*
 * Buffers microphone and system samples under m_lock, one sample per frame on each side, and turns
 * them into output chunks. Each append copies whole samples in, then mixAndEmit takes frames once
 * enough are paired or one side runs far ahead. The chunk is yielded to the current stream's
 * continuation outside the lock. flush empties both buffers and ends the stream.
 */
#include "AudioMixer.h"

#include <algorithm>
#include <cstring>

namespace {

qint16 clampedSum(qint16 a, qint16 b) {
    // The sum is formed in int so it cannot wrap, then clamped: 30000 + 10000 = 40000 becomes
    // 32767.
    return static_cast<qint16>(std::clamp(int{a} + int{b}, -32768, 32767));
}

qint16 sampleAt(const std::vector<qint16> &buffer, std::size_t index) {
    // An index past the end reads as silence, which pads the shorter buffer when more frames are
    // taken than it holds.
    return index < buffer.size() ? buffer[index] : qint16{0};
}

void dropFront(std::vector<qint16> &buffer, std::size_t count) {
    buffer.erase(buffer.begin(),
                 buffer.begin() + static_cast<std::ptrdiff_t>(std::min(count, buffer.size())));
}

} // namespace

// Each call replaces the stored stream and continuation, so later chunks go only to the newest
// stream.
ChunkStream AudioMixer::makeOutputStream() {
    auto [stream, continuation] = ChunkStream::make();
    m_outputStream = stream;
    m_outputContinuation = continuation;
    return stream;
}

ChunkStream AudioMixer::outputStream() {
    return m_outputStream ? *m_outputStream : makeOutputStream();
}

void AudioMixer::appendMic(const QByteArray &chunk) {
    append(m_micBuffer, chunk);
}

void AudioMixer::appendSystem(const QByteArray &chunk) {
    append(m_systemBuffer, chunk);
}

void AudioMixer::append(std::vector<qint16> &buffer, const QByteArray &chunk) {
    // Only whole samples are copied: a 5-byte chunk yields 2 samples and its last byte is dropped.
    const std::size_t sampleCount = static_cast<std::size_t>(chunk.size()) / 2;
    if (sampleCount == 0)
        return;
    {
        const std::lock_guard lock(m_lock);
        const std::size_t oldSize = buffer.size();
        buffer.resize(oldSize + sampleCount);
        std::memcpy(buffer.data() + oldSize, chunk.constData(), sampleCount * 2);
    }
    mixAndEmit();
}

void AudioMixer::mixAndEmit() {
    QByteArray chunk;
    {
        const std::lock_guard lock(m_lock);
        const std::size_t paired = std::min(m_micBuffer.size(), m_systemBuffer.size());
        const std::size_t longer = std::max(m_micBuffer.size(), m_systemBuffer.size());
        // For example, with mic at 17000 samples and system at 500, 16500 ≥ 16000, so all 17000
        // frames go out and system is padded with silence. With 1700 and 1650, the 1650 paired
        // frames go out.
        if (longer - paired >= maximumLeadFrames)
            chunk = takeFrames(longer);
        else if (paired >= minimumChunkFrames)
            chunk = takeFrames(paired);
        else
            return;
    }
    // Emitted after the lock is released, so pushing to the stream never runs under m_lock.
    emitChunk(std::move(chunk));
}

void AudioMixer::flush() {
    QByteArray chunk;
    {
        const std::lock_guard lock(m_lock);
        chunk = takeFrames(std::max(m_micBuffer.size(), m_systemBuffer.size()));
    }
    if (!chunk.isEmpty())
        emitChunk(std::move(chunk));
    if (m_outputContinuation)
        m_outputContinuation->finish();
    // Dropping both lets the next outputStream() call start a fresh stream.
    m_outputContinuation.reset();
    m_outputStream.reset();
}

QByteArray AudioMixer::takeFrames(std::size_t frameCount) {
    const int channelCount = m_stereo ? 2 : 1;
    QByteArray chunk(static_cast<qsizetype>(frameCount * 2 * channelCount), Qt::Uninitialized);
    auto *out = reinterpret_cast<qint16 *>(chunk.data());
    for (std::size_t i = 0; i < frameCount; ++i) {
        const qint16 mic = sampleAt(m_micBuffer, i);
        const qint16 system = sampleAt(m_systemBuffer, i);
        if (m_stereo) {
            *out++ = mic;
            *out++ = system;
        } else {
            *out++ = clampedSum(mic, system);
        }
    }
    dropFront(m_micBuffer, frameCount);
    dropFront(m_systemBuffer, frameCount);
    return chunk;
}

void AudioMixer::emitChunk(QByteArray chunk) const {
    if (m_outputContinuation)
        m_outputContinuation->yield(std::move(chunk));
}
