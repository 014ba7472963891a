#include "AssemblyAITranscriptionError.h"

AssemblyAITranscriptionError::AssemblyAITranscriptionError(Case kind, int statusCode,
                                                           QString payload,
                                                           const QString &description)
    : std::runtime_error(description.toStdString())
    , m_kind(kind)
    , m_statusCode(statusCode)
    , m_message(std::move(payload)) {}

AssemblyAITranscriptionError AssemblyAITranscriptionError::uploadFailed(int statusCode,
                                                                        const QString &message) {
    return {Case::uploadFailed, statusCode, message,
            QStringLiteral("AssemblyAI upload failed (%1): ").arg(statusCode) + message};
}

AssemblyAITranscriptionError AssemblyAITranscriptionError::apiError(int statusCode,
                                                                    const QString &message) {
    return {Case::apiError, statusCode, message,
            QStringLiteral("AssemblyAI API error (%1): ").arg(statusCode) + message};
}

AssemblyAITranscriptionError
AssemblyAITranscriptionError::transcriptionFailed(const QString &message) {
    return {Case::transcriptionFailed, 0, message,
            QStringLiteral("AssemblyAI transcription failed: ") + message};
}

AssemblyAITranscriptionError AssemblyAITranscriptionError::invalidResponse() {
    return {Case::invalidResponse, 0, {}, QStringLiteral("Invalid response from AssemblyAI")};
}

AssemblyAITranscriptionError AssemblyAITranscriptionError::timeout() {
    return {Case::timeout, 0, {}, QStringLiteral("AssemblyAI transcription timed out")};
}
