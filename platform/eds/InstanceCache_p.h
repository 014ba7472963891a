#pragma once

#include "CalendarStore.h"

#include <QByteArray>

#include <optional>
#include <vector>

// A span of time in whole seconds since the epoch, [start, end).
struct SecondsWindow {
    qint64 start = 0;
    qint64 end = 0;

    bool contains(const SecondsWindow &other) const {
        return start <= other.start && other.end <= end;
    }
};

// One expanded instance with the times the calendar gave for it, which decide whether
// it falls within a window (the event's own fields may say otherwise, as for an end
// before the start).
struct ExpandedInstance {
    CalendarEvent event;
    qint64 start = 0;
    qint64 end = 0;
};

// What one calendar gave for a window, kept while the calendar's changes are followed,
// so a poll inside that window need not ask the daemon to expand every series again.
class InstanceCache final {
  public:
    // Reading a calendar for `request` reads this much around it, so later polls fit.
    static SecondsWindow widened(SecondsWindow request);
    // The instances a calendar gives for `window`: those that overlap it, and those of
    // no length that begin inside it.
    static QList<CalendarEvent> within(const std::vector<ExpandedInstance> &instances,
                                       SecondsWindow window);

    bool isWatched() const { return m_isWatched; }
    // Only a calendar whose changes arrive may answer from memory.
    void setWatched(bool isWatched);
    // The calendar changed: forget what it gave.
    void invalidate();
    // Counts the changes, so a read that was under way during one is not kept.
    quint64 generation() const { return m_generation; }

    std::optional<QList<CalendarEvent>> answer(SecondsWindow window,
                                               const QByteArray &zoneId) const;
    void keep(quint64 generationAtStart, SecondsWindow window, QByteArray zoneId,
              std::vector<ExpandedInstance> instances);

  private:
    struct Kept {
        SecondsWindow window;
        QByteArray zoneId; // all-day and floating times were read in this zone
        std::vector<ExpandedInstance> instances;
    };

    bool m_isWatched = false;
    quint64 m_generation = 0;
    std::optional<Kept> m_kept;
};
