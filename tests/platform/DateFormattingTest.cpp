/*
 * Checks DateFormatting, which formats and parses dates with fixed patterns while names, clock
 * style and zone follow a locale. The first test sets the locale and zone in code. The second runs
 * each case in a child process whose environment supplies them instead. The child sees the
 * expected strings as environment variables and compares them itself. The last test checks that
 * parsing accepts only text the whole pattern matches and that forms a real date or time.
 */
#include "DateFormatting.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// 2026-03-05 15:07:00 in Berlin (UTC+1 in March).
const QDateTime berlinAfternoon = QDateTime::fromSecsSinceEpoch(1772719620, Qt::UTC);

struct LocaleCase {
    const char *locale;
    const char *zone;
    const char *day;
    const char *heading;
    const char *shortTime;
    const char *mediumDate;
};

TEST(DateFormatting, PatternsAndStylesFollowLocaleAndZone) {
    const LocaleCase cases[] = {
        {"en_US", "Europe/Berlin", "2026-03-05", "Thursday, March 5, 2026", "3:07\u202fPM",
         "Mar 5, 2026"},
        {"de_DE", "Europe/Berlin", "2026-03-05", "Donnerstag, März 5, 2026", "15:07", "05.03.2026"},
        {"en_US", "America/Los_Angeles", "2026-03-05", "Thursday, March 5, 2026", "6:07\u202fAM",
         "Mar 5, 2026"},
    };
    for (const LocaleCase &c : cases) {
        DateFormatting::setDefaultLocaleAndTimeZone(c.locale, c.zone);
        EXPECT_EQ(DateFormatting::format(berlinAfternoon, "yyyy-MM-dd").toStdString(), c.day);
        EXPECT_EQ(DateFormatting::format(berlinAfternoon, "EEEE, MMMM d, yyyy").toStdString(),
                  c.heading);
        EXPECT_EQ(DateFormatting::shortTime(berlinAfternoon).toStdString(), c.shortTime);
        EXPECT_EQ(DateFormatting::mediumDate(berlinAfternoon).toStdString(), c.mediumDate);
    }
}

// The locale comes from the environment the process starts with, so each case runs in
// a child process of this test binary that formats with nothing chosen in code.
TEST(DateFormatting, FormatsFollowTheTimeLocaleOfTheEnvironment) {
    // The expected-heading variable marks the child run. The child pins TZ to Berlin so that only
    // the locale variables differ between cases.
    if (qEnvironmentVariableIsSet("TALLOWMERE_EXPECTED_HEADING")) {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        EXPECT_EQ(DateFormatting::format(berlinAfternoon, "EEEE, MMMM d, yyyy"),
                  qEnvironmentVariable("TALLOWMERE_EXPECTED_HEADING"));
        EXPECT_EQ(DateFormatting::shortTime(berlinAfternoon),
                  qEnvironmentVariable("TALLOWMERE_EXPECTED_TIME"));
        return;
    }
    // Rows show precedence. A non-empty LC_ALL beats LC_TIME, and a non-empty LC_TIME beats LANG.
    // Empty values are skipped. A modifier such as @euro still resolves, and an LC_TIME of C gives
    // English even with a German LANG.
    const struct {
        const char *lcAll;
        const char *lcTime;
        const char *lang;
        const char *heading;
        const char *shortTime;
    } cases[] = {
        {"", "de_DE.UTF-8", "en_US.UTF-8", "Donnerstag, März 5, 2026", "15:07"},
        {"fr_FR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "jeudi, mars 5, 2026", "15:07"},
        {"", "", "de_DE.UTF-8", "Donnerstag, März 5, 2026", "15:07"},
        {"", "en_US.UTF-8", "de_DE.UTF-8", "Thursday, March 5, 2026", "3:07\u202fPM"},
        {"", "de_DE@euro", "", "Donnerstag, März 5, 2026", "15:07"},
        {"", "C", "de_DE.UTF-8", "Thursday, March 5, 2026", "3:07\u202fPM"},
    };
    for (const auto &c : cases) {
        // Reruns only this test in a child with the given environment, limited to 20 s, and passes
        // when the child's own expectations pass.
        const ChildProcess::Outcome child = ChildProcess::run(
            {.testFilter = ChildProcess::currentTest(),
             .environment = {{"LC_ALL", c.lcAll},
                             {"LC_TIME", c.lcTime},
                             {"LANG", c.lang},
                             {"LC_MESSAGES", "en_GB.UTF-8"}, // ICU's own choice, never taken
                             {"TALLOWMERE_EXPECTED_HEADING", QString::fromUtf8(c.heading)},
                             {"TALLOWMERE_EXPECTED_TIME", QString::fromUtf8(c.shortTime)}}},
            20s);
        EXPECT_TRUE(child.succeeded())
            << "LC_ALL=" << c.lcAll << " LC_TIME=" << c.lcTime << " LANG=" << c.lang << "\n"
            << child.output.toStdString();
    }
}

TEST(DateFormatting, ParsesWholeTextStrictly) {
    DateFormatting::setDefaultLocaleAndTimeZone("en_US", "Europe/Berlin");
    const auto day = DateFormatting::parse("2026-03-05", "yyyy-MM-dd");
    ASSERT_TRUE(day);
    // A date-only pattern parses to midnight of that day.
    EXPECT_EQ(DateFormatting::format(*day, "yyyy-MM-dd HH:mm"), "2026-03-05 00:00");
    const auto time = DateFormatting::parse("1507", "HHmm");
    ASSERT_TRUE(time);
    EXPECT_EQ(DateFormatting::format(*time, "HH:mm"), "15:07");

    // Parsing must consume the whole text and give a real calendar date: month 13, trailing text,
    // empty input and the 30th of February all fail. With HHmm, hour 25 and too few or too many
    // digits fail.
    for (const char *bad : {"2026-13-05", "2026-03-05x", "notes", "", "2026-02-30"})
        EXPECT_FALSE(DateFormatting::parse(bad, "yyyy-MM-dd")) << bad;
    for (const char *bad : {"2507", "15", "15070", "call"})
        EXPECT_FALSE(DateFormatting::parse(bad, "HHmm")) << bad;
}

} // namespace
