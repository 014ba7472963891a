/*
 * Carries a failure of the AssemblyAI transcription steps as a std::runtime_error tagged with a
 * Case, an HTTP status and a message, so callers can branch on kind() and statusCode() without
 * parsing text. The constructor is private, so every instance comes from one of the five static
 * factories.
 */
#pragma once

#include <QString>

#include <stdexcept>

class AssemblyAITranscriptionError final : public std::runtime_error {
  public:
    enum class Case { uploadFailed, apiError, transcriptionFailed, invalidResponse, timeout };

    static AssemblyAITranscriptionError uploadFailed(int statusCode, const QString &message);
    static AssemblyAITranscriptionError apiError(int statusCode, const QString &message);
    static AssemblyAITranscriptionError transcriptionFailed(const QString &message);
    static AssemblyAITranscriptionError invalidResponse();
    static AssemblyAITranscriptionError timeout();

    Case kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    const QString &payloadMessage() const { return m_message; }
    QString message() const { return QString::fromUtf8(what()); }

  private:
    AssemblyAITranscriptionError(Case kind, int statusCode, QString payload,
                                 const QString &description);

    Case m_kind;
    int m_statusCode;
    QString m_message;
};
