/*
 * An exception naming one of three capture failures. Its what() text is the message converted once
 * at construction and kept in a std::string, so the returned pointer stays valid while the object
 * lives. Equality and qHash look only at the case, so errors compare equal by kind and can be kept
 * in Qt hash containers.
 */
#pragma once

#include <QHashFunctions>
#include <QString>

#include <exception>
#include <string>

// Why the microphone or system audio could not be captured.
class AudioCaptureError final : public std::exception {
  public:
    enum class Case { noInputDevice, captureNotSupported, permissionDenied };

    explicit AudioCaptureError(Case errorCase)
        : m_case(errorCase)
        , m_what(message().toStdString()) {}

    Case errorCase() const { return m_case; }

    QString message() const {
        switch (m_case) {
        case Case::noInputDevice:
            return QStringLiteral("No microphone found");
        case Case::captureNotSupported:
            return QStringLiteral("Audio capture is not supported");
        case Case::permissionDenied:
            return QStringLiteral("Microphone permission was denied");
        }
        // Reached only for a Case value outside the three declared ones, which then gives an empty
        // message.
        return {};
    }

    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const AudioCaptureError &other) const { return m_case == other.m_case; }

  private:
    Case m_case;
    std::string m_what;
};

inline size_t qHash(const AudioCaptureError &error, size_t seed = 0) {
    return qHash(static_cast<int>(error.errorCase()), seed);
}
