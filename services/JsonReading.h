#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Strict reading of wire records: a required key that is missing, null or of another
// type throws JsonDecodingError; an optional key that is missing or null is absent.
namespace JsonReading {

QJsonObject parseObject(const QByteArray &body);
QJsonArray parseArray(const QByteArray &body);

QString requiredString(const QJsonObject &object, const QString &key);
std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
// Whole numbers only: 1500 is read, 1500.5 is refused.
qint64 requiredInteger(const QJsonObject &object, const QString &key);
double requiredDouble(const QJsonObject &object, const QString &key);
bool requiredBool(const QJsonObject &object, const QString &key);
std::optional<bool> optionalBool(const QJsonObject &object, const QString &key);
QJsonArray requiredArray(const QJsonObject &object, const QString &key);
std::optional<QJsonArray> optionalArray(const QJsonObject &object, const QString &key);
QJsonObject requiredObject(const QJsonObject &object, const QString &key);
std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key);

QJsonObject objectElement(const QJsonArray &array, qsizetype index, const QString &key);
QString stringElement(const QJsonArray &array, qsizetype index, const QString &key);

QByteArray compact(const QJsonObject &object);

} // namespace JsonReading
