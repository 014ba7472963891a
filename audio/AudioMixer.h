#pragma once

#include "ChunkStream.h"

#include <QByteArray>

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

// Joins the microphone and system-audio chunks into stereo frames (microphone left) or
// a clamped mono sum. Samples are paired by position; what one side has beyond the other
// waits for the other side's next chunk, unless it is a second or more ahead, when the
// lagging side is filled with silence.
class AudioMixer final {
  public:
    static constexpr std::size_t minimumChunkFrames = 1600; // 0.1 s
    static constexpr std::size_t maximumLeadFrames = 16000; // 1 s

    void setStereo(bool stereo) { m_stereo = stereo; }
    bool isStereo() const { return m_stereo; }

    ChunkStream makeOutputStream();
    ChunkStream outputStream();

    void appendMic(const QByteArray &chunk);
    void appendSystem(const QByteArray &chunk);
    // Emits what waits, the shorter side padded with silence, and ends the output stream.
    void flush();

  private:
    void append(std::vector<qint16> &buffer, const QByteArray &chunk);
    void mixAndEmit();
    QByteArray takeFrames(std::size_t frameCount); // with m_lock held
    void emitChunk(QByteArray chunk) const;

    std::mutex m_lock;
    std::vector<qint16> m_micBuffer;
    std::vector<qint16> m_systemBuffer;
    bool m_stereo = false;
    std::optional<ChunkStream::Continuation> m_outputContinuation;
    std::optional<ChunkStream> m_outputStream;
};
