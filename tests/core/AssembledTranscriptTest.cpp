/*
 * Checks the Markdown that AssembledTranscript builds from speaker-numbered segments. Consecutive
 * segments with the same speaker number join with spaces into one paragraph, and a blank line
 * splits paragraphs whenever the number changes. Bold labels appear only once two speaker numbers
 * occur: speaker 0 gets the given name, or "Me" without one, and every other number, negative
 * included, gets "Them".
 */
#include "AssembledTranscript.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    const char *name;
    QList<TranscriptSegment> segments;
    std::optional<QString> speakerName;
    const char *expected;
};

TEST(AssembledTranscript, FormatsSpeakerLabelledParagraphs) {
    const FormatCase cases[] = {
        {"no segments", {}, QStringLiteral("Alex"), ""},
        {"me and them",
         {{0, "Hello", 0, 1}, {0, "there", 1, 2}, {1, "Hi", 2, 3}},
         std::nullopt,
         "**Me:** Hello there\n\n**Them:** Hi"},
        {"named speaker returns",
         {{0, "Hello", 0, 1}, {1, "Hi", 1, 2}, {0, "Bye", 2, 3}},
         QStringLiteral("Alex"),
         "**Alex:** Hello\n\n**Them:** Hi\n\n**Alex:** Bye"},
        {"one speaker has no label", {{1, "a", 0, 1}, {1, "b", 1, 2}}, std::nullopt, "a b"},
        {"only speaker 0 with a name", {{0, "a", 0, 1}}, QStringLiteral("Alex"), "a"},
        {"every other speaker is them",
         {{1, "x", 0, 1}, {2, "y", 1, 2}},
         QStringLiteral("Alex"),
         "**Them:** x\n\n**Them:** y"},
        {"empty name gives an empty label",
         {{0, "a", 0, 1}, {1, "b", 1, 2}},
         QString(),
         "**:** a\n\n**Them:** b"},
        {"empty texts",
         {{0, "a", 0, 1}, {1, "", 1, 2}, {1, "", 2, 3}},
         std::nullopt,
         "**Me:** a\n\n**Them:**  "},
        {"a negative speaker first keeps its label",
         {{-1, "x", 0, 1}, {0, "a", 1, 2}},
         std::nullopt,
         "**Them:** x\n\n**Me:** a"},
    };
    for (const FormatCase &c : cases) {
        // The two trailing constructor arguments stay fixed for every row, so only the segments
        // and the name decide the output.
        const AssembledTranscript transcript{c.segments, 12, false};
        EXPECT_EQ(transcript.formattedText(c.speakerName).toStdString(), c.expected) << c.name;
    }
}

} // namespace
