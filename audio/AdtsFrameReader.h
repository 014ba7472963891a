#pragma once

#include <QByteArray>
#include <QIODevice>

#include <optional>

// Reads an ADTS stream, AAC frames each behind a header that gives its length, one frame
// at a time, so a stream of any length takes the memory of one frame.
class AdtsFrameReader final {
  public:
    explicit AdtsFrameReader(QIODevice &stream)
        : m_stream(stream) {}

    // The next frame, its header included. Nothing at the end of the stream, or where the
    // bytes stop being ADTS: isBroken() tells which.
    std::optional<QByteArray> next();

    bool isBroken() const { return m_isBroken; }

  private:
    QIODevice &m_stream;
    bool m_isBroken = false;
};
