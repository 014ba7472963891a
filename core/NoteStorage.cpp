/*
 * Lists, names and creates files in the notes folder. recentNotes dates every markdown note by its
 * file creation time, sorts newest first and reads only the first limit files to build NoteFile
 * entries. Each entry's title comes from the first "# " heading or else from a date-shaped file
 * name. createRecordingFile claims a fresh recording name by exclusive creation, adding a counter
 * while names are taken, and installNotesFolderGuide writes the bundled guide into the folder only
 * when the copy there differs.
 */
#include "NoteStorage.h"

#include "DateFormatting.h"
#include "FileTimes.h"
#include "TextFiles.h"
#include "TextLines.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

const QString guideResource = QStringLiteral(":/NotesFolderCLAUDE.md");
const QString guideFileName = QStringLiteral("CLAUDE.md");
const QString indexFileName = QStringLiteral("index.md");
const QString recordingSuffix = QStringLiteral("_recording");
const QString recordingExtension = QStringLiteral(".wav");

// Any of these substrings anywhere in the text marks a note as structured; the test is a plain
// contains, so "## Summary of costs" matches as well.
const std::array<QLatin1StringView, 6> structuredMarkers = {
    QLatin1StringView("## Summary"),      QLatin1StringView("### Summary"),
    QLatin1StringView("## Key Points"),   QLatin1StringView("### Key Points"),
    QLatin1StringView("## Action Items"), QLatin1StringView("### Action Items"),
};

// Files with no readable creation time get this year-1 date, so they sort after every dated file.
QDateTime distantPast() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

struct DatedEntry {
    QString path;
    QDateTime date;
};

// False when the name is taken; throws for any other failure.
bool createExclusively(const QString &path) {
    const QByteArray nativePath = QFile::encodeName(path);
    // O_EXCL makes the existence check and the creation one step, so two callers cannot claim the
    // same name; the empty file is closed at once and left for the caller to fill.
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST)
        return false;
    // Any error other than a taken name, such as a missing folder or no permission, leaves the
    // loop in createRecordingFile by this exception instead of trying further names.
    throw std::system_error(errno, std::generic_category(),
                            "Could not create a recording file in the notes folder");
}

} // namespace

QList<NoteFile> NoteStorage::recentNotes(const QString &folder, int limit) {
    const QDir dir(folder);
    if (!dir.exists())
        return {};
    // Dates come from the file attributes alone; only the documents shown are read.
    QList<DatedEntry> entries;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        if (!isNoteFile(name))
            continue;
        const QString path = dir.filePath(name);
        entries.append({path, FileTimes::creationDate(path).value_or(distantPast())});
    }
    // stable_sort keeps entryList's name order among equal dates, so ties list alphabetically.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DatedEntry &a, const DatedEntry &b) { return a.date > b.date; });

    QList<NoteFile> notes;
    // A negative limit counts as zero; e.g. a limit of 5 with 3 notes reads all 3.
    const qsizetype count = std::min<qsizetype>(std::max(limit, 0), entries.size());
    for (qsizetype i = 0; i < count; ++i)
        notes.append(noteFile(entries.at(i).path, entries.at(i).date));
    return notes;
}

void NoteStorage::installNotesFolderGuide(const QString &folder) {
    const std::optional<QString> guide = TextFiles::readUtf8(guideResource);
    if (!guide)
        return;
    const QString target = QDir(folder).filePath(guideFileName);
    // An absent target compares unequal to the guide, so a missing or unreadable copy is rewritten
    // too.
    if (TextFiles::readUtf8(target) != guide)
        TextFiles::writeUtf8Atomically(target, *guide);
}

QString NoteStorage::recordingFileName(const QDateTime &date) {
    return DateFormatting::format(date, QStringLiteral("yyyy-MM-dd_HHmm")) + recordingSuffix +
           recordingExtension;
}

QString NoteStorage::createRecordingFile(const QString &folder, const QDateTime &date) {
    const QDir dir(folder);
    const QString stem =
        DateFormatting::format(date, QStringLiteral("yyyy-MM-dd_HHmm")) + recordingSuffix;
    // Names go stem.wav, then stem-2.wav, stem-3.wav and so on; e.g. a start at 14:05 gives
    // "…_1405_recording.wav", then "…_1405_recording-2.wav".
    for (int attempt = 1;; ++attempt) {
        const QString name =
            attempt == 1 ? stem + recordingExtension
                         : stem + QLatin1Char('-') + QString::number(attempt) + recordingExtension;
        const QString path = dir.filePath(name);
        if (createExclusively(path))
            return path;
    }
}

std::optional<QString> NoteStorage::extractTitle(const QString &markdown) {
    std::optional<QString> title = firstHeadingText(markdown);
    // A "# " line with nothing after it gives an empty string, which is reported here as no title.
    if (title && title->isEmpty())
        return std::nullopt;
    return title;
}

bool NoteStorage::isNoteFile(const QString &fileName) {
    // Only the case-sensitive ".md" suffix is checked, with the index and the guide left out, so
    // ".wav" recordings never match.
    return fileName.endsWith(QLatin1StringView(".md")) && fileName != indexFileName &&
           fileName != guideFileName;
}

NoteFile NoteStorage::noteFile(const QString &path, const QDateTime &creationDate) {
    const std::optional<QString> text = TextFiles::readUtf8(path);
    // An unreadable file still yields an entry: its title then comes from the file name and it
    // counts as not structured.
    const std::optional<QString> heading = text ? firstHeadingText(*text) : std::nullopt;
    const QUrl url = QUrl::fromLocalFile(path);
    return NoteFile{
        .id = url,
        .url = url,
        .title = heading.value_or(titleFromFilename(QFileInfo(path).fileName())),
        .date = creationDate,
        .isStructured = text && isStructured(*text),
    };
}

std::optional<QString> NoteStorage::firstHeadingText(const QString &markdown) {
    for (const QString &line : TextLines::splitAtLineBreaks(markdown)) {
        // Only leading blanks go before the test, so an empty "# " heading still
        // counts as the title line.
        qsizetype start = 0;
        while (start < line.size() && line.at(start).isSpace())
            ++start;
        // "##" lines fail since the second character must be a space; trimming the rest turns "  #
        // Plan " into "Plan".
        if (QStringView(line).sliced(start).startsWith(QLatin1StringView("# ")))
            return line.sliced(start + 2).trimmed();
    }
    return std::nullopt;
}

QString NoteStorage::titleFromFilename(const QString &fileName) {
    const QString baseName = QFileInfo(fileName).completeBaseName();
    // A name shaped like yyyy-MM-dd_HHmm_recording splits into day, time and the rest;
    // completeBaseName has dropped only the last suffix.
    const QStringList pieces = baseName.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    // Fewer than two pieces, or a first piece that is not a date, keeps the base name as the
    // title; a valid day with an unparsable second piece gives the date alone.
    if (pieces.size() < 2)
        return baseName;
    const std::optional<QDateTime> day =
        DateFormatting::parse(pieces.at(0), QStringLiteral("yyyy-MM-dd"));
    if (!day)
        return baseName;
    QString title = DateFormatting::mediumDate(*day);
    if (const std::optional<QDateTime> time =
            DateFormatting::parse(pieces.at(1), QStringLiteral("HHmm")))
        title += QLatin1Char(' ') + DateFormatting::shortTime(*time);
    return title;
}

bool NoteStorage::isStructured(const QString &markdown) {
    return std::any_of(structuredMarkers.begin(), structuredMarkers.end(),
                       [&](QLatin1StringView marker) { return markdown.contains(marker); });
}
