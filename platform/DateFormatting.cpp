#include "DateFormatting.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace DateFormatting {
namespace {

icu::UnicodeString toIcu(const QString &text) {
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString &text) {
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

UDate toUDate(const QDateTime &dateTime) {
    return static_cast<UDate>(dateTime.toMSecsSinceEpoch());
}

QString formatWith(icu::DateFormat *formatter, const QDateTime &dateTime) {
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
    auto formatter =
        std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), icu::Locale::getDefault(), status);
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
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
    return formatWith(formatter.get(), dateTime);
}

QString mediumDate(const QDateTime &dateTime) {
    const std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium));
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
    const qint64 offset = reference.secsTo(dateTime);
    Unit chosen{1, UDAT_REL_UNIT_SECOND};
    for (const Unit &unit : units) {
        if (std::abs(offset) >= unit.seconds) {
            chosen = unit;
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString out;
    formatter.formatNumeric(static_cast<double>(offset / chosen.seconds), chosen.unit, out, status);
    return U_FAILURE(status) ? QString() : fromIcu(out);
}

std::optional<QDateTime> parse(const QString &text, const QString &pattern) {
    const auto formatter = patternFormatter(pattern);
    if (!formatter)
        return std::nullopt;
    formatter->setLenient(false);
    const icu::UnicodeString source = toIcu(text);
    icu::ParsePosition position(0);
    const UDate date = formatter->parse(source, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date), Qt::UTC);
}

void setDefaultLocaleAndTimeZone(const QString &localeId, const QString &timeZoneId) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(localeId.toUtf8().constData()), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(toIcu(timeZoneId)));
    ::setenv("TZ", timeZoneId.toUtf8().constData(), 1);
    ::tzset();
}

} // namespace DateFormatting
