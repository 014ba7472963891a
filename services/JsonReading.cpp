/*
 * Strict readers that turn a response body into Qt JSON values and pull typed fields out of
 * objects and arrays. Whenever the shape is wrong they throw JsonDecodingError with a message
 * naming the key. parse feeds parseObject and parseArray, while present and isAbsent separate
 * required fields from optional ones. Each optional reader defers to its required counterpart once
 * the key exists, so a present value of the wrong type still throws. Every returned string first
 * passes through withoutLoneSurrogates.
 */
#include "JsonReading.h"

#include "JsonDecodingError.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace JsonReading {
namespace {

QJsonDocument parse(const QByteArray &body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // The reported offset locates the bad byte in the body, which helps when reading a logged
    // failure.
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodingError(QStringLiteral("not valid JSON (%1 at offset %2)")
                                    .arg(error.errorString())
                                    .arg(error.offset));
    return document;
}

QJsonValue present(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    // A null value counts as missing, so {"id": null} fails a required read with the missing-key
    // message.
    if (value.isUndefined() || value.isNull())
        throw JsonDecodingError(QStringLiteral("the key \"%1\" is missing").arg(key));
    return value;
}

[[noreturn]] void wrongType(const QString &key, const char *expected) {
    throw JsonDecodingError(
        QStringLiteral("the value of \"%1\" is not %2").arg(key, QLatin1String(expected)));
}

// Walks UTF-16 code units. A high surrogate followed by a low one is skipped as a pair, and any
// other surrogate becomes U+FFFD. For example, a lone U+D800 between "a" and "b" yields "a",
// U+FFFD, "b".
QString withoutLoneSurrogates(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

bool isAbsent(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull();
}

} // namespace

QJsonObject parseObject(const QByteArray &body) {
    const QJsonDocument document = parse(body);
    if (!document.isObject())
        throw JsonDecodingError(QStringLiteral("expected a JSON object"));
    return document.object();
}

QJsonArray parseArray(const QByteArray &body) {
    const QJsonDocument document = parse(body);
    if (!document.isArray())
        throw JsonDecodingError(QStringLiteral("expected a JSON array"));
    return document.array();
}

QString requiredString(const QJsonObject &object, const QString &key) {
    const QJsonValue value = present(object, key);
    if (!value.isString())
        wrongType(key, "a string");
    return withoutLoneSurrogates(value.toString());
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key) {
    if (isAbsent(object, key))
        return std::nullopt;
    return requiredString(object, key);
}

qint64 requiredInteger(const QJsonObject &object, const QString &key) {
    const QJsonValue value = present(object, key);
    const double number = value.toDouble();
    // Whole doubles are exact up to 2^53, about 9.007e15, so the 9.0e15 bound refuses anything
    // that might have lost precision. For example, 1e16 is refused even though it is whole.
    if (!value.isDouble() || std::trunc(number) != number || std::abs(number) > 9.0e15)
        wrongType(key, "a whole number");
    return qint64(number);
}

int requiredInt(const QJsonObject &object, const QString &key) {
    const qint64 number = requiredInteger(object, key);
    // For example, 3000000000 is above 2147483647 and is refused here.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        wrongType(key, "a whole number within 32 bits");
    return int(number);
}

double requiredDouble(const QJsonObject &object, const QString &key) {
    const QJsonValue value = present(object, key);
    if (!value.isDouble())
        wrongType(key, "a number");
    return value.toDouble();
}

bool requiredBool(const QJsonObject &object, const QString &key) {
    const QJsonValue value = present(object, key);
    if (!value.isBool())
        wrongType(key, "a Boolean");
    return value.toBool();
}

std::optional<bool> optionalBool(const QJsonObject &object, const QString &key) {
    if (isAbsent(object, key))
        return std::nullopt;
    return requiredBool(object, key);
}

QJsonArray requiredArray(const QJsonObject &object, const QString &key) {
    const QJsonValue value = present(object, key);
    if (!value.isArray())
        wrongType(key, "an array");
    return value.toArray();
}

std::optional<QJsonArray> optionalArray(const QJsonObject &object, const QString &key) {
    if (isAbsent(object, key))
        return std::nullopt;
    return requiredArray(object, key);
}

QJsonObject requiredObject(const QJsonObject &object, const QString &key) {
    const QJsonValue value = present(object, key);
    if (!value.isObject())
        wrongType(key, "an object");
    return value.toObject();
}

std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key) {
    if (isAbsent(object, key))
        return std::nullopt;
    return requiredObject(object, key);
}

QJsonObject objectElement(const QJsonArray &array, qsizetype index, const QString &key) {
    const QJsonValue value = array.at(index);
    if (!value.isObject())
        wrongType(QStringLiteral("%1[%2]").arg(key).arg(index), "an object");
    return value.toObject();
}

QString stringElement(const QJsonArray &array, qsizetype index, const QString &key) {
    const QJsonValue value = array.at(index);
    if (!value.isString())
        wrongType(QStringLiteral("%1[%2]").arg(key).arg(index), "a string");
    return withoutLoneSurrogates(value.toString());
}

QByteArray compact(const QJsonObject &object) {
    // Compact output has no whitespace or line breaks, for use as a request body.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace JsonReading
