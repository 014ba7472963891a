/*
 * Table-driven checks of the markdown post-processing helpers and of NoteStorage::extractTitle.
 * Each test walks an array of named cases through one function and tags every failed expectation
 * with the case name, so one loop reports exactly which row broke. Most cases pin down line
 * handling: which line breaks are recognised, what counts as one line, and which whitespace is
 * trimmed or kept.
 */
#include "MarkdownPostProcessing.h"
#include "NoteStorage.h"

#include <gtest/gtest.h>

namespace {

using namespace MarkdownPostProcessing;

struct TagsCase {
    const char *name;
    const char *markdown;
    QStringList tags;
};

TEST(MarkdownPostProcessing, ExtractsTagsOfTheFirstComment) {
    // Only the first tags comment counts, and only when it sits on one line; an LF or a U+2028
    // inside it yields no tags at all. Items are trimmed of spaces and tabs, empty items are
    // dropped, and duplicates are kept in order, so " \ta\t,a , b" gives a, a, b.
    const TagsCase cases[] = {
        {"trailing comment",
         "# T\n\nBody\n<!-- tags: Budget, ,hiring,,Q3 -->",
         {"Budget", "hiring", "Q3"}},
        {"tabs trimmed, duplicates kept", "<!-- tags: \ta\t,a , b -->", {"a", "a", "b"}},
        {"no comment", "# T\n\nBody", {}},
        {"spread over two lines", "<!-- tags: a,\nb -->", {}},
        {"over a unicode line break", "<!-- tags: a,\u2028b -->", {}},
        {"first of two", "<!-- tags: one -->\ntext\n<!-- tags: two -->", {"one"}},
        {"only separators", "<!-- tags: , , -->", {}},
    };
    for (const TagsCase &c : cases)
        EXPECT_EQ(extractTags(QString::fromUtf8(c.markdown)), c.tags) << c.name;
}

struct TextCase {
    const char *name;
    const char *input;
    const char *expected;
};

TEST(MarkdownPostProcessing, StripsTagsCommentsWithTheirLineFeeds) {
    // The comment is removed together with the line feeds on both sides of it, so "before\n<!--
    // tags: a -->\nafter" becomes "beforeafter". Without a comment, leading and trailing line
    // breaks are still trimmed but the surrounding spaces stay. A comment spread over two lines is
    // left as it is.
    const TextCase cases[] = {
        {"trailing comment", "# T\n\nLast line\n<!-- tags: a, b -->\n", "# T\n\nLast line"},
        {"between two lines", "before\n<!-- tags: a -->\nafter", "beforeafter"},
        {"no comment: line breaks trimmed only", "\n\r\n  body  \n\n", "  body  "},
        {"both comments removed", "a\n<!-- tags: x -->\nb\n<!-- tags: y -->", "ab"},
        {"two-line comment stays", "a\n<!-- tags: x,\ny -->", "a\n<!-- tags: x,\ny -->"},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(stripTagsComment(QString::fromUtf8(c.input)).toStdString(), c.expected) << c.name;
}

TEST(MarkdownPostProcessing, RemovesDecisionAndActionSectionsThatSayNothing) {
    // A level-two heading that starts with Decisions or Action Items is dropped with its body when
    // the body is blank or, trimmed and lower-cased, exactly equals an accepted empty phrase;
    // "None identified." is not such a phrase. Two bullets are judged as one joined body and match
    // nothing. Level-three headings are never removed. CR, CRLF, U+2028 and U+2029 all come out as
    // LF.
    const TextCase cases[] = {
        {"none bullet and blank line",
         "## Summary\nS\n## Action Items\n- None\n\n## Key Points\n- k",
         "## Summary\nS\n## Key Points\n- k"},
        {"directly followed by a heading", "## Decisions\n## Key Points\n- k",
         "## Key Points\n- k"},
        {"last line", "## Summary\nS\n## Decisions", "## Summary\nS"},
        {"phrase compared after lower-casing", "## Decisions\n  NO DECISIONS WERE MADE  \n## X",
         "## X"},
        {"heading prefix qualifies", "## Decisions and risks\nn/a\n## X", "## X"},
        {"inexact phrase stays", "## Decisions\nNone identified.\n## X",
         "## Decisions\nNone identified.\n## X"},
        {"joined body matches nothing", "## Decisions\n- None\n- N/A\n## X",
         "## Decisions\n- None\n- N/A\n## X"},
        {"level three never removed", "### Decisions\nNone\n## X", "### Decisions\nNone\n## X"},
        {"real content kept", "## Action Items\n- [ ] Send (@ana)\n",
         "## Action Items\n- [ ] Send (@ana)\n"},
        {"other line breaks", "## Summary\rS\r## Decisions\u2028None\u2029## Key Points\r\n- k",
         "## Summary\nS\n## Key Points\n- k"},
        {"empty section then empty one", "## Decisions\n\n## Action Items\nnone\n## Key Points",
         "## Key Points"},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(removeEmptySections(QString::fromUtf8(c.input)).toStdString(), c.expected)
            << c.name;
}

struct TitleCase {
    const char *name;
    const char *markdown;
    std::optional<QString> title;
};

TEST(NoteStorageTitle, TakesTheFirstLevelOneHeading) {
    // The first line whose trimmed text starts with "# " decides the title, which is its trimmed
    // rest. If that rest is empty, the result is nullopt even when a later heading exists. "#Tag"
    // without a space is not a heading.
    const TitleCase cases[] = {
        {"plain", "# Budget review\n## Summary", QStringLiteral("Budget review")},
        {"indented and padded", "intro\n   # Title  \n# Later", QStringLiteral("Title")},
        {"empty heading ends the search", "# \n# Later", std::nullopt},
        {"no heading", "## Summary\ntext", std::nullopt},
        {"hash without space", "#Tag\n# Real", QStringLiteral("Real")},
        {"after a CR line break", "x\r# Title", QStringLiteral("Title")},
    };
    for (const TitleCase &c : cases)
        EXPECT_EQ(NoteStorage::extractTitle(QString::fromUtf8(c.markdown)), c.title) << c.name;
}

} // namespace
