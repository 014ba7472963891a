#pragma once

#include <QByteArray>

#include <functional>

// Adds up the duration of consecutive quiet chunks and calls its owner once when the sum
// reaches the timeout. In stereo chunks the microphone (left) and system audio (right)
// are judged separately. Main thread.
class SilenceDetector final {
  public:
    static constexpr float micSilenceThreshold = 400;
    static constexpr float systemSilenceThreshold = 150;
    static constexpr double sampleRate = 16000;

    void reset();
    void process(const QByteArray &chunk);

    void setSilenceTimeoutSeconds(double seconds) { m_silenceTimeoutSeconds = seconds; }
    void setOnSilenceTimeout(std::function<void()> callback) {
        m_onSilenceTimeout = std::move(callback);
    }
    void setChannels(int channels) { m_channels = channels; }

    double silenceTimeoutSeconds() const { return m_silenceTimeoutSeconds; }
    int channels() const { return m_channels; }
    double silentDuration() const { return m_silentDuration; }
    bool hasFired() const { return m_hasFired; }

  private:
    bool isQuiet(const QByteArray &chunk) const;

    double m_silenceTimeoutSeconds = 180;
    std::function<void()> m_onSilenceTimeout;
    double m_silentDuration = 0;
    bool m_hasFired = false;
    int m_channels = 1;
};
