#include "HttpExchange.h"

#include "NetworkError.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>

#include <qcoro/qcoronetworkreply.h>

namespace HttpExchange {
namespace {

// Owns a reply until the exchange ends. The network manager deletes its replies with
// itself, so the reply is watched rather than assumed alive.
class ReplyPointer final {
  public:
    explicit ReplyPointer(QNetworkReply *reply)
        : m_reply(reply) {}
    ReplyPointer(ReplyPointer &&) = default;
    ReplyPointer(const ReplyPointer &) = delete;
    ReplyPointer &operator=(const ReplyPointer &) = delete;
    ~ReplyPointer() {
        if (m_reply)
            m_reply->deleteLater();
    }

    QNetworkReply *get() const { return m_reply; }
    QNetworkReply *operator->() const { return m_reply; }

  private:
    QPointer<QNetworkReply> m_reply;
};

// Errors that mean the exchange itself failed, as opposed to an HTTP error status
// (Qt reports those as content, protocol or server errors).
bool isTransportFailure(QNetworkReply::NetworkError error) {
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

constexpr auto serviceAttribute = QNetworkRequest::User;

// Qt ends a request that exceeds its transfer time-out by cancelling it; nothing else
// cancels an exchange, so a cancelled reply is one that ran out of time.
NetworkError timedOut(const QNetworkReply &reply) {
    return NetworkError(int(QNetworkReply::TimeoutError),
                        reply.request().attribute(serviceAttribute).toString() +
                            QStringLiteral(" did not answer in time"),
                        true);
}

QCoro::Task<Response> finish(ReplyPointer reply) {
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw timedOut(*reply.get());
    if (isTransportFailure(reply->error()))
        throw NetworkError(int(reply->error()), reply->errorString());
    co_return Response{status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt,
                       reply->readAll()};
}

} // namespace

QNetworkRequest makeRequest(const QString &service, const QString &baseUrl, const QString &path,
                            std::chrono::milliseconds timeout) {
    QNetworkRequest request(QUrl(baseUrl + path, QUrl::StrictMode));
    request.setAttribute(serviceAttribute, service);
    request.setTransferTimeout(int(timeout.count()));
    return request;
}

QCoro::Task<Response> get(QNetworkAccessManager &network, QNetworkRequest request) {
    ReplyPointer reply(network.get(request));
    co_return co_await finish(std::move(reply));
}

QCoro::Task<Response> post(QNetworkAccessManager &network, QNetworkRequest request,
                           QByteArray body) {
    ReplyPointer reply(network.post(request, body));
    co_return co_await finish(std::move(reply));
}

QCoro::Task<Response> post(QNetworkAccessManager &network, QNetworkRequest request,
                           BodySource body) {
    const std::unique_ptr<QIODevice> device = body();
    request.setHeader(QNetworkRequest::ContentLengthHeader, device->size());
    ReplyPointer reply(network.post(request, device.get()));
    co_return co_await finish(std::move(reply));
}

QString bodyText(const QByteArray &body, const QString &fallback, const QString &secret) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    if (decoder.hasError())
        return fallback;
    return masked(text, secret);
}

QString masked(QString text, const QString &secret) {
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("<redacted>"));
    return text;
}

} // namespace HttpExchange
