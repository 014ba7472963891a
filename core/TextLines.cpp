/*
 * Classifies line-break characters and builds the splitting, trimming and joining helpers on that
 * one test, so they all agree on what a break is. Both splitters walk the text once and cut a line
 * at each break; they differ only in whether "\r\n" counts as one break or two.
 */
#include "TextLines.h"

namespace TextLines {

bool isLineBreak(QChar character) {
    switch (character.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

namespace {

enum class CrLf { TwoBreaks, OneBreak };

// The text after the last break is always appended, so n breaks give n+1 lines: empty text gives
// one empty line, and "a\n" gives "a" and "".
QStringList split(const QString &text, CrLf crLf) {
    QStringList lines;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text.at(i)))
            continue;
        lines.append(text.mid(lineStart, i - lineStart));
        // Only in OneBreak mode is the LF after a CR skipped, so "a\r\nb" gives "a", "b" rather
        // than "a", "", "b".
        if (crLf == CrLf::OneBreak && text.at(i) == QLatin1Char('\r') && i + 1 < text.size() &&
            text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        lineStart = i + 1;
    }
    lines.append(text.mid(lineStart));
    return lines;
}

} // namespace

QStringList splitAtLineBreaks(const QString &text) {
    return split(text, CrLf::TwoBreaks);
}

QStringList splitLines(const QString &text) {
    return split(text, CrLf::OneBreak);
}

QString trimLineBreaks(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isLineBreak(text.at(begin)))
        ++begin;
    while (end > begin && isLineBreak(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString joinedToOneLine(const QString &text) {
    const QString trimmed = trimLineBreaks(text);
    QString result;
    result.reserve(trimmed.size());
    bool inBreak = false;
    for (const QChar character : trimmed) {
        if (isLineBreak(character)) {
            if (!inBreak)
                result += QLatin1Char(' ');
            inBreak = true;
        } else {
            result += character;
            inBreak = false;
        }
    }
    return result;
}

} // namespace TextLines
