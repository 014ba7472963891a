#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <chrono>
#include <memory>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// An HTTP server on 127.0.0.1 for service tests. Answers are scripted per method and
// path and given out in order; the last one of a route repeats. Every request is
// recorded. Runs on its own thread.
class LocalHttpServer final {
  public:
    enum class Delivery {
        whole,
        dropConnection, // headers promise a body, then the connection closes
        cutShort,       // half of the body, then the connection closes
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        std::chrono::milliseconds delay{0};
        Delivery delivery = Delivery::whole;
    };
    struct ReceivedRequest {
        QByteArray method;
        QByteArray path;   // decoded
        QByteArray target; // as sent, percent-encoding kept
        QMap<QByteArray, QByteArray> headers;
        QByteArray body; // empty when bodies are not kept
        qint64 bodySize = 0;
    };

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    QString baseUrl() const;

    void script(const QByteArray &method, const QByteArray &path, QList<Answer> answers);
    // Large uploads: count the bytes, keep none of them.
    void setKeepsBodies(bool keeps);

    // From holdAnswers() until releaseAnswers() every request is recorded and then waits
    // for its answer, so a test can have many exchanges in flight at once for certain.
    void holdAnswers();
    void releaseAnswers();

    QList<ReceivedRequest> requests() const;
    QList<ReceivedRequest> requests(const QByteArray &method, const QByteArray &path) const;

  private:
    void handle(const httplib::Request &request, httplib::Response &response,
                ReceivedRequest received);
    Answer nextAnswer(const QByteArray &route);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable QMutex m_mutex;
    QMap<QByteArray, QList<Answer>> m_scripts;
    QList<ReceivedRequest> m_requests;
    bool m_keepsBodies = true;
    bool m_holding = false;
    QWaitCondition m_released;
};
