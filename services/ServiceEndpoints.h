#pragma once

#include <QString>

// Base addresses of the two web services. The environment may point them elsewhere
// (a local server, a proxy): TALLOWMERE_ASSEMBLYAI_BASE_URL, TALLOWMERE_OPENAI_BASE_URL.
namespace ServiceEndpoints {

inline constexpr const char *defaultAssemblyAIBaseUrl = "https://api.assemblyai.com";
inline constexpr const char *defaultOpenAIBaseUrl = "https://api.openai.com";

QString assemblyAIBaseUrl();
QString openAIBaseUrl();

// The override when it is an absolute http(s) address (without a trailing slash),
// else the default.
QString resolve(const QString &override, const QString &fallback);

} // namespace ServiceEndpoints
