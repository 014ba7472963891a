/*
 * Converts OpenAI chat completion records to and from QJsonObject using the strict JsonReading
 * helpers, so a missing required field or a value of the wrong type throws JsonDecodingError.
 * Nested records delegate to one another: a response reads its choices through objectList, each
 * choice reads its message, and usage is read only when present. toJson mirrors fromJson and
 * writes an optional field only when it holds a value, so an absent finish_reason, type, code or
 * usage is omitted rather than written as null. decode parses a raw body before reading a response
 * or error record.
 */
#include "OpenAIRecords.h"

#include "JsonReading.h"

using namespace JsonReading;

OpenAIChatMessage OpenAIChatMessage::fromJson(const QJsonObject &object) {
    // Both fields are required, so a message whose content is null fails to decode.
    return {requiredString(object, QStringLiteral("role")),
            requiredString(object, QStringLiteral("content"))};
}

QJsonObject OpenAIChatMessage::toJson() const {
    return {{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

OpenAIChatRequest OpenAIChatRequest::fromJson(const QJsonObject &object) {
    OpenAIChatRequest request;
    request.model = requiredString(object, QStringLiteral("model"));
    request.messages = objectList<OpenAIChatMessage>(
        requiredArray(object, QStringLiteral("messages")), QStringLiteral("messages"));
    // max_tokens must be whole and fit an int. temperature accepts any JSON number, whole ones
    // included.
    request.max_tokens = requiredInt(object, QStringLiteral("max_tokens"));
    request.temperature = requiredDouble(object, QStringLiteral("temperature"));
    return request;
}

QJsonObject OpenAIChatRequest::toJson() const {
    return {{QStringLiteral("model"), model},
            {QStringLiteral("messages"), arrayOf(messages)},
            {QStringLiteral("max_tokens"), max_tokens},
            {QStringLiteral("temperature"), temperature}};
}

QByteArray OpenAIChatRequest::encoded() const {
    return compact(toJson());
}

OpenAIChatChoice OpenAIChatChoice::fromJson(const QJsonObject &object) {
    // index is required while finish_reason may be missing or null.
    return {requiredInt(object, QStringLiteral("index")),
            OpenAIChatMessage::fromJson(requiredObject(object, QStringLiteral("message"))),
            optionalString(object, QStringLiteral("finish_reason"))};
}

QJsonObject OpenAIChatChoice::toJson() const {
    QJsonObject object{{QStringLiteral("index"), index},
                       {QStringLiteral("message"), message.toJson()}};
    if (finish_reason)
        object.insert(QStringLiteral("finish_reason"), *finish_reason);
    return object;
}

OpenAIChatUsage OpenAIChatUsage::fromJson(const QJsonObject &object) {
    // Token counts are read as qint64, so values beyond the int range are accepted up to the
    // 9.0e15 bound.
    return {requiredInteger(object, QStringLiteral("prompt_tokens")),
            requiredInteger(object, QStringLiteral("completion_tokens")),
            requiredInteger(object, QStringLiteral("total_tokens"))};
}

QJsonObject OpenAIChatUsage::toJson() const {
    return {{QStringLiteral("prompt_tokens"), prompt_tokens},
            {QStringLiteral("completion_tokens"), completion_tokens},
            {QStringLiteral("total_tokens"), total_tokens}};
}

OpenAIChatResponse OpenAIChatResponse::fromJson(const QJsonObject &object) {
    OpenAIChatResponse response;
    response.id = requiredString(object, QStringLiteral("id"));
    response.choices = objectList<OpenAIChatChoice>(
        requiredArray(object, QStringLiteral("choices")), QStringLiteral("choices"));
    // A missing or null usage leaves the field empty, but a usage that is present and not an
    // object throws.
    if (const auto usage = optionalObject(object, QStringLiteral("usage")))
        response.usage = OpenAIChatUsage::fromJson(*usage);
    return response;
}

OpenAIChatResponse OpenAIChatResponse::decode(const QByteArray &body) {
    return fromJson(parseObject(body));
}

QJsonObject OpenAIChatResponse::toJson() const {
    QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("choices"), arrayOf(choices)}};
    if (usage)
        object.insert(QStringLiteral("usage"), usage->toJson());
    return object;
}

OpenAIChatErrorDetail OpenAIChatErrorDetail::fromJson(const QJsonObject &object) {
    // Only message is required here; type and code may be missing or null.
    return {requiredString(object, QStringLiteral("message")),
            optionalString(object, QStringLiteral("type")),
            optionalString(object, QStringLiteral("code"))};
}

QJsonObject OpenAIChatErrorDetail::toJson() const {
    QJsonObject object{{QStringLiteral("message"), message}};
    if (type)
        object.insert(QStringLiteral("type"), *type);
    if (code)
        object.insert(QStringLiteral("code"), *code);
    return object;
}

OpenAIChatErrorResponse OpenAIChatErrorResponse::fromJson(const QJsonObject &object) {
    // The body must nest the detail under a top-level "error" object, for example {"error":
    // {"message": "..."}}.
    return {OpenAIChatErrorDetail::fromJson(requiredObject(object, QStringLiteral("error")))};
}

OpenAIChatErrorResponse OpenAIChatErrorResponse::decode(const QByteArray &body) {
    return fromJson(parseObject(body));
}

QJsonObject OpenAIChatErrorResponse::toJson() const {
    return {{QStringLiteral("error"), error.toJson()}};
}
