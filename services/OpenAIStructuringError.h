/*
 * An exception whose kind() lets callers branch without parsing its message; the private
 * constructor means every instance comes from one of the four factories.
 */
#pragma once

#include <QString>

#include <stdexcept>

class OpenAIStructuringError final : public std::runtime_error {
  public:
    enum class Case { requestFailed, invalidAPIKey, rateLimited, emptyResponse };

    static OpenAIStructuringError requestFailed(const QString &text);
    static OpenAIStructuringError invalidAPIKey();
    static OpenAIStructuringError rateLimited();
    static OpenAIStructuringError emptyResponse();

    Case kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    /* Decodes what() from UTF-8, so the dash in the rate-limit description survives the round
       trip. */
    QString message() const { return QString::fromUtf8(what()); }

  private:
    OpenAIStructuringError(Case kind, QString text, const QString &description);

    Case m_kind;
    QString m_text;
};
