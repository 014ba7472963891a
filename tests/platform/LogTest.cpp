/*
 * Tests the logging formatter and the capture used by other tests. Log::render expands
 * printf-style conversions and applies a per-argument privacy marker, hiding private values unless
 * asked to reveal them. LogCapture records each message a Logger writes, with its category, level
 * and redacted text.
 */
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {

struct RenderCase {
    const char *format;
    std::vector<Log::Value> args;
    const char *persisted;
    const char *revealed;
};

TEST(Log, RendersPrivacyAndConversions) {
    // Rows show the defaults: %s and %@ are hidden unless marked public, and numbers are shown
    // unless marked private. %% is a literal percent, %.1f rounds 2.26 to 2.3, and an absent
    // argument renders as <missing>.
    const RenderCase cases[] = {
        {"Created daily doc: %s",
         {"2026-03-05.md"},
         "Created daily doc: <private>",
         "Created daily doc: 2026-03-05.md"},
        {"Status: %{public}s", {"completed"}, "Status: completed", "Status: completed"},
        {"ffmpeg failed (exit %d): %{public}s",
         {1, "bad"},
         "ffmpeg failed (exit 1): bad",
         "ffmpeg failed (exit 1): bad"},
        {"Secret %{private}d", {42}, "Secret <private>", "Secret 42"},
        {"Ratio %.1f%%", {2.26}, "Ratio 2.3%", "Ratio 2.3%"},
        {"Object %@ and %ld", {"x", 7L}, "Object <private> and 7", "Object x and 7"},
        {"Recording — %{public}s", {"ü"}, "Recording — ü", "Recording — ü"},
        {"Missing %s", {}, "Missing <missing>", "Missing <missing>"},
    };
    for (const RenderCase &c : cases) {
        const std::span<const Log::Value> args(c.args);
        EXPECT_EQ(Log::render(c.format, args, false).toStdString(), c.persisted) << c.format;
        EXPECT_EQ(Log::render(c.format, args, true).toStdString(), c.revealed) << c.format;
    }
}

TEST(Log, CaptureSeesCategoryLevelAndRedactedLine) {
    LogCapture capture;
    Logger("DailyNoteManager").error("Failed to append to %s: %s", {"a.md", "denied"});
    ASSERT_EQ(capture.records().size(), 1);
    const Log::Record record = capture.records().first();
    EXPECT_EQ(record.category, "DailyNoteManager");
    EXPECT_EQ(record.level, Log::Level::Error);
    EXPECT_EQ(record.persistedText, "Failed to append to <private>: <private>");
    // "denied" appears only in the revealed text, so anyContains must search beyond the persisted
    // line.
    EXPECT_TRUE(capture.anyContains("denied"));
}

} // namespace
