/*
 * Factories for OpenAIStructuringError: each sets the Case and the description passed to
 * std::runtime_error, which what() and message() return. Only requestFailed keeps a detail text,
 * and the retry check tests that text for an "HTTP 5" prefix.
 */
#include "OpenAIStructuringError.h"

OpenAIStructuringError::OpenAIStructuringError(Case kind, QString text, const QString &description)
    : std::runtime_error(description.toStdString())
    , m_kind(kind)
    , m_text(std::move(text)) {}

OpenAIStructuringError OpenAIStructuringError::requestFailed(const QString &text) {
    return {Case::requestFailed, text, QStringLiteral("OpenAI API error: ") + text};
}

OpenAIStructuringError OpenAIStructuringError::invalidAPIKey() {
    return {Case::invalidAPIKey, {}, QStringLiteral("Invalid OpenAI API key")};
}

OpenAIStructuringError OpenAIStructuringError::rateLimited() {
    return {Case::rateLimited, {}, QStringLiteral("OpenAI API rate limited — try again shortly")};
}

OpenAIStructuringError OpenAIStructuringError::emptyResponse() {
    return {Case::emptyResponse, {}, QStringLiteral("OpenAI returned an empty response")};
}
