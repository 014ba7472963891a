/*
 * Turns one expanded instance of an iCalendar component into a CalendarEvent, leaving a field
 * empty when its property is absent. All-day dates become local midnight in UTC, and timed values
 * are converted through their own zone. The end comes from a negative DTSTART-to-DTEND length when
 * there is one. Otherwise it is the clamped instance end, but only when DTEND or DURATION exists.
 * Identifiers join the UID with the recurrence id, so each instance of a series stays distinct.
 */
#include "EdsEventReader_p.h"

#include "GLibHandles_p.h"

namespace EdsEventReader {
namespace {

// Keeps an empty string as present, unlike nonEmpty, which treats it as absent.
std::optional<QString> textOf(const gchar *text) {
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text);
}

std::optional<QString> nonEmpty(const gchar *text) {
    if (!text || !*text)
        return std::nullopt;
    return QString::fromUtf8(text);
}

// The adopted reference is released at the end of the expression; only whether one came back
// matters.
bool hasProperty(ICalComponent *component, ICalPropertyKind kind) {
    return GObjectRef<ICalProperty>::adopt(i_cal_component_get_first_property(component, kind))
        .get();
}

// The instance times are clamped by the library (an end before the start comes back
// as the start), so a backwards event is recognised on its own DTSTART and DTEND.
std::optional<qint64> backwardsLengthSeconds(ICalComponent *component) {
    if (!hasProperty(component, I_CAL_DTEND_PROPERTY))
        return std::nullopt;
    const auto start = GObjectRef<ICalTime>::adopt(i_cal_component_get_dtstart(component));
    const auto end = GObjectRef<ICalTime>::adopt(i_cal_component_get_dtend(component));
    if (!start || !end)
        return std::nullopt;
    // Each side is converted with its own zone. For example, DTSTART 10:00 at UTC+2 and DTEND
    // 09:30 UTC give 09:30 − 08:00 = +5400 s, which is not backwards.
    const qint64 length =
        static_cast<qint64>(
            i_cal_time_as_timet_with_zone(end.get(), i_cal_time_get_timezone(end.get()))) -
        i_cal_time_as_timet_with_zone(start.get(), i_cal_time_get_timezone(start.get()));
    return length < 0 ? std::optional(length) : std::nullopt;
}

std::optional<QString> identifierOf(ICalComponent *component) {
    const auto uid = nonEmpty(i_cal_component_get_uid(component));
    if (!uid)
        return std::nullopt;
    const auto recurrence =
        GObjectRef<ICalTime>::adopt(i_cal_component_get_recurrenceid(component));
    // An absent or null RECURRENCE-ID leaves the bare UID. Otherwise the identifier is the UID,
    // then '#', then the recurrence time as iCalendar text.
    if (!recurrence || i_cal_time_is_null_time(recurrence.get()))
        return uid;
    const GCharOwner recurrenceText(i_cal_time_as_ical_string(recurrence.get()));
    return *uid + QLatin1Char('#') + QString::fromUtf8(recurrenceText.get());
}

QList<CalendarAttendee> attendeesOf(ICalComponent *component) {
    QList<CalendarAttendee> attendees;
    for (auto property = GObjectRef<ICalProperty>::adopt(
             i_cal_component_get_first_property(component, I_CAL_ATTENDEE_PROPERTY));
         property; property = GObjectRef<ICalProperty>::adopt(
                       i_cal_component_get_next_property(component, I_CAL_ATTENDEE_PROPERTY))) {
        const GCharOwner name(i_cal_property_get_parameter_as_string(property.get(), "CN"));
        attendees.append(
            {nonEmpty(name.get()), nonEmpty(i_cal_property_get_attendee(property.get()))});
    }
    return attendees;
}

std::optional<QUrl> urlOf(ICalComponent *component) {
    const auto property = GObjectRef<ICalProperty>::adopt(
        i_cal_component_get_first_property(component, I_CAL_URL_PROPERTY));
    if (!property)
        return std::nullopt;
    // StrictMode rejects malformed text and relative URLs are dropped, so only absolute links
    // remain.
    const QUrl url(QString::fromUtf8(i_cal_property_get_url(property.get())), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

} // namespace

QDateTime instantOf(const ICalTime *time, const QTimeZone &localZone) {
    if (i_cal_time_is_date(time)) {
        gint year = 0, month = 0, day = 0;
        i_cal_time_get_date(time, &year, &month, &day);
        // Midnight of the date in localZone; at UTC+2, for example, the day starts at 22:00 UTC
        // the evening before.
        return QDateTime(QDate(year, month, day), QTime(0, 0), localZone).toUTC();
    }
    const time_t seconds = i_cal_time_as_timet_with_zone(time, i_cal_time_get_timezone(time));
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

CalendarEvent read(ICalComponent *component, const ICalTime *instanceStart,
                   const ICalTime *instanceEnd, const QTimeZone &localZone) {
    CalendarEvent event;
    event.identifier = identifierOf(component);
    event.title = textOf(i_cal_component_get_summary(component));
    // Without DTSTART the event gets no start, and so the end branch below is skipped too.
    if (hasProperty(component, I_CAL_DTSTART_PROPERTY))
        event.startDate = instantOf(instanceStart, localZone);
    if (event.startDate) {
        if (const auto backwards = backwardsLengthSeconds(component))
            event.endDate = event.startDate->addSecs(*backwards);
        else if (hasProperty(component, I_CAL_DTEND_PROPERTY) ||
                 hasProperty(component, I_CAL_DURATION_PROPERTY))
            event.endDate = instantOf(instanceEnd, localZone);
    }
    if (QList<CalendarAttendee> attendees = attendeesOf(component); !attendees.isEmpty())
        event.attendees = std::move(attendees);
    event.notes = textOf(i_cal_component_get_description(component));
    event.location = textOf(i_cal_component_get_location(component));
    event.url = urlOf(component);
    return event;
}

} // namespace EdsEventReader
