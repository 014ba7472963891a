/*
 * Adds one meeting line to the notes index through a full round trip of the text. updateIndex
 * builds a "## " day heading and a "- **title** (time, Nm)" line with an optional summary. A
 * missing index is created with a title. Otherwise the file is decoded, indexWithEntry places the
 * line, and the whole text is written back through QSaveFile, so a failed write leaves the old
 * file in place.
 */
#pragma once

#include "DateFormatting.h"
#include "TextLines.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QStringDecoder>

#include <cmath>
#include <optional>

// The index update as it was before it worked on UTF-8 bytes: the whole file decoded
// to UTF-16, edited there, encoded again and saved with QSaveFile. Kept as the oracle
// that the byte-level update must match byte for byte, and as the benchmark's anchor.
// Returns false where the old code logged a failure.
namespace Utf16NotesIndex {

inline std::optional<QString> readUtf8(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // A read error after the file has opened also counts as failure, not as a short text.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // Any invalid UTF-8 sequence makes the whole read fail, so such an index is never rewritten.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

inline bool writeUtf8Atomically(const QString &path, const QString &text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

inline qsizetype findHeadingLine(const QString &text, const QString &heading) {
    // A match is accepted only when it fills a whole line. "## D" inside "### D" is preceded by
    // '#' and skipped, and "## D x" is followed by a space and skipped. A CR after the heading
    // also ends the line.
    for (qsizetype found = text.indexOf(heading); found >= 0;
         found = text.indexOf(heading, found + 1)) {
        const qsizetype end = found + heading.size();
        const bool startsLine = found == 0 || text.at(found - 1) == QLatin1Char('\n');
        const bool endsLine = end == text.size() || text.at(end) == QLatin1Char('\n') ||
                              text.at(end) == QLatin1Char('\r');
        if (startsLine && endsLine)
            return found;
    }
    return -1;
}

inline QString indexWithEntry(QString text, const QString &dayHeading, const QString &entryLine) {
    const qsizetype heading = findHeadingLine(text, dayHeading);
    if (heading < 0) {
        // The search starts at 1, so a line feed at position 0 is not taken as the end of the
        // title line.
        const qsizetype titleLineEnd = text.indexOf(QLatin1Char('\n'), 1);
        const QString day = dayHeading + QLatin1Char('\n') + entryLine;
        // The new day goes right after the title line, so "# T\n\n## Old" becomes "# T\n\n##
        // New\n- e\n## Old" and the newest day comes first.
        if (titleLineEnd >= 0)
            text.insert(titleLineEnd + 1, QLatin1Char('\n') + day);
        else
            text += QStringLiteral("\n\n") + day;
        return text;
    }
    // The next day heading ends this day's block. The entry goes just before that heading, or at
    // the end of the file when this is the last day.
    const qsizetype nextDay = text.indexOf(QLatin1StringView("\n## "), heading + dayHeading.size());
    if (nextDay >= 0)
        text.insert(nextDay, QLatin1Char('\n') + entryLine);
    else
        text += QLatin1Char('\n') + entryLine;
    return text;
}

inline bool updateIndex(const QString &title, const std::optional<QString> &summary,
                        const QDateTime &date, const QString &folder, double duration) {
    // Non-finite or non-positive durations count as zero, and huge ones are capped before the
    // cast. For example, 125.9 seconds truncates to 125 and shows as 2m.
    const qint64 seconds =
        !std::isfinite(duration) || duration <= 0 ? 0 : qint64(std::min(duration, 1e15));
    const QString dayHeading =
        QStringLiteral("## ") + DateFormatting::format(date, QStringLiteral("yyyy-MM-dd"));
    QString entryLine = QStringLiteral("- **") + TextLines::joinedToOneLine(title) +
                        QStringLiteral("** (") + DateFormatting::shortTime(date) +
                        QStringLiteral(", ") + QString::number(seconds / 60) + QStringLiteral("m)");
    const QString oneLineSummaryText = summary ? TextLines::joinedToOneLine(*summary) : QString();
    // The summary is appended only when its one-line form has text.
    if (!oneLineSummaryText.isEmpty())
        entryLine += QStringLiteral(" — ") + oneLineSummaryText;

    const QString path = QDir(folder).filePath(QStringLiteral("index.md"));
    if (!QFileInfo::exists(path))
        return writeUtf8Atomically(path, QStringLiteral("# Meeting Notes Index\n\n") + dayHeading +
                                             QLatin1Char('\n') + entryLine);
    const std::optional<QString> text = readUtf8(path);
    return text && writeUtf8Atomically(path, indexWithEntry(*text, dayHeading, entryLine));
}

} // namespace Utf16NotesIndex
