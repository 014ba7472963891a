#include "InstanceCache_p.h"

namespace {

// Enough behind for the look back of the current-meeting query, enough ahead that polls
// every 30 s read the calendars once an hour. Wider costs more at each reading: every
// series found in the window is expanded from its first day.
constexpr qint64 secondsBehind = 2 * 3600;
constexpr qint64 secondsAhead = 3600;

bool fallsWithin(const ExpandedInstance &instance, SecondsWindow window) {
    if (instance.start >= window.end)
        return false;
    if (instance.start == instance.end)
        return instance.start >= window.start;
    return instance.end > window.start;
}

} // namespace

SecondsWindow InstanceCache::widened(SecondsWindow request) {
    return {request.start - secondsBehind, request.end + secondsAhead};
}

QList<CalendarEvent> InstanceCache::within(const std::vector<ExpandedInstance> &instances,
                                           SecondsWindow window) {
    QList<CalendarEvent> events;
    for (const ExpandedInstance &instance : instances)
        if (fallsWithin(instance, window))
            events.append(instance.event);
    return events;
}

void InstanceCache::setWatched(bool isWatched) {
    m_isWatched = isWatched;
    invalidate();
}

void InstanceCache::invalidate() {
    ++m_generation;
    m_kept.reset();
}

std::optional<QList<CalendarEvent>> InstanceCache::answer(SecondsWindow window,
                                                          const QByteArray &zoneId) const {
    if (!m_isWatched || !m_kept || m_kept->zoneId != zoneId || !m_kept->window.contains(window))
        return std::nullopt;
    return within(m_kept->instances, window);
}

void InstanceCache::keep(quint64 generationAtStart, SecondsWindow window, QByteArray zoneId,
                         std::vector<ExpandedInstance> instances) {
    if (!m_isWatched || generationAtStart != m_generation)
        return;
    m_kept = Kept{window, std::move(zoneId), std::move(instances)};
}
