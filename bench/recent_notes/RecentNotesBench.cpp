// Listing the newest notes of a folder that holds ten years of daily documents must
// cost about what listing the folder's entries with their dates costs: only the few
// documents shown are read.

#include "FileTimes.h"
#include "NoteStorage.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Ten years at one document a day, each exactly 30 KiB, gives about 107 MiB in all.
constexpr int documentCount = 3650;
constexpr qsizetype documentBytes = 30 * 1024;

// Appends filler until the target is reached, then truncates, so every document is exactly
// documentBytes long; notesFolder checks each write against that size. The last filler is usually
// cut mid-line.
QByteArray dailyDocument(const QDate &day) {
    QByteArray text = "---\ndate: " + day.toString(Qt::ISODate).toUtf8() + "\n---\n\n# " +
                      day.toString("dddd, MMMM d, yyyy").toUtf8() +
                      "\n\n## Weekly sync\n*3:07 PM · 12m 40s · 2 speakers*\n\n### Summary\n";
    const QByteArray filler = "**Me:** We went through the budget and the hiring plan again.\n\n";
    while (text.size() < documentBytes)
        text += filler;
    text.truncate(documentBytes);
    return text;
}

// Generated once per process; oldest day first, so creation order follows the days.
const QString &notesFolder() {
    // As function-local statics, the folder and its files are made on first use, once per process.
    // A failed open or short write leaves the returned path empty, and each benchmark then skips.
    static QTemporaryDir folder;
    static const bool filled = [] {
        const QDate first(2016, 1, 1);
        for (int i = 0; i < documentCount; ++i) {
            const QDate day = first.addDays(i);
            QFile file(folder.filePath(day.toString(Qt::ISODate) + ".md"));
            if (!file.open(QIODevice::WriteOnly) || file.write(dailyDocument(day)) != documentBytes)
                return false;
        }
        return true;
    }();
    static const QString path = filled ? folder.path() : QString();
    return path;
}

void listEntriesWithDates(benchmark::State &state) {
    const QString folder = notesFolder();
    if (folder.isEmpty()) {
        state.SkipWithError("could not generate the notes folder");
        return;
    }
    for (auto _ : state) {
        const QDir dir(folder);
        qsizetype dated = 0;
        // This is the baseline: every name in sorted order, plus its creation date. Counting the
        // dates found keeps the work from being optimised away.
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
            dated += FileTimes::creationDate(dir.filePath(name)).has_value();
        benchmark::DoNotOptimize(dated);
    }
}
BENCHMARK(listEntriesWithDates)->Unit(benchmark::kMillisecond);

void recentNotesFive(benchmark::State &state) {
    const QString folder = notesFolder();
    if (folder.isEmpty()) {
        state.SkipWithError("could not generate the notes folder");
        return;
    }
    for (auto _ : state) {
        // Five notes are asked for; with 3650 files present, any other count marks the run as
        // failed.
        const QList<NoteFile> notes = NoteStorage::recentNotes(folder, 5);
        if (notes.size() != 5)
            state.SkipWithError("expected five notes");
        benchmark::DoNotOptimize(notes);
    }
}
BENCHMARK(recentNotesFive)->Unit(benchmark::kMillisecond);

} // namespace

// This binary's main comes from the benchmark library and creates no Qt application object.
BENCHMARK_MAIN();
