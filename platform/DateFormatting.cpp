/*
 * Wraps ICU date formatters: each call builds a formatter for the time locale, which is the one
 * set by setDefaultLocaleAndTimeZone or else the one named by LC_ALL, LC_TIME or LANG, and formats
 * in ICU's current default zone. Text passes between QString and ICU as UTF-16 code units. Pattern
 * formatting and parsing share patternFormatter, shortTime and mediumDate use the locale's styles,
 * and relativeShort picks its unit from a fixed table. setDefaultLocaleAndTimeZone changes ICU's
 * defaults and the process's TZ, so every later call follows it.
 */
#include "DateFormatting.h"

#include <QByteArray>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

namespace DateFormatting {
namespace {

icu::UnicodeString toIcu(const QString &text) {
    // QString and UnicodeString both hold UTF-16, so the buffer is reinterpreted rather than
    // converted; the length counts code units.
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString &text) {
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Chosen by setDefaultLocaleAndTimeZone; until then formats follow the environment.
std::optional<icu::Locale> &chosenLocale() {
    static std::optional<icu::Locale> locale;
    return locale;
}

// The locale name the C library takes for time formats.
QByteArray posixTimeLocaleName() {
    // The first variable that is set and non-empty wins. Example: LC_ALL empty and LC_TIME
    // "de_DE.UTF-8" give "de_DE.UTF-8".
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const QByteArray name = qgetenv(variable);
        if (!name.isEmpty())
            return name;
    }
    return QByteArrayLiteral("C");
}

// "de_DE.UTF-8" or "ca_ES@valencia" as ICU names it: without code set and modifier;
// the C locale is ICU's "en_US_POSIX", as in ICU's own default.
icu::Locale icuLocale(const QByteArray &posixName) {
    qsizetype end = 0;
    while (end < posixName.size() && posixName[end] != '.' && posixName[end] != '@')
        ++end;
    const QByteArray language = posixName.first(end);
    // "C.UTF-8" also maps here, since its part before the dot is "C".
    if (language.isEmpty() || language == "C" || language == "POSIX")
        return icu::Locale("en_US_POSIX");
    return icu::Locale(language.constData());
}

// Time formats follow LC_ALL, then LC_TIME, then LANG, as in C programs; ICU's own
// default locale follows LC_MESSAGES instead.
icu::Locale timeLocale() {
    // Once a locale is chosen, the environment is no longer read.
    if (chosenLocale())
        return *chosenLocale();
    return icuLocale(posixTimeLocaleName());
}

UDate toUDate(const QDateTime &dateTime) {
    // UDate counts milliseconds since the epoch, as Qt's value does.
    return static_cast<UDate>(dateTime.toMSecsSinceEpoch());
}

QString formatWith(icu::DateFormat *formatter, const QDateTime &dateTime) {
    // A formatter ICU could not create gives an empty string.
    if (!formatter)
        return {};
    // Formatters may come from ICU's caches: give each the current default zone.
    formatter->adoptTimeZone(icu::TimeZone::createDefault());
    icu::UnicodeString out;
    formatter->format(toUDate(dateTime), out);
    return fromIcu(out);
}

std::unique_ptr<icu::SimpleDateFormat> patternFormatter(const QString &pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), timeLocale(), status);
    // An invalid pattern gives null, so format returns an empty string and parse returns nothing.
    if (U_FAILURE(status))
        return nullptr;
    return formatter;
}

} // namespace

QString format(const QDateTime &dateTime, const QString &pattern) {
    return formatWith(patternFormatter(pattern).get(), dateTime);
}

QString shortTime(const QDateTime &dateTime) {
    const std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, timeLocale()));
    return formatWith(formatter.get(), dateTime);
}

QString mediumDate(const QDateTime &dateTime) {
    const std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, timeLocale()));
    return formatWith(formatter.get(), dateTime);
}

QString relativeShort(const QDateTime &dateTime, const QDateTime &reference) {
    struct Unit {
        qint64 seconds;
        URelativeDateTimeUnit unit;
    };
    static constexpr Unit units[] = {
        {365 * 86400, UDAT_REL_UNIT_YEAR}, {30 * 86400, UDAT_REL_UNIT_MONTH},
        {7 * 86400, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
        {3600, UDAT_REL_UNIT_HOUR},        {60, UDAT_REL_UNIT_MINUTE},
    };
    // Positive when dateTime lies after reference.
    const qint64 offset = reference.secsTo(dateTime);
    Unit chosen{1, UDAT_REL_UNIT_SECOND};
    // Units run largest first and the first no larger than the offset wins; under 60 seconds the
    // unit stays seconds. Example: offset -10800 picks hours, and -10800 / 3600 = -3 reads "3 hr.
    // ago".
    for (const Unit &unit : units) {
        if (std::abs(offset) >= unit.seconds) {
            chosen = unit;
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(timeLocale(), nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString out;
    // Integer division truncates toward zero, with months fixed at 30 days and years at 365: 90
    // minutes give 1 hour, 400 days give 1 year.
    formatter.formatNumeric(static_cast<double>(offset / chosen.seconds), chosen.unit, out, status);
    // status is shared by construction and formatting, and ICU calls do nothing once it holds a
    // failure, so a failure in either step gives an empty string.
    return U_FAILURE(status) ? QString() : fromIcu(out);
}

std::optional<QDateTime> parse(const QString &text, const QString &pattern) {
    const auto formatter = patternFormatter(pattern);
    if (!formatter)
        return std::nullopt;
    // Non-lenient parsing rejects out-of-range fields such as day 32 instead of rolling them over.
    formatter->setLenient(false);
    const icu::UnicodeString source = toIcu(text);
    icu::ParsePosition position(0);
    const UDate date = formatter->parse(source, position);
    // Fails on a parse error or on text left over. Example: pattern "HH:mm" on "12:30x" stops at
    // index 5 of 6.
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date), Qt::UTC);
}

void setDefaultLocaleAndTimeZone(const QString &localeId, const QString &timeZoneId) {
    const icu::Locale locale(localeId.toUtf8().constData());
    chosenLocale() = locale;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(locale, status);
    // The ICU default zone is what formatWith fetches on each call; setting TZ and calling tzset
    // makes the C library and Qt's local time follow the same zone.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(toIcu(timeZoneId)));
    ::setenv("TZ", timeZoneId.toUtf8().constData(), 1);
    ::tzset();
}

} // namespace DateFormatting
