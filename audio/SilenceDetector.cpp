/*
 * Judges a 16-bit chunk quiet by the root mean square of its samples against per-channel
 * thresholds, and adds up the seconds of consecutive quiet chunks. A loud chunk clears the sum,
 * and reaching the timeout fires the callback once, until reset.
 */
#include "SilenceDetector.h"

#include "Log.h"

#include <cmath>
#include <cstring>

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("Silence"));
    return instance;
}

qint16 sampleAt(const QByteArray &chunk, qsizetype index) {
    qint16 sample;
    // memcpy reads the two bytes without assuming alignment; index counts samples, not bytes.
    std::memcpy(&sample, chunk.constData() + index * 2, sizeof sample);
    return sample;
}

// Root mean square of every `stride`-th sample from `first`, over `count` samples.
float rms(const QByteArray &chunk, qsizetype first, qsizetype stride, qsizetype count) {
    if (count == 0)
        return 0;
    float sumOfSquares = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const float sample = sampleAt(chunk, first + i * stride);
        sumOfSquares += sample * sample;
    }
    return std::sqrt(sumOfSquares / static_cast<float>(count));
}

} // namespace

void SilenceDetector::reset() {
    m_silentDuration = 0;
    m_hasFired = false;
}

bool SilenceDetector::isQuiet(const QByteArray &chunk) const {
    if (m_channels == 2) {
        // Interleaved stereo has 4 bytes per frame, with left samples at even indices and right at
        // odd; both channels must be quiet.
        const qsizetype frames = chunk.size() / 4;
        return rms(chunk, 0, 2, frames) < micSilenceThreshold &&
               rms(chunk, 1, 2, frames) < systemSilenceThreshold;
    }
    return rms(chunk, 0, 1, chunk.size() / 2) < micSilenceThreshold;
}

void SilenceDetector::process(const QByteArray &chunk) {
    if (m_hasFired)
        return;
    const qsizetype frames = chunk.size() / (m_channels * 2);
    // A mono 3200-byte chunk is 1600 frames, or 0.1 s at 16 kHz; a 6400-byte stereo chunk is the
    // same 0.1 s.
    const double chunkSeconds = static_cast<double>(frames) / sampleRate;
    if (!isQuiet(chunk)) {
        if (m_silentDuration > 5.0)
            logger().debug("Silence broken after %.0fs", {m_silentDuration});
        m_silentDuration = 0;
        return;
    }
    m_silentDuration += chunkSeconds;
    if (m_silentDuration >= m_silenceTimeoutSeconds) {
        m_hasFired = true;
        logger().info("Silence timeout reached after %.0fs", {m_silentDuration});
        if (m_onSilenceTimeout)
            m_onSilenceTimeout();
    }
}
