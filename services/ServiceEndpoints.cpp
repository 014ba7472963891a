/*
 * Chooses each service's base address: an environment override is used only when it is an absolute
 * http or https address with a host, and otherwise the built-in default is used.
 */
#include "ServiceEndpoints.h"

#include "Log.h"

#include <QUrl>

namespace ServiceEndpoints {

QString resolve(const QString &override, const QString &fallback) {
    QString address = override.trimmed();
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    if (address.isEmpty())
        return fallback;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        Logger(QStringLiteral("Services"))
            .error("Ignoring base address %{public}s: not an http(s) address", {address});
        return fallback;
    }
    return address;
}

QString assemblyAIBaseUrl() {
    return resolve(qEnvironmentVariable("TALLOWMERE_ASSEMBLYAI_BASE_URL"),
                   QString::fromLatin1(defaultAssemblyAIBaseUrl));
}

QString openAIBaseUrl() {
    return resolve(qEnvironmentVariable("TALLOWMERE_OPENAI_BASE_URL"),
                   QString::fromLatin1(defaultOpenAIBaseUrl));
}

} // namespace ServiceEndpoints
