#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkAccessManager;

// A user-initiated update check against an appcast feed: RSS whose items carry an
// enclosure with the release's version and download link.
class Updater final {
  public:
    struct Release {
        QString version;
        QUrl downloadUrl;
    };
    enum class Outcome { UpToDate, UpdateAvailable, NoFeed, NetworkFailure, MalformedFeed };
    struct CheckResult {
        Outcome outcome = Outcome::NoFeed;
        Release newest; // the newest release of the feed, when it was read
        QString detail; // what went wrong, for the network and feed failures
    };

    // An empty feed address means the build has no update feed.
    Updater(QNetworkAccessManager &network, QUrl feedUrl, QString currentVersion,
            std::chrono::milliseconds timeout = std::chrono::seconds(15));

    const QString &currentVersion() const { return m_currentVersion; }

    QCoro::Task<CheckResult> checkForUpdates() const;

    // Decides from a feed's text whether it offers a release newer than `currentVersion`.
    static CheckResult evaluateFeed(const QByteArray &feed, const QString &currentVersion);
    // Compares dotted versions numerically ("1.10" > "1.9"); missing parts count as 0.
    static int compareVersions(const QString &a, const QString &b);

  private:
    QNetworkAccessManager &m_network;
    QUrl m_feedUrl;
    QString m_currentVersion;
    std::chrono::milliseconds m_timeout;
};
