/*
 * Turns raw calendar events into meetings for the app. Each query checks authorization, reads the
 * clock once and asks the store for a window widened backwards by a fixed margin. It then drops
 * incomplete events and those with fewer than two named attendees, and narrows and orders the rest
 * for its own purpose. Access requests are retried with a growing pause until the calendar answers
 * or the destructor cancels them. Video links are found by three patterns searched in notes,
 * location and URL.
 */
#include "CalendarService.h"

#include "BackOff.h"
#include "Clock.h"
#include "Log.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace {

// These are margins of the store windows: upcoming asks from now−300 s, current from now−2 h to
// now+60 s, and overlap from `from`−300 s.
constexpr qint64 upcomingLookBackSeconds = 300;
constexpr qint64 currentLookBackSeconds = 7200;
constexpr qint64 currentLookAheadSeconds = 60;
constexpr qint64 overlapLookBackSeconds = 300;
// Counted after attendeeNames has dropped participants with neither name nor address.
constexpr qsizetype minimumAttendees = 2;

const Logger &logger() {
    static const Logger instance(QStringLiteral("Calendar"));
    return instance;
}

// Tried in this order. The Zoom host must be the domain itself or one of its
// subdomains, so a look-alike such as "notzoom.us" is no join link.
const std::array<QRegularExpression, 3> &videoLinkPatterns() {
    static const auto option = QRegularExpression::UseUnicodePropertiesOption;
    static const std::array<QRegularExpression, 3> patterns{
        QRegularExpression(QStringLiteral(R"(https?://(?:[\w.-]*\.)?zoom\.us/j/[\w?=&-]+)"),
                           option),
        QRegularExpression(QStringLiteral(R"(https?://meet\.google\.com/[a-z-]+)"), option),
        QRegularExpression(
            QStringLiteral(R"(https?://teams\.microsoft\.com/l/meetup-join/[\w%/.@?=&-]+)"),
            option),
    };
    return patterns;
}

// An event without identifier, start or end is no meeting; neither is one that ends
// before it starts, whose span means nothing.
bool isComplete(const CalendarEvent &event) {
    return event.identifier && event.startDate && event.startDate->isValid() && event.endDate &&
           event.endDate->isValid() && *event.startDate <= *event.endDate;
}

// A participant with neither name nor address names nobody and does not count.
QStringList attendeeNames(const CalendarEvent &event) {
    QStringList names;
    // A missing attendee list counts as empty, so such an event has no names and fails
    // hasEnoughAttendees.
    for (const CalendarAttendee &attendee : event.attendees.value_or(QList<CalendarAttendee>{})) {
        if (attendee.name)
            names.append(*attendee.name);
        else if (attendee.address)
            names.append(*attendee.address);
    }
    return names;
}

bool hasEnoughAttendees(const CalendarEvent &event) {
    return attendeeNames(event).size() >= minimumAttendees;
}

MeetingEvent toMeeting(const CalendarEvent &event) {
    // Only called on events that passed isComplete, which makes dereferencing the identifier and
    // both dates valid.
    return MeetingEvent{
        .id = *event.identifier,
        .title = event.title.value_or(QStringLiteral("Untitled Meeting")),
        .startDate = *event.startDate,
        .endDate = *event.endDate,
        .attendees = attendeeNames(event),
        .videoURL = CalendarService::extractVideoURL(event),
    };
}

QList<CalendarEvent> completeMeetings(QList<CalendarEvent> events) {
    events.removeIf([](const CalendarEvent &event) {
        return !isComplete(event) || !hasEnoughAttendees(event);
    });
    return events;
}

void sortByStart(QList<CalendarEvent> &events, bool latestFirst) {
    // The sort is stable, so events with equal starts keep the store's order; in currentFrom the
    // first listed of them wins.
    std::stable_sort(events.begin(), events.end(),
                     [latestFirst](const CalendarEvent &a, const CalendarEvent &b) {
                         return latestFirst ? *a.startDate > *b.startDate
                                            : *a.startDate < *b.startDate;
                     });
}

QList<MeetingEvent> toMeetings(const QList<CalendarEvent> &events) {
    QList<MeetingEvent> meetings;
    meetings.reserve(events.size());
    for (const CalendarEvent &event : events)
        meetings.append(toMeeting(event));
    return meetings;
}

// A request that failed (a calendar daemon still starting at login, say) is not an
// answer: it is asked again, after a pause that grows each time, until the calendar
// answers or the service is gone. Each new failure is logged once.
QCoro::Task<bool> askForAccess(std::shared_ptr<CalendarStore> store, Clock &clock,
                               CancellationToken cancelled) {
    BackOff pause;
    std::optional<QString> lastFailure;
    for (;;) {
        const CalendarStore::AccessAnswer answer = co_await store->requestAccess();
        if (!answer.errorDescription) {
            logger().info("Calendar access %s",
                          {answer.granted ? QStringLiteral("granted") : QStringLiteral("denied")});
            co_return answer.granted;
        }
        if (answer.errorDescription != lastFailure)
            logger().error("Calendar access request failed: %{public}s",
                           {*answer.errorDescription});
        lastFailure = answer.errorDescription;
        // Stops with false when the token is already cancelled, or when the sleep reports false.
        if (cancelled.isCancelled() || !co_await clock.sleep(pause.next(), cancelled))
            co_return false;
    }
}

QCoro::Task<QList<MeetingEvent>> upcomingFrom(std::shared_ptr<CalendarStore> store, QDateTime now,
                                              double withinSeconds) {
    // The seconds are converted to milliseconds and truncated; 120 gives a window from now−300 s
    // to now+120 s.
    const QDateTime windowEnd = now.addMSecs(static_cast<qint64>(withinSeconds * 1000.0));
    QList<CalendarEvent> events =
        completeMeetings(co_await store->events(now.addSecs(-upcomingLookBackSeconds), windowEnd));
    QList<MeetingEvent> meetings;
    // Events without a recognised link are skipped; the store's order is kept unsorted.
    for (const CalendarEvent &event : events)
        if (CalendarService::extractVideoURL(event))
            meetings.append(toMeeting(event));
    co_return meetings;
}

QCoro::Task<std::optional<MeetingEvent>> currentFrom(std::shared_ptr<CalendarStore> store,
                                                     QDateTime now) {
    QList<CalendarEvent> events = completeMeetings(co_await store->events(
        now.addSecs(-currentLookBackSeconds), now.addSecs(currentLookAheadSeconds)));
    // Only events under way are kept, with start ≤ now < end. A meeting ending exactly now is
    // over, and one starting within the 60 s look-ahead is dropped.
    events.removeIf([&now](const CalendarEvent &event) {
        return !(*event.startDate <= now && now < *event.endDate);
    });
    if (events.isEmpty())
        co_return std::nullopt;
    // Latest start first, so at 10:40 a 10:30–10:45 meeting wins over a 10:00–11:00 one.
    sortByStart(events, true);
    co_return toMeeting(events.first());
}

QCoro::Task<QList<MeetingEvent>> overlapping(std::shared_ptr<CalendarStore> store, QDateTime from,
                                             QDateTime to) {
    QList<CalendarEvent> events =
        completeMeetings(co_await store->events(from.addSecs(-overlapLookBackSeconds), to));
    events.removeIf([&](const CalendarEvent &event) {
        // The overlap test is strict at both ends, so a meeting ending exactly at `from` or
        // starting exactly at `to` is left out.
        return !(*event.endDate > from && *event.startDate < to);
    });
    sortByStart(events, false);
    co_return toMeetings(events);
}

// Wraps a ready value so the public queries return the same task type without touching the store.
template <typename T> QCoro::Task<T> readyTask(T value) {
    co_return value;
}

} // namespace

CalendarService::CalendarService(std::shared_ptr<CalendarStore> store, Clock &clock)
    : m_store(std::move(store))
    , m_clock(clock) {}

CalendarService::~CalendarService() {
    // Cancels pending access requests, so a retrying one stops at its next check and ends with
    // false.
    m_accessRequests.cancel();
}

bool CalendarService::isAuthorized() const {
    return m_store->authorization() == CalendarStore::Authorization::Authorized;
}

QCoro::Task<bool> CalendarService::requestAccess() {
    return askForAccess(m_store, m_clock, m_accessRequests.token());
}

// The queries read the time and the store once, up front, so a pending query never
// touches a service that was destroyed meanwhile.
QCoro::Task<QList<MeetingEvent>> CalendarService::upcomingMeetings(double withinSeconds) const {
    if (!isAuthorized())
        return readyTask(QList<MeetingEvent>{});
    return upcomingFrom(m_store, m_clock.now(), withinSeconds);
}

QCoro::Task<std::optional<MeetingEvent>> CalendarService::currentMeeting() const {
    if (!isAuthorized())
        return readyTask(std::optional<MeetingEvent>{});
    return currentFrom(m_store, m_clock.now());
}

QCoro::Task<QList<MeetingEvent>> CalendarService::meetings(QDateTime from, QDateTime to) const {
    if (!isAuthorized())
        return readyTask(QList<MeetingEvent>{});
    return overlapping(m_store, std::move(from), std::move(to));
}

std::optional<QUrl> CalendarService::extractVideoURL(const CalendarEvent &event) {
    QStringList texts;
    for (const std::optional<QString> &text : {event.notes, event.location})
        if (text)
            texts.append(*text);
    if (event.url)
        texts.append(event.url->toString(QUrl::FullyEncoded));

    for (const QString &text : texts) {
        // Patterns are tried in order within each text, so a Zoom link beats a Meet link even when
        // it appears later in the same text.
        for (const QRegularExpression &pattern : videoLinkPatterns()) {
            const QRegularExpressionMatch match = pattern.match(text);
            if (!match.hasMatch())
                continue;
            const QUrl link(match.captured(), QUrl::StrictMode);
            // An invalid matched link ends the search with no link, even when a later pattern or
            // text would match.
            if (!link.isValid())
                return std::nullopt;
            return link;
        }
    }
    return std::nullopt;
}
