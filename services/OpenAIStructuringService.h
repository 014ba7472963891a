#pragma once

#include "Clock.h"
#include "HttpExchange.h"
#include "OpenAIRecords.h"
#include "ServiceEndpoints.h"

#include <QNetworkAccessManager>
#include <QStringList>

#include <memory>
#include <optional>

// Structured notes and session overviews through OpenAI chat completions. One object
// per processing run; the key goes only into the "Authorization" header.
class OpenAIStructuringService final {
  public:
    struct ChatAnswer {
        QString content;
        std::optional<QString> finishReason;
    };
    struct StructuredNote {
        QString markdown;
        bool truncated = false; // the answer stopped at max_tokens
    };

    OpenAIStructuringService(
        QString apiKey, QString model, int maxRetries, Clock &clock,
        QString baseUrl = QString::fromLatin1(ServiceEndpoints::defaultOpenAIBaseUrl));

    QCoro::Task<StructuredNote> structure(QString transcript, double durationSeconds,
                                          std::optional<QString> meetingTitle);
    QCoro::Task<QString> generateSessionOverview(QStringList summaries);

    // One exchange, no retry.
    QCoro::Task<ChatAnswer> send(QByteArray body);

    // The chat-completions request shared with the topic splitter.
    static QNetworkRequest chatRequest(const QString &baseUrl, const QString &apiKey,
                                       std::chrono::milliseconds timeout);
    // The HTTP status of an answer. Both clients refuse a non-HTTP answer, 429 and 401
    // alike; what other statuses mean is theirs to decide.
    static int answerStatus(const HttpExchange::Response &response);
    // A 200 body; throws emptyResponse when its first choice has no content.
    static OpenAIChatResponse decodedAnswer(const QByteArray &body);

    const QString &model() const { return m_model; }
    int maxRetries() const { return m_maxRetries; }

  private:
    QCoro::Task<ChatAnswer> sendWithRetry(QByteArray body);

    QString m_apiKey;
    QString m_model;
    int m_maxRetries;
    Clock &m_clock;
    QString m_baseUrl;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
