/*
 * Tests the feed check three ways: evaluateFeed on appcast XML built in memory, compareVersions
 * directly, and checkForUpdates against a cpp-httplib server on 127.0.0.1. The server listens on
 * its own thread. The failure cases are an empty URL, a refused connection, an HTTP 404 and a body
 * that is not a feed.
 */
#include "Updater.h"

#include <QNetworkAccessManager>
#include <QTcpServer>

#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

QByteArray appcast(const QByteArray &items) {
    return "<?xml version=\"1.0\"?>\n"
           "<rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>Tallowmere</title>" +
           items + "</channel></rss>";
}

// Puts the version both in the title and in the enclosure's sparkle:version attribute.
QByteArray item(const char *version, const char *url) {
    return QByteArray("<item><title>Version ") + version + "</title><enclosure url=\"" + url +
           "\" sparkle:version=\"" + version +
           "\" length=\"1\" type=\"application/octet-stream\"/></item>";
}

// A feed served on 127.0.0.1 for the length of a test.
class FeedServer {
  public:
    // Binds any free loopback port. listen_after_bind() runs on a thread, and the constructor
    // spins until the server reports running, so url() can be used at once.
    explicit FeedServer(std::string body, int status = 200) {
        m_server.Get("/appcast.xml",
                     [body, status](const httplib::Request &, httplib::Response &res) {
                         res.status = status;
                         res.set_content(body, "application/rss+xml");
                     });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FeedServer() {
        // stop() must come first: listen_after_bind() does not return until then, so join() would
        // wait forever.
        m_server.stop();
        m_thread.join();
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(m_port)); }

  private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// Runs the coroutine to completion. The network manager lives on this stack frame for the whole
// wait.
Updater::CheckResult check(const QUrl &feed, const QString &current = QStringLiteral("1.2.0")) {
    QNetworkAccessManager network;
    const Updater updater(network, feed, current, std::chrono::seconds(5));
    return QCoro::waitFor(updater.checkForUpdates());
}

// Listens only to learn a free port, then closes as the probe leaves scope, so a connection there
// is refused.
QUrl unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(probe.serverPort()));
}

} // namespace

TEST(Updater, FeedsAreJudgedAgainstTheCurrentVersion) {
    struct Case {
        const char *name;
        QByteArray feed;
        Updater::Outcome outcome;
        const char *newest;
    };
    // In the "several" case 1.10.0 beats 1.9.0 because parts compare as numbers (10 > 9). The
    // "truncated" case keeps only the first 120 bytes.
    const Case cases[] = {
        {"newer", appcast(item("1.3.0", "https://example.org/t-1.3.0.tar.gz")),
         Updater::Outcome::UpdateAvailable, "1.3.0"},
        {"same", appcast(item("1.2.0", "https://example.org/t.tar.gz")), Updater::Outcome::UpToDate,
         "1.2.0"},
        {"older", appcast(item("1.1.9", "https://example.org/t.tar.gz")),
         Updater::Outcome::UpToDate, "1.1.9"},
        {"newest of several, compared by number",
         appcast(item("1.9.0", "https://example.org/a") + item("1.10.0", "https://example.org/b") +
                 item("1.2.1", "https://example.org/c")),
         Updater::Outcome::UpdateAvailable, "1.10.0"},
        {"version in its own element",
         appcast("<item><sparkle:version>2.0</sparkle:version>"
                 "<enclosure url=\"https://example.org/t-2.0\"/></item>"),
         Updater::Outcome::UpdateAvailable, "2.0"},
        {"not xml", "this is not a feed", Updater::Outcome::MalformedFeed, ""},
        {"truncated", appcast(item("1.3.0", "https://example.org/t")).left(120),
         Updater::Outcome::MalformedFeed, ""},
        {"html page", "<html><body>moved</body></html>", Updater::Outcome::MalformedFeed, ""},
        {"no items", appcast(""), Updater::Outcome::MalformedFeed, ""},
        {"item without enclosure", appcast("<item><title>1.3</title></item>"),
         Updater::Outcome::MalformedFeed, ""},
        {"version that is not a number", appcast(item("latest", "https://example.org/t")),
         Updater::Outcome::MalformedFeed, ""},
        {"relative link", appcast(item("1.3.0", "t.tar.gz")), Updater::Outcome::MalformedFeed, ""},
    };
    for (const Case &c : cases) {
        const auto result = Updater::evaluateFeed(c.feed, QStringLiteral("1.2.0"));
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        // Malformed feeds leave the newest version empty.
        EXPECT_EQ(result.newest.version, QString::fromLatin1(c.newest)) << c.name;
        if (c.outcome == Updater::Outcome::MalformedFeed) {
            // Every malformed outcome carries a reason.
            EXPECT_FALSE(result.detail.isEmpty()) << c.name;
        }
    }
}

TEST(Updater, ComparesVersionsNumerically) {
    EXPECT_GT(Updater::compareVersions("1.10", "1.9"), 0);
    // Missing trailing parts compare as zero, so 1.2 equals 1.2.0.
    EXPECT_EQ(Updater::compareVersions("1.2", "1.2.0"), 0);
    EXPECT_LT(Updater::compareVersions("0.9.9", "1.0"), 0);
}

TEST(Updater, ReadsTheFeedOverHttp) {
    FeedServer server(appcast(item("0.2.0", "https://example.org/t-0.2.0.tar.gz")).toStdString());
    const auto result = check(server.url(), QStringLiteral("0.1.0"));
    EXPECT_EQ(result.outcome, Updater::Outcome::UpdateAvailable);
    EXPECT_EQ(result.newest.downloadUrl,
              QUrl(QStringLiteral("https://example.org/t-0.2.0.tar.gz")));
}

TEST(Updater, FailuresAreReportedNotThrown) {
    EXPECT_EQ(check(QUrl()).outcome, Updater::Outcome::NoFeed);

    const auto refused = check(unusedPort());
    EXPECT_EQ(refused.outcome, Updater::Outcome::NetworkFailure);
    EXPECT_FALSE(refused.detail.isEmpty());

    FeedServer missing("not found", 404);
    // A 404 counts as a network failure even though the server sends a body.
    EXPECT_EQ(check(missing.url()).outcome, Updater::Outcome::NetworkFailure);

    FeedServer garbage("{\"json\": true}");
    // Served with a 200 status, the JSON body reaches parsing and is judged malformed.
    EXPECT_EQ(check(garbage.url()).outcome, Updater::Outcome::MalformedFeed);
}
