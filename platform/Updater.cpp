/*
 * Checks an appcast RSS feed for a release newer than the running version. checkForUpdates fetches
 * the feed with a transfer timeout and a size cap, then hands the body to evaluateFeed.
 * evaluateFeed walks the rss, channel and item elements, keeps the usable item with the highest
 * version by compareVersions, and compares that with the current version. A missing feed, a
 * network failure and a malformed feed each map to their own outcome.
 */
#include "Updater.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <qcoro/qcoronetworkreply.h>

#include <memory>
#include <optional>

namespace {

constexpr auto sparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";
// Feeds larger than 4 MiB are rejected as malformed.
constexpr qsizetype maximumFeedBytes = 4 * 1024 * 1024;

// shortVersionString wins over version when both are present and non-blank. Missing attributes
// give an empty result.
QString versionOf(const QXmlStreamAttributes &attributes) {
    for (const char *name : {"shortVersionString", "version"}) {
        const QString value = attributes.value(QLatin1String(sparkleNamespace), QLatin1String(name))
                                  .toString()
                                  .trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// Accepts only dot-separated digit groups: "1.10.2" passes, while "1.2-beta" and "" do not.
bool isVersion(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^\\d+(\\.\\d+)*$"));
    return pattern.match(text).hasMatch();
}

// Reads one <item>; its version may sit on the enclosure or in an element of its own.
std::optional<Updater::Release> readItem(QXmlStreamReader &xml) {
    Updater::Release release;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("enclosure")) {
            release.downloadUrl = QUrl(xml.attributes().value(QLatin1String("url")).toString());
            // A version already taken from an earlier element is kept. A later shortVersionString
            // element can still replace this one.
            if (release.version.isEmpty())
                release.version = versionOf(xml.attributes());
            xml.skipCurrentElement();
        } else if (xml.namespaceUri() == QLatin1String(sparkleNamespace) &&
                   (xml.name() == QLatin1String("shortVersionString") ||
                    xml.name() == QLatin1String("version"))) {
            const QString text = xml.readElementText().trimmed();
            // A shortVersionString element always replaces the version; a version element only
            // fills an empty one.
            if (xml.name() == QLatin1String("shortVersionString") || release.version.isEmpty())
                release.version = text;
        } else {
            xml.skipCurrentElement();
        }
    }
    // An item without a numeric version or an absolute link is dropped; the rest of the feed is
    // still read.
    const bool usable = isVersion(release.version) && release.downloadUrl.isValid() &&
                        !release.downloadUrl.isRelative();
    return usable ? std::optional(release) : std::nullopt;
}

Updater::CheckResult malformed(const QString &detail) {
    return {Updater::Outcome::MalformedFeed, {}, detail};
}

} // namespace

Updater::Updater(QNetworkAccessManager &network, QUrl feedUrl, QString currentVersion,
                 std::chrono::milliseconds timeout)
    : m_network(network)
    , m_feedUrl(std::move(feedUrl))
    , m_currentVersion(std::move(currentVersion))
    , m_timeout(timeout) {}

QCoro::Task<Updater::CheckResult> Updater::checkForUpdates() const {
    if (m_feedUrl.isEmpty() || !m_feedUrl.isValid())
        co_return CheckResult{Outcome::NoFeed, {}, {}};
    QNetworkRequest request(m_feedUrl);
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    // The reply is owned here and deleted when the coroutine ends.
    const std::unique_ptr<QNetworkReply> reply(co_await m_network.get(request));
    if (reply->error() != QNetworkReply::NoError)
        co_return CheckResult{Outcome::NetworkFailure, {}, reply->errorString()};
    // Reading one byte past the limit tells a feed over 4 MiB apart from one of exactly 4 MiB.
    const QByteArray body = reply->read(maximumFeedBytes + 1);
    if (body.size() > maximumFeedBytes)
        co_return malformed(QStringLiteral("the feed is too large"));
    co_return evaluateFeed(body, m_currentVersion);
}

Updater::CheckResult Updater::evaluateFeed(const QByteArray &feed, const QString &currentVersion) {
    QXmlStreamReader xml(feed);
    // The root element must be rss; anything else, including empty input, is malformed.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("rss"))
        return malformed(QStringLiteral("not an RSS feed"));
    std::optional<Release> newest;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("channel")) {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("item")) {
                xml.skipCurrentElement();
                continue;
            }
            const auto release = readItem(xml);
            // The highest version wins whatever the item order; on a tie the earlier item is kept.
            if (release && (!newest || compareVersions(release->version, newest->version) > 0))
                newest = release;
        }
    }
    // A parse error anywhere fails the check, even when a release was already found.
    if (xml.hasError())
        return malformed(xml.errorString());
    if (!newest)
        return malformed(QStringLiteral("no release with a version and a download link"));
    // An equal version counts as up to date, so "1.2" against "1.2.0" gives UpToDate.
    const bool isNewer = compareVersions(newest->version, currentVersion) > 0;
    return {isNewer ? Outcome::UpdateAvailable : Outcome::UpToDate, *newest, {}};
}

// Returns -1, 0 or 1. Each part is read as an unsigned number, so "1.10" against "1.9" compares 10
// with 9 and returns 1. A non-numeric part reads as 0.
int Updater::compareVersions(const QString &a, const QString &b) {
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qulonglong l = i < left.size() ? left[i].toULongLong() : 0;
        const qulonglong r = i < right.size() ? right[i].toULongLong() : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}
