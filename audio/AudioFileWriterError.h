/*
 * Describes a failed recording write as one of four cases with an optional system reason.
 * message() builds the text from both, adding the reason after a colon only for write and create
 * failures, and what() returns that text converted once in the constructor. Equality and qHash
 * both use the case and the reason, so equal errors land in the same hash bucket.
 */
#pragma once

#include <QHashFunctions>
#include <QString>

#include <exception>
#include <string>

// Why a recording could not be written to its WAV file.
class AudioFileWriterError final : public std::exception {
  public:
    enum class Case { invalidFormat, writeFailed, cannotCreateFile, maximumSizeReached };

    // `reason` is the system's explanation where there is one.
    explicit AudioFileWriterError(Case errorCase, QString reason = {})
        : m_case(errorCase)
        , m_reason(std::move(reason))
        , m_what(message().toStdString()) {}

    Case errorCase() const { return m_case; }
    const QString &reason() const { return m_reason; }

    QString message() const {
        switch (m_case) {
        case Case::invalidFormat:
            return QStringLiteral("Invalid audio format");
        case Case::writeFailed:
            return withReason(QStringLiteral("Failed to write audio data"));
        case Case::cannotCreateFile:
            return withReason(QStringLiteral("Failed to create audio file"));
        case Case::maximumSizeReached:
            return QStringLiteral("The recording reached the largest size a WAV file can hold");
        }
        // Reached only when m_case holds a value outside the four enumerators.
        return {};
    }

    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const AudioFileWriterError &other) const {
        return m_case == other.m_case && m_reason == other.m_reason;
    }

  private:
    QString withReason(const QString &text) const {
        return m_reason.isEmpty() ? text : text + QStringLiteral(": ") + m_reason;
    }

    // m_case and m_reason are declared before m_what, so both are set by the time the constructor
    // builds m_what through message().
    Case m_case;
    QString m_reason;
    std::string m_what;
};

inline size_t qHash(const AudioFileWriterError &error, size_t seed = 0) {
    return qHashMulti(seed, static_cast<int>(error.errorCase()), error.reason());
}
