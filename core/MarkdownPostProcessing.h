#pragma once

#include <QString>
#include <QStringList>

// Undoes the conventions the model is asked to follow in a structured note: the
// trailing tags comment and decision or action-item sections that report nothing.
namespace MarkdownPostProcessing {

// Tags of the first "<!-- tags: ... -->" comment, in order, empty pieces left out.
QStringList extractTags(const QString &markdown);

// Removes every tags comment with one line feed on each side, then trims line breaks
// at both ends.
QString stripTagsComment(const QString &markdown);

// Drops "## Decisions" and "## Action Items" sections whose body is empty or one of
// the model's "nothing here" phrases.
QString removeEmptySections(const QString &markdown);

} // namespace MarkdownPostProcessing
