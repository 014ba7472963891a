/*
 * Checks InstanceCache against three fixed instances. within selects instances for a seconds
 * window. keep stores a read for a window and zone, tagged with a generation. answer is expected
 * to return a kept read only while the calendar is watched, in the same zone, for a window inside
 * the kept one, and with no invalidate since that generation. widened enlarges a poll window so
 * that later polls fall inside the read.
 */
#include "InstanceCache_p.h"

#include <gtest/gtest.h>

namespace {

// Only the identifier is set on the event; start and end are given in seconds.
ExpandedInstance instance(const char *identifier, qint64 start, qint64 end) {
    CalendarEvent event;
    event.identifier = QString::fromLatin1(identifier);
    return {event, start, end};
}

QStringList identifiers(const QList<CalendarEvent> &events) {
    QStringList names;
    // Dereferences the identifier, so every event passed in must carry one, as instance()
    // guarantees.
    for (const CalendarEvent &event : events)
        names.append(*event.identifier);
    return names;
}

// Seconds 100 to 200, an instant at 150, and one that ends where the other begins.
const std::vector<ExpandedInstance> instances{
    instance("hour", 100, 200),
    instance("point", 150, 150),
    instance("before", 50, 100),
};

// The same rule the calendar daemon applies when it expands a window.
TEST(InstanceCacheTest, GivesWhatTheCalendarWouldGiveForTheWindow) {
    struct Case {
        SecondsWindow window;
        QStringList expected;
    };
    // An instance counts when it starts before the window's end and ends after its start; a
    // zero-length instance counts when its instant lies in the half-open window. For example,
    // "hour" (100 to 200) is outside 0..100 because 100 is not before 100.
    const Case cases[] = {
        {{0, 100}, {"before"}},          // ending at the start is outside
        {{0, 101}, {"hour", "before"}},  // order of the calendar kept
        {{200, 300}, {}},                // starting at the end is outside
        {{199, 300}, {"hour"}},          //
        {{150, 151}, {"hour", "point"}}, // an instant at the window's start is in
        {{140, 150}, {"hour"}},          // one at its end is not
        {{151, 160}, {"hour"}},          //
        {{0, 1000}, {"hour", "point", "before"}},
    };
    // within keeps the input order, so "before" stays last even though it starts first.
    for (const Case &c : cases)
        EXPECT_EQ(identifiers(InstanceCache::within(instances, c.window)), c.expected)
            << c.window.start << ".." << c.window.end;
}

TEST(InstanceCacheTest, AnswersOnlyInsideAKeptWindowOfAWatchedCalendar) {
    InstanceCache cache;
    cache.setWatched(true);
    // The generation is read right before keep, so no change can intervene and the read is stored.
    cache.keep(cache.generation(), {0, 1000}, "Europe/Berlin", instances);

    struct Case {
        const char *name;
        SecondsWindow window;
        QByteArray zone;
        bool answers;
    };
    // Answers need the request fully inside 0..1000 and the same zone string; 900..1001 overshoots
    // by one second.
    const Case cases[] = {
        {"inside", {100, 200}, "Europe/Berlin", true},
        {"the whole kept window", {0, 1000}, "Europe/Berlin", true},
        {"reaching past its end", {900, 1001}, "Europe/Berlin", false},
        {"reaching before its start", {-1, 10}, "Europe/Berlin", false},
        {"read in another zone", {100, 200}, "Asia/Tokyo", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cache.answer(c.window, c.zone).has_value(), c.answers) << c.name;
    // A kept read is filtered by the same rule as within: 140..150 drops the instant at 150.
    EXPECT_EQ(identifiers(*cache.answer({140, 150}, "Europe/Berlin")), QStringList{"hour"});
}

TEST(InstanceCacheTest, ForgetsOnEveryChangeAndNeverKeepsAReadingAChangeOvertook) {
    struct Case {
        const char *name;
        bool watched;
        bool changedDuringReading;
        bool changedAfterwards;
        bool answers;
    };
    const Case cases[] = {
        {"watched, unchanged", true, false, false, true},
        {"not watched", false, false, false, false},
        {"changed while it was read", true, true, false, false},
        {"changed after it was kept", true, false, true, false},
    };
    for (const Case &c : cases) {
        InstanceCache cache;
        cache.setWatched(c.watched);
        // The generation is captured before the reading, as a real read would do; an invalidate
        // between capture and keep makes keep discard the result.
        const quint64 generation = cache.generation();
        if (c.changedDuringReading)
            cache.invalidate();
        cache.keep(generation, {0, 1000}, "UTC", instances);
        if (c.changedAfterwards)
            cache.invalidate();
        EXPECT_EQ(cache.answer({100, 200}, "UTC").has_value(), c.answers) << c.name;
    }
}

TEST(InstanceCacheTest, StopsAnsweringWhenNoLongerWatched) {
    InstanceCache cache;
    cache.setWatched(true);
    cache.keep(cache.generation(), {0, 1000}, "UTC", instances);
    cache.setWatched(false); // the calendar's backend died: its changes no longer arrive
    EXPECT_FALSE(cache.answer({100, 200}, "UTC"));
    // Keeping again while unwatched still leaves nothing to answer.
    cache.keep(cache.generation(), {0, 1000}, "UTC", instances);
    EXPECT_FALSE(cache.answer({100, 200}, "UTC"));
}

TEST(InstanceCacheTest, ReadsAroundTheRequestSoLaterPollsFit) {
    // The poll reaches 300 s before and 120 s after a reference point at 10 000 000.
    const SecondsWindow poll{10'000'000 - 300, 10'000'000 + 120};
    const SecondsWindow read = InstanceCache::widened(poll);
    EXPECT_TRUE(read.contains(poll));
    const SecondsWindow halfAnHourLater{poll.start + 1800, poll.end + 1800};
    // The current meeting runs from two hours before the reference point to one minute after it,
    // so the widened read must reach that far back.
    const SecondsWindow currentMeeting{poll.start + 300 - 7200, poll.start + 300 + 60};
    EXPECT_TRUE(read.contains(halfAnHourLater));
    EXPECT_TRUE(read.contains(currentMeeting));
}

} // namespace
