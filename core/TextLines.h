#pragma once

#include <QString>
#include <QStringList>

// Line handling shared by the note documents. A line break is any of LF, VT, FF, CR,
// NEL, U+2028 and U+2029.
namespace TextLines {

bool isLineBreak(QChar character);

// Splits at every line-break character; "\r\n" therefore yields an empty line between.
QStringList splitAtLineBreaks(const QString &text);

// Splits at every line break, "\r\n" counting as one, for cutting a note into its lines.
QStringList splitLines(const QString &text);

// Removes line-break characters at both ends; spaces stay.
QString trimLineBreaks(const QString &text);

// Each run of line breaks inside the text becomes one space, runs at the ends go, so
// a title or summary stays on one line of a document.
QString joinedToOneLine(const QString &text);

} // namespace TextLines
