#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

// One request/answer exchange over QNetworkAccessManager. Transport failures throw
// NetworkError; any HTTP answer, whatever its status, is returned with its whole body.
namespace HttpExchange {

struct Response {
    std::optional<int> statusCode; // absent when the answer was not HTTP
    QByteArray body;
};

// Opens a fresh body for each attempt, so a retry re-reads it from the start.
using BodySource = std::function<std::unique_ptr<QIODevice>()>;

// `service` names the other side in the error of a request that runs out of time.
QNetworkRequest makeRequest(const QString &service, const QString &baseUrl, const QString &path,
                            std::chrono::milliseconds timeout);

QCoro::Task<Response> get(QNetworkAccessManager &network, QNetworkRequest request);
QCoro::Task<Response> post(QNetworkAccessManager &network, QNetworkRequest request,
                           QByteArray body);
QCoro::Task<Response> post(QNetworkAccessManager &network, QNetworkRequest request,
                           BodySource body);

// The body as UTF-8 text, `fallback` when it is not valid UTF-8; `secret` is masked so
// an answer that echoes the key never carries it into a log or an error.
QString bodyText(const QByteArray &body, const QString &fallback, const QString &secret);
QString masked(QString text, const QString &secret);

} // namespace HttpExchange
