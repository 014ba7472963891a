#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Dates as the user reads them: Unicode date patterns and the locale's short and
// medium styles, in the current locale, calendar and time zone. The locale is the one
// C programs use for times (LC_ALL, then LC_TIME, then LANG).
namespace DateFormatting {

QString format(const QDateTime &dateTime, const QString &pattern);
QString shortTime(const QDateTime &dateTime);
QString mediumDate(const QDateTime &dateTime);

// `dateTime` relative to `reference` in the largest whole unit that fits, in the short
// units style ("3 hr. ago", "in 2 days").
QString relativeShort(const QDateTime &dateTime, const QDateTime &reference);

// Strict parse of the whole text (result in UTC); absent when it does not match.
std::optional<QDateTime> parse(const QString &text, const QString &pattern);

// Replaces the process's default locale (e.g. "en_US") and time zone (e.g.
// "Europe/Berlin") for formatting, parsing and Qt's local time.
void setDefaultLocaleAndTimeZone(const QString &localeId, const QString &timeZoneId);

} // namespace DateFormatting
