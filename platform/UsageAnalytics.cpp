/*
 * Records usage events only as info lines in the "Analytics" log. One process-wide instance holds
 * the application id given to initialize. send writes the event name with its parameters as
 * key=value pairs joined by spaces.
 */
#include "UsageAnalytics.h"

#include "Log.h"

#include <QStringList>

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("Analytics"));
    return instance;
}

// QMap iterates in ascending key order, so {b:2, a:1} gives "a=1 b=2". An empty map gives an empty
// string.
QString describe(const UsageAnalytics::Parameters &parameters) {
    QStringList pairs;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        pairs << it.key() + QLatin1Char('=') + it.value();
    return pairs.join(QLatin1Char(' '));
}

} // namespace

UsageAnalytics &UsageAnalytics::shared() {
    static UsageAnalytics instance;
    return instance;
}

void UsageAnalytics::initialize(const QString &applicationId) {
    m_applicationId = applicationId;
    logger().info("Analytics initialised for %{public}s", {applicationId});
}

void UsageAnalytics::send(const QString &eventName, const Parameters &parameters) const {
    logger().info("Event %{public}s %{public}s", {eventName, describe(parameters)});
}
