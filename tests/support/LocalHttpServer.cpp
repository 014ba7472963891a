#include "LocalHttpServer.h"

#include <httplib.h>

#include <QMutexLocker>

namespace {

constexpr size_t workerCount = 64;

// A route is "METHOD path", for example "POST /upload", the same key script() stores under.
QByteArray routeKey(const QByteArray &method, const QByteArray &path) {
    return method + ' ' + path;
}

} // namespace

LocalHttpServer::LocalHttpServer()
    : m_server(std::make_unique<httplib::Server>()) {
    // A large count, so a kept-alive connection is not closed after a few requests.
    m_server->set_keep_alive_max_count(100000);
    m_server->set_tcp_nodelay(true);
    // A kept-alive connection takes a worker, and held answers keep theirs busy: enough
    // workers for every exchange a test may have open at once.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(workerCount); };
    const auto record = [this](const httplib::Request &request) {
        ReceivedRequest received;
        received.method = QByteArray::fromStdString(request.method);
        received.path = QByteArray::fromStdString(request.path);
        received.target = QByteArray::fromStdString(request.target);
        for (const auto &[name, value] : request.headers)
            received.headers.insert(QByteArray::fromStdString(name).toLower(),
                                    QByteArray::fromStdString(value));
        return received;
    };
    // The pattern ".*" sends every path here; a route with no script gets a 404 from nextAnswer().
    m_server->Get(".*",
                  [this, record](const httplib::Request &request, httplib::Response &response) {
                      handle(request, response, record(request));
                  });
    m_server->Post(".*",
                   [this, record](const httplib::Request &request, httplib::Response &response,
                                  const httplib::ContentReader &reader) {
                       ReceivedRequest received = record(request);
                       bool keeps = false;
                       {
                           // Read once before the body streams, so setKeepsBodies() called during
                           // an upload does not change this request.
                           QMutexLocker lock(&m_mutex);
                           keeps = m_keepsBodies;
                       }
                       reader([&](const char *data, size_t length) {
                           received.bodySize += qint64(length);
                           if (keeps)
                               received.body.append(data, qsizetype(length));
                           // Returning true lets the reader go on to the end of the body.
                           return true;
                       });
                       handle(request, response, std::move(received));
                   });
    // bind_to_any_port lets the system pick a free port, which baseUrl() then reports.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Returns only once the server loop runs, so a test starts against a listening server.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
    // Wakes held workers first, since join() cannot end while a worker still waits on m_released.
    releaseAnswers();
    m_server->stop();
    m_thread.join();
}

QString LocalHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void LocalHttpServer::script(const QByteArray &method, const QByteArray &path,
                             QList<Answer> answers) {
    QMutexLocker lock(&m_mutex);
    m_scripts[routeKey(method, path)] = std::move(answers);
}

void LocalHttpServer::setKeepsBodies(bool keeps) {
    QMutexLocker lock(&m_mutex);
    m_keepsBodies = keeps;
}

void LocalHttpServer::holdAnswers() {
    QMutexLocker lock(&m_mutex);
    m_holding = true;
}

void LocalHttpServer::releaseAnswers() {
    QMutexLocker lock(&m_mutex);
    m_holding = false;
    m_released.wakeAll();
}

QList<LocalHttpServer::ReceivedRequest> LocalHttpServer::requests() const {
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

// Filters one copy taken under the lock; requests arriving during the loop are not included.
QList<LocalHttpServer::ReceivedRequest> LocalHttpServer::requests(const QByteArray &method,
                                                                  const QByteArray &path) const {
    QList<ReceivedRequest> matching;
    for (const ReceivedRequest &request : requests())
        if (request.method == method && request.path == path)
            matching.append(request);
    return matching;
}

LocalHttpServer::Answer LocalHttpServer::nextAnswer(const QByteArray &route) {
    QMutexLocker lock(&m_mutex);
    auto found = m_scripts.find(route);
    if (found == m_scripts.end() || found->isEmpty())
        return {404, "no answer scripted for " + route, "text/plain"};
    // With answers A, B, C the route gives A, B, then C for good: the last answer is copied rather
    // than taken, so a scripted route never falls back to 404.
    return found->size() > 1 ? found->takeFirst() : found->first();
}

void LocalHttpServer::handle(const httplib::Request &request, httplib::Response &response,
                             ReceivedRequest received) {
    // Chosen before the hold, so held requests have already taken their answers in arrival order.
    // The route uses the decoded path.
    const Answer answer =
        nextAnswer(routeKey(QByteArray::fromStdString(request.method), received.path));
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(std::move(received));
        // A loop, since a wait can end without a release.
        while (m_holding)
            m_released.wait(&m_mutex);
    }
    // Sleeps with the lock released, so a delayed answer does not hold up other requests.
    if (answer.delay.count() > 0)
        std::this_thread::sleep_for(answer.delay);
    response.status = answer.status;
    const std::string body = answer.body.toStdString();
    const std::string type = answer.contentType.toStdString();
    if (answer.delivery == Delivery::whole) {
        response.set_content(body, type.c_str());
        return;
    }
    // For a 10-byte body the headers announce 10; cutShort sends 5 and dropConnection sends none.
    const size_t sent = answer.delivery == Delivery::cutShort ? body.size() / 2 : 0;
    response.set_content_provider(
        body.size(), type.c_str(), [body, sent](size_t offset, size_t, httplib::DataSink &sink) {
            if (offset < sent)
                sink.write(body.data() + offset, sent - offset);
            return offset < sent; // closing here leaves the body incomplete
        });
}
