/*
 * Cleans model-written markdown with regular expressions and one pass over its lines. extractTags
 * and stripTagsComment both key on the tags comment: the first reads the comma-separated list of
 * its first match, the second deletes every match. removeEmptySections copies lines as they come,
 * and at a Decisions or Action Items heading looks ahead to the next level-two heading to judge
 * that section's body.
 */
#include "MarkdownPostProcessing.h"

#include "TextLines.h"

#include <QRegularExpression>

#include <array>

namespace MarkdownPostProcessing {
namespace {

// (*ANY): "." stops at every Unicode line break, not only at LF.
const QRegularExpression tagsComment(QStringLiteral("(*ANY)<!-- tags: (.+?) -->"));
// Each match also takes one line feed before and one after, when present.
const QRegularExpression
    tagsCommentWithLineFeeds(QStringLiteral("(*ANY)\\n?<!-- tags: .+? -->\\n?"));

// Compared with the whole trimmed, lowercased body, so a phrase empties a section only when it is
// all the body says; "None identified." with a period does not match.
const std::array<QLatin1StringView, 10> emptySectionPhrases = {
    QLatin1StringView("none identified"),
    QLatin1StringView("none"),
    QLatin1StringView("n/a"),
    QLatin1StringView("no decisions were made"),
    QLatin1StringView("no action items"),
    QLatin1StringView("- none identified"),
    QLatin1StringView("- none"),
    QLatin1StringView("- n/a"),
    QLatin1StringView("no decisions"),
    QLatin1StringView("no action items identified"),
};

// A prefix test, so headings such as "## Decisions Made" or "## Action Items:" count too.
bool opensOptionalSection(const QString &line) {
    return line.startsWith(QLatin1StringView("## Decisions")) ||
           line.startsWith(QLatin1StringView("## Action Items"));
}

bool isLevelTwoHeading(const QString &line) {
    return line.startsWith(QLatin1StringView("## "));
}

// E.g. body lines "" and "- None" join to "\n- None", which trims and lowers to "- none", a listed
// phrase.
bool saysNothing(const QStringList &body) {
    const QString text = body.join(QLatin1Char('\n')).trimmed().toLower();
    if (text.isEmpty())
        return true;
    for (const QLatin1StringView phrase : emptySectionPhrases)
        if (text == phrase)
            return true;
    return false;
}

} // namespace

QStringList extractTags(const QString &markdown) {
    const QRegularExpressionMatch match = tagsComment.match(markdown);
    if (!match.hasMatch())
        return {};
    // Deleting the fixed opening and closing text from the whole match leaves the list; e.g. "a,
    // ,b" splits into "a", " " and "b", and only "a" and "b" are kept.
    QString list = match.captured(0);
    list.remove(QLatin1StringView("<!-- tags: "));
    list.remove(QLatin1StringView(" -->"));

    QStringList tags;
    for (const QString &piece : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // The match holds no line breaks, so trimmed() removes only spaces and tabs.
        const QString tag = piece.trimmed();
        if (!tag.isEmpty())
            tags.append(tag);
    }
    return tags;
}

QString stripTagsComment(const QString &markdown) {
    QString stripped = markdown;
    stripped.remove(tagsCommentWithLineFeeds);
    return TextLines::trimLineBreaks(stripped);
}

QString removeEmptySections(const QString &markdown) {
    const QStringList lines = TextLines::splitLines(markdown);
    QStringList kept;
    qsizetype index = 0;
    while (index < lines.size()) {
        const QString &line = lines.at(index);
        if (!opensOptionalSection(line)) {
            kept.append(line);
            ++index;
            continue;
        }
        // The body runs to the next "## " line or the end; "### " lines stay inside it, since
        // their third character is not a space.
        qsizetype bodyEnd = index + 1;
        while (bodyEnd < lines.size() && !isLevelTwoHeading(lines.at(bodyEnd)))
            ++bodyEnd;
        // A body that says nothing is skipped with its heading; otherwise only the heading is kept
        // here and the body lines are copied by the following turns of the loop.
        if (saysNothing(lines.mid(index + 1, bodyEnd - index - 1))) {
            index = bodyEnd;
        } else {
            kept.append(line);
            ++index;
        }
    }
    return kept.join(QLatin1Char('\n'));
}

} // namespace MarkdownPostProcessing
