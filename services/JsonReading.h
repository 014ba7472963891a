#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Strict reading of wire records: a required key that is missing, null or of another
// type throws JsonDecodingError; an optional key that is missing or null is absent.
namespace JsonReading {

QJsonObject parseObject(const QByteArray &body);
QJsonArray parseArray(const QByteArray &body);

// Strings come back as valid UTF-16: a lone surrogate becomes U+FFFD, since text
// matching refuses a string that holds one.
QString requiredString(const QJsonObject &object, const QString &key);
std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
// Whole numbers only: 1500 is read, 1500.5 is refused.
qint64 requiredInteger(const QJsonObject &object, const QString &key);
// A whole number that fits an int; a larger one is refused rather than wrapped.
int requiredInt(const QJsonObject &object, const QString &key);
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

// Every element of `array` decoded as a Record; `key` names the array in errors.
template <typename Record> QList<Record> objectList(const QJsonArray &array, const QString &key) {
    QList<Record> records;
    records.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        records.append(Record::fromJson(objectElement(array, i, key)));
    return records;
}

template <typename Record> QJsonArray arrayOf(const QList<Record> &records) {
    QJsonArray array;
    for (const Record &record : records)
        array.append(record.toJson());
    return array;
}

} // namespace JsonReading
