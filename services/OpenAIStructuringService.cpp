/*
 * Talks to the chat-completions endpoint for note structuring and session overviews. structure()
 * and generateSessionOverview() build a two-message request and encode it. structure() goes
 * through sendWithRetry(), which repeats send() on retryable failures, while overviews call send()
 * once. send() posts with chatRequest(), maps statuses through answerStatus() and reads a 200 body
 * through decodedAnswer(); TopicSplitter also uses those three statics. Waits between attempts go
 * through the injected Clock.
 */
#include "OpenAIStructuringService.h"

#include "JsonDecodingError.h"
#include "Log.h"
#include "NetworkError.h"
#include "OpenAIRecords.h"
#include "OpenAIStructuringError.h"
#include "StructuringPrompt.h"

using namespace std::chrono_literals;

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("OpenAIStructuring"));
    return instance;
}

constexpr auto chatTimeout = 90s;
// This count includes the first try, so at most two retries follow it.
constexpr int attemptCount = 3;

// Why an attempt may be tried again, or nothing when it must not be.
std::optional<QString> retryReason(const std::exception_ptr &failure) {
    // Rethrowing is how the stored exception's type is inspected. Rate limits and network errors
    // are retried. A 503 whose body does not decode as an error record arrives as "HTTP 503" and
    // is retried, but a 5xx whose error body decodes carries the API message instead and is not.
    // Invalid keys, empty answers and any other type return nothing.
    try {
        std::rethrow_exception(failure);
    } catch (const OpenAIStructuringError &error) {
        if (error.kind() == OpenAIStructuringError::Case::rateLimited) {
            logger().error("OpenAI rate limited — will retry");
            return QStringLiteral("rate limited");
        }
        if (error.kind() == OpenAIStructuringError::Case::requestFailed &&
            error.text().startsWith(QLatin1String("HTTP 5"))) {
            logger().error("OpenAI server error — will retry: %s", {error.text()});
            return error.text();
        }
    } catch (const NetworkError &error) {
        logger().error("OpenAI network error — will retry: %s", {error.message()});
        return error.message();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

OpenAIStructuringService::OpenAIStructuringService(QString apiKey, QString model, int maxRetries,
                                                   Clock &clock, QString baseUrl)
    : m_apiKey(std::move(apiKey))
    , m_model(std::move(model))
    , m_maxRetries(maxRetries)
    , m_clock(clock)
    , m_baseUrl(std::move(baseUrl))
    , m_network(std::make_unique<QNetworkAccessManager>()) {}

QNetworkRequest OpenAIStructuringService::chatRequest(const QString &baseUrl, const QString &apiKey,
                                                      std::chrono::milliseconds timeout) {
    QNetworkRequest request = HttpExchange::makeRequest(
        QStringLiteral("OpenAI"), baseUrl, QStringLiteral("/v1/chat/completions"), timeout);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    return request;
}

int OpenAIStructuringService::answerStatus(const HttpExchange::Response &response) {
    // An answer without a status code becomes a requestFailed error whose text lacks the "HTTP 5"
    // prefix, so it is never retried.
    if (!response.statusCode)
        throw OpenAIStructuringError::requestFailed(QStringLiteral("Invalid response"));
    const int status = *response.statusCode;
    if (status == 429)
        throw OpenAIStructuringError::rateLimited();
    if (status == 401)
        throw OpenAIStructuringError::invalidAPIKey();
    return status;
}

OpenAIChatResponse OpenAIStructuringService::decodedAnswer(const QByteArray &body) {
    OpenAIChatResponse decoded = OpenAIChatResponse::decode(body);
    if (decoded.choices.isEmpty() || decoded.choices.first().message.content.isEmpty())
        throw OpenAIStructuringError::emptyResponse();
    return decoded;
}

QCoro::Task<OpenAIStructuringService::ChatAnswer> OpenAIStructuringService::send(QByteArray body) {
    const QNetworkRequest request = chatRequest(m_baseUrl, m_apiKey, chatTimeout);
    const HttpExchange::Response response = co_await HttpExchange::post(*m_network, request, body);
    const int status = answerStatus(response);
    if (status == 200) {
        const OpenAIChatResponse decoded = decodedAnswer(response.body);
        const OpenAIChatChoice &choice = decoded.choices.first();
        co_return ChatAnswer{choice.message.content, choice.finish_reason};
    }
    // The requestFailed thrown inside the try is not a JsonDecodingError, so it passes through the
    // catch unchanged; only an unreadable error body falls back to the bare status. The API
    // message is passed through HttpExchange::masked with the key before it enters the error.
    try {
        const OpenAIChatErrorResponse record = OpenAIChatErrorResponse::decode(response.body);
        throw OpenAIStructuringError::requestFailed(
            HttpExchange::masked(record.error.message, m_apiKey));
    } catch (const JsonDecodingError &) {
        throw OpenAIStructuringError::requestFailed(QStringLiteral("HTTP %1").arg(status));
    }
}

QCoro::Task<OpenAIStructuringService::ChatAnswer>
OpenAIStructuringService::sendWithRetry(QByteArray body) {
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            // The exception is stored rather than handled inside the catch, because co_await is
            // not allowed in a handler and the wait below must suspend.
            co_return co_await send(body);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failure that cannot be retried, or the third failure, rethrows the original exception
        // unchanged.
        if (!retryReason(failure) || attempt == attemptCount - 1)
            std::rethrow_exception(failure);
        // 2 << attempt gives 2 s after the first failure and 4 s after the second; a third failure
        // is rethrown before any wait.
        const auto wait = std::chrono::seconds(2 << attempt);
        // attempt + 2 is the number of the coming attempt, so the first retry logs "2/3".
        logger().info("OpenAI retry %ld/%ld after %fs",
                      {attempt + 2, attemptCount, double(wait.count())});
        co_await m_clock.sleep(wait);
    }
}

QCoro::Task<OpenAIStructuringService::StructuredNote>
OpenAIStructuringService::structure(QString transcript, double durationSeconds,
                                    std::optional<QString> meetingTitle) {
    const OpenAIChatRequest request{
        m_model,
        {{QStringLiteral("system"), StructuringPrompt::systemPrompt()},
         {QStringLiteral("user"),
          StructuringPrompt::userMessage(transcript, durationSeconds, meetingTitle)}},
        8192,
        0.3};
    const QByteArray body = request.encoded();
    const ChatAnswer answer = co_await sendWithRetry(body);
    // An absent finish reason compares unequal, so only an explicit "length" marks the note as
    // truncated.
    const bool truncated = answer.finishReason == QLatin1String("length");
    if (truncated)
        logger().error("OpenAI output truncated (finish_reason=length)");
    co_return StructuredNote{answer.content, truncated};
}

QCoro::Task<QString> OpenAIStructuringService::generateSessionOverview(QStringList summaries) {
    const OpenAIChatRequest request{
        m_model,
        {{QStringLiteral("system"), StructuringPrompt::overviewSystemPrompt()},
         {QStringLiteral("user"), StructuringPrompt::overviewUserMessage(summaries)}},
        512,
        0.3};
    const QByteArray body = request.encoded();
    // Overviews get one attempt, and any failure reaches the caller.
    const ChatAnswer answer = co_await send(body);
    co_return answer.content;
}
