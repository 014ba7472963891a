/*
 * Appends notes to one Markdown file per day in a chosen folder and records each note in that
 * folder's index.md. The three append methods, for a structured note, a fallback transcript and a
 * multi-topic session, each build a one-line title, a metadata line and a section body, then hand
 * them to appendSection. appendSection creates the day's file with front matter and a date heading
 * when it is missing or empty, appends the section, and updates the index only after that append
 * succeeds. The remaining helpers shape text: heading demotion, section extraction, one-line
 * summaries, the metadata line, the file name and the default title.
 */
#include "DailyNoteManager.h"

#include "AssembledTranscript.h"
#include "DateFormatting.h"
#include "Log.h"
#include "NotesIndex.h"
#include "TextFiles.h"
#include "TextLines.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {

// Names both the daily file and that day's heading in the index, so the two always agree.
const QString dayPattern = QStringLiteral("yyyy-MM-dd");
const QString headingPattern = QStringLiteral("EEEE, MMMM d, yyyy");
const QString indexFileName = QStringLiteral("index.md");
const QString indexTitleLine = QStringLiteral("# Meeting Notes Index");
// Counted in graphemes by oneLineSummary.
constexpr qsizetype summaryCharacterLimit = 200;

const Logger &logger() {
    static const Logger instance(QStringLiteral("DailyNoteManager"));
    return instance;
}

// Whole seconds toward zero; nonsense durations count as none.
qint64 wholeSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    // The clamp keeps the cast within qint64's range; example: 125.9 gives 125, while NaN or -3
    // gives 0.
    return static_cast<qint64>(std::min(seconds, 1e15));
}

int distinctSpeakerCount(const QList<TranscriptSegment> &segments) {
    QSet<int> speakers;
    for (const TranscriptSegment &segment : segments)
        speakers.insert(segment.speaker);
    return static_cast<int>(speakers.size());
}

QString fileNameOf(const QString &path) {
    return QFileInfo(path).fileName();
}

QString sectionHead(const QString &title, const QString &metadataLine) {
    return QStringLiteral("## ") + title + QLatin1Char('\n') + metadataLine;
}

} // namespace

std::optional<QString> DailyNoteManager::appendStructuredNote(const StructuredNote &note) {
    // Made one line, since the section heading and the index entry each take a single line.
    const QString title = TextLines::joinedToOneLine(note.title.value_or(defaultTitle(note.date)));
    // Speakers are counted as distinct speaker numbers among the note's segments.
    const QString metadata = metadataLine({
        .date = note.date,
        .duration = note.duration,
        .speakerCount = distinctSpeakerCount(note.segments),
        .meeting = note.meeting,
        .tags = note.tags,
        .status = note.status,
        .isAuto = note.isAuto,
    });
    // The note's own headings are demoted so they nest under this section's "## " heading.
    const std::optional<QString> path = appendSection(
        {
            .title = title,
            .text = sectionHead(title, metadata) + QStringLiteral("\n\n") +
                    demoteHeadings(note.content),
            .indexSummary = summaryText(note.content),
        },
        note.date, note.folder, note.duration);
    if (path)
        logger().info("Appended section '%s' to daily doc %s", {title, fileNameOf(*path)});
    return path;
}

std::optional<QString>
DailyNoteManager::appendFallbackTranscript(const FallbackTranscript &transcript) {
    // An empty transcript writes nothing and returns nullopt, the same result as a failed write.
    if (transcript.segments.isEmpty())
        return std::nullopt;
    const QString title = TextLines::joinedToOneLine(
        transcript.meeting ? transcript.meeting->title : defaultTitle(transcript.date));
    const QString metadata = metadataLine({
        .date = transcript.date,
        .duration = transcript.duration,
        .speakerCount = distinctSpeakerCount(transcript.segments),
        .meeting = transcript.meeting,
        .tags = {},
        .status = QStringLiteral("unstructured"),
        .isAuto = transcript.isAuto,
    });
    // formattedText reads only the segments.
    const AssembledTranscript assembled{
        .segments = transcript.segments,
        .duration = transcript.duration,
        .multichannelLabeled = transcript.multichannel,
    };
    // No index summary, so the index entry shows only the title, time and minutes.
    const std::optional<QString> path = appendSection(
        {
            .title = title,
            .text = sectionHead(title, metadata) +
                    QStringLiteral("\n\n> Note: This transcript could not be structured "
                                   "automatically.\n\n### Transcript\n") +
                    assembled.formattedText(transcript.speakerName),
            .indexSummary = std::nullopt,
        },
        transcript.date, transcript.folder, transcript.duration);
    if (path)
        logger().info("Appended fallback section '%s' to %s", {title, fileNameOf(*path)});
    return path;
}

std::optional<QString> DailyNoteManager::appendMultiTopicSession(const MultiTopicSession &session) {
    const QString title = TextLines::joinedToOneLine(session.title);
    // The speaker count comes from the session rather than from segments, and a session section is
    // always marked auto; a truncated one shows "partial", any other no status word.
    const QString metadata = metadataLine({
        .date = session.date,
        .duration = session.duration,
        .speakerCount = session.speakerCount,
        .meeting = session.meeting,
        .tags = session.tags,
        .status =
            session.truncated ? std::optional<QString>(QStringLiteral("partial")) : std::nullopt,
        .isAuto = true,
    });
    QString text = sectionHead(title, metadata) + QLatin1Char('\n');
    if (session.sessionSummary)
        text +=
            QStringLiteral("\n### Session Summary\n") + *session.sessionSummary + QLatin1Char('\n');
    text += QLatin1Char('\n') + session.topicsMarkdown + QLatin1Char('\n');
    text += QStringLiteral("\n### Full Transcript\n") + session.fullTranscript;

    // The index summary is the session summary cut to one line, or none when the session has none.
    const std::optional<QString> path = appendSection(
        {
            .title = title,
            .text = text,
            .indexSummary =
                session.sessionSummary ? oneLineSummary(*session.sessionSummary) : std::nullopt,
        },
        session.date, session.folder, session.duration);
    if (path)
        logger().info("Appended multi-topic session '%s' to %s", {title, fileNameOf(*path)});
    return path;
}

std::optional<QString> DailyNoteManager::appendSection(const Section &section,
                                                       const QDateTime &date, const QString &folder,
                                                       double duration) {
    // The file name follows the note's date, so a note is filed under the day it carries, not the
    // day it is written.
    const QString path = QDir(folder).filePath(dailyFileName(date));
    // A note that is not in the document must not be counted as saved.
    if (!createDailyDocIfNeeded(path, date) || !append(QStringLiteral("\n\n") + section.text, path))
        return std::nullopt;
    // Index failures are only logged; the note still counts as saved once the append has
    // succeeded.
    updateIndex(section.title, section.indexSummary, date, folder, duration);
    return path;
}

bool DailyNoteManager::createDailyDocIfNeeded(const QString &path, const QDateTime &date) {
    // An empty document holds nothing to keep: one left by a full disk gets its heading.
    const QFileInfo existing(path);
    // Any existing path other than an empty regular file is kept as it is.
    if (existing.exists() && !(existing.isFile() && existing.size() == 0))
        return true;
    // Front matter holding the day, then a level-one heading with the long date.
    const QString initialText =
        QStringLiteral("---\ndate: ") + DateFormatting::format(date, dayPattern) +
        QStringLiteral("\n---\n\n# ") + DateFormatting::format(date, headingPattern);
    // A returned message means the write failed.
    if (const std::optional<QString> error = TextFiles::writeUtf8Atomically(path, initialText)) {
        logger().error("Failed to create daily doc: %s", {*error});
        return false;
    }
    logger().info("Created daily doc: %s", {fileNameOf(path)});
    return true;
}

bool DailyNoteManager::append(const QString &text, const QString &path) {
    // As with the write above, a returned message means failure.
    if (const std::optional<QString> error = TextFiles::appendUtf8(path, text)) {
        logger().error("Failed to append to %s: %s", {fileNameOf(path), *error});
        return false;
    }
    return true;
}

QString DailyNoteManager::demoteHeadings(const QString &markdown) {
    // Only the first "# " line is dropped, taken as the note's title; "## " lines never match,
    // since their second character is '#'.
    QStringList lines = TextLines::splitLines(markdown);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(QLatin1StringView("# "))) {
            lines.removeAt(i);
            break;
        }
    }
    // Runs after the removal, so a demoted line is never taken for the title. Example: "##
    // Summary" becomes "### Summary" and "### Risks" becomes "#### Risks".
    for (QString &line : lines) {
        if (line.startsWith(QLatin1StringView("## ")) || line.startsWith(QLatin1StringView("### ")))
            line.prepend(QLatin1Char('#'));
    }
    return TextLines::trimLineBreaks(lines.join(QLatin1Char('\n')));
}

std::optional<QString> DailyNoteManager::extractSection(const QString &name,
                                                        const QString &markdown) {
    // Matched as a prefix, so "## Summary notes" also opens the section; "### " subheadings stay
    // in the body, because only "## " followed by a space ends it.
    const QString heading = QStringLiteral("## ") + name;
    QStringList collected;
    bool collecting = false;
    for (const QString &line : TextLines::splitAtLineBreaks(markdown)) {
        // Once collecting, a later line with the same heading is skipped without ending the
        // section.
        if (line.startsWith(heading)) {
            collecting = true;
        } else if (collecting) {
            if (line.startsWith(QLatin1StringView("## ")))
                break;
            collected.append(line);
        }
    }
    const QString body = collected.join(QLatin1Char('\n')).trimmed();
    // A heading with a blank body counts as absent, so summaryText can try the next name.
    if (body.isEmpty())
        return std::nullopt;
    return body;
}

std::optional<QString> DailyNoteManager::oneLineSummary(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    qsizetype sentenceEnd = -1;
    // The earliest of the three endings wins and its period is kept: "Agreed on scope. Then
    // lunch." gives "Agreed on scope.". A period that ends the whole text has nothing after it and
    // is not found here, so "Done." takes the path below and comes back whole.
    for (const QLatin1StringView end :
         {QLatin1StringView(". "), QLatin1StringView(".\n"), QLatin1StringView(".\r")}) {
        const qsizetype found = trimmed.indexOf(end);
        if (found >= 0 && (sentenceEnd < 0 || found < sentenceEnd))
            sentenceEnd = found;
    }
    if (sentenceEnd >= 0)
        return trimmed.left(sentenceEnd + 1).trimmed();

    // Count user-perceived characters, so a cut never splits one.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    qsizetype count = 0;
    qsizetype cut = 0;
    // toNextBoundary returns -1 at the end of the text, which stops the loop early for a text
    // shorter than the limit.
    while (count < summaryCharacterLimit && graphemes.toNextBoundary() >= 0) {
        cut = graphemes.position();
        ++count;
    }
    // A text of at most 200 graphemes comes back whole.
    if (cut >= trimmed.size())
        return trimmed;
    const QString head = trimmed.left(cut);
    const qsizetype lastSpace = head.lastIndexOf(QLatin1Char(' '));
    // Cut back to the last space so no word is split; when the first 200 graphemes hold no space
    // they are cut there. Example: a long text whose last space before the cut is at index 190
    // gives those 190 characters plus "...".
    return (lastSpace >= 0 ? head.left(lastSpace) : head) + QStringLiteral("...");
}

std::optional<QString> DailyNoteManager::summaryText(const QString &markdown) {
    // The structured note's "Summary" section is tried before "Session Summary".
    std::optional<QString> section = extractSection(QStringLiteral("Summary"), markdown);
    if (!section)
        section = extractSection(QStringLiteral("Session Summary"), markdown);
    if (!section)
        return std::nullopt;
    return oneLineSummary(*section);
}

void DailyNoteManager::updateIndex(const QString &title, const std::optional<QString> &summary,
                                   const QDateTime &date, const QString &folder, double duration) {
    const QString dayHeading = QStringLiteral("## ") + DateFormatting::format(date, dayPattern);
    // Minutes are whole and rounded down: 870 s gives "(<time>, 14m)", and a summary, when
    // present, follows after a dash.
    QString entryLine = QStringLiteral("- **") + TextLines::joinedToOneLine(title) +
                        QStringLiteral("** (") + DateFormatting::shortTime(date) +
                        QStringLiteral(", ") + QString::number(wholeSeconds(duration) / 60) +
                        QStringLiteral("m)");
    const QString oneLineSummaryText = summary ? TextLines::joinedToOneLine(*summary) : QString();
    if (!oneLineSummaryText.isEmpty())
        entryLine += QStringLiteral(" — ") + oneLineSummaryText;

    const QString path = QDir(folder).filePath(indexFileName);
    // A new index holds the title line, the day heading and this entry; a failed write is only
    // logged.
    if (!QFileInfo::exists(path)) {
        const QString initialText =
            indexTitleLine + QStringLiteral("\n\n") + dayHeading + QLatin1Char('\n') + entryLine;
        if (const std::optional<QString> error = TextFiles::writeUtf8Atomically(path, initialText))
            logger().error("Failed to create index.md: %s", {*error});
        else
            logger().info("Created index.md");
        return;
    }
    // Edited as UTF-8 bytes: decoding a large index to UTF-16 costs far more than the edit.
    const std::optional<QByteArray> bytes = TextFiles::readBytes(path);
    // An index that can't be read, or isn't valid UTF-8, is left untouched rather than rewritten.
    if (!bytes || !QByteArrayView(*bytes).isValidUtf8()) {
        logger().error("Failed to read index.md");
        return;
    }
    const QByteArrayView index(*bytes);
    // NotesIndex gives the position and the bytes to insert there; the file is then rewritten as
    // the bytes before that position, the inserted text and the bytes after it.
    const NotesIndex::Insertion insertion =
        NotesIndex::entryInsertion(index, dayHeading.toUtf8(), entryLine.toUtf8());
    if (const std::optional<QString> error =
            TextFiles::replaceAtomically(path, {index.first(insertion.position), insertion.text,
                                                index.sliced(insertion.position)}))
        logger().error("Failed to update index.md: %s", {*error});
}

QString DailyNoteManager::metadataLine(const MetadataLine &metadata) {
    QStringList parts;
    parts.append(DateFormatting::shortTime(metadata.date));
    // Example: 185.7 s gives "3m 5s".
    const qint64 seconds = wholeSeconds(metadata.duration);
    parts.append(QString::number(seconds / 60) + QStringLiteral("m ") +
                 QString::number(seconds % 60) + QLatin1Char('s'));
    // A count of 0 is left out; 1 reads "1 speaker" and more read "N speakers".
    if (metadata.speakerCount >= 1)
        parts.append(QString::number(metadata.speakerCount) + QStringLiteral(" speaker") +
                     (metadata.speakerCount == 1 ? QString() : QStringLiteral("s")));
    if (metadata.meeting && !metadata.meeting->attendees.isEmpty())
        parts.append(QStringLiteral("attendees: ") +
                     metadata.meeting->attendees.join(QStringLiteral(", ")));
    if (!metadata.tags.isEmpty())
        parts.append(QStringLiteral("tags: ") + metadata.tags.join(QStringLiteral(", ")));
    // Only "complete" is hidden; any other status, such as "unstructured" or "partial", is shown.
    if (metadata.status && *metadata.status != QLatin1StringView("complete"))
        parts.append(*metadata.status);
    if (metadata.isAuto)
        parts.append(QStringLiteral("auto"));
    // Parts joined by a middle dot and wrapped in asterisks for italics, as in "*<time> · 3m 5s ·
    // 2 speakers · auto*".
    return QLatin1Char('*') + parts.join(QStringLiteral(" \u00B7 ")) + QLatin1Char('*');
}

QString DailyNoteManager::dailyFileName(const QDateTime &date) {
    return DateFormatting::format(date, dayPattern) + QStringLiteral(".md");
}

QString DailyNoteManager::defaultTitle(const QDateTime &date) {
    // Used when a note or transcript brings no title of its own.
    return QStringLiteral("Recording \u2014 ") +
           DateFormatting::format(date, QStringLiteral("h:mm a"));
}
