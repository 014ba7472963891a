// Adding one note to an index.md of ten (and a hundred) years of ten notes a day: the
// update on UTF-8 bytes against the UTF-16 update it replaced, in time and in peak
// memory beyond what the process held before. Both must write the same bytes.
//
// TMPDIR chooses the file system (the atomic replace syncs the file to disk).
#include "DailyNoteManager.h"
#include "DateFormatting.h"
#include "ProcessMemory.h"
#include "Utf16NotesIndex.h"

#include <QDate>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

constexpr int notesPerDay = 10;
const QDate firstDay(2016, 1, 1);

enum class Update { Utf16, Utf8 };
enum class Day { Newest, New };

QByteArray indexWith(int entryCount) {
    QList<QByteArray> days;
    for (int entry = 0; entry < entryCount; entry += notesPerDay) {
        QByteArray day =
            "## " + firstDay.addDays(entry / notesPerDay).toString(Qt::ISODate).toUtf8();
        for (int note = 0; note < notesPerDay && entry + note < entryCount; ++note)
            day += "\n- **Weekly sync " + QByteArray::number(note) + "** (" +
                   QByteArray::number(9 + note) +
                   ":07\u202fAM, 12m) \u2014 We agreed to move the launch by a week.";
        days.append(day);
    }
    std::reverse(days.begin(), days.end());
    return "# Meeting Notes Index\n\n" + days.join('\n');
}

struct Fixture {
    QTemporaryDir folder;
    QString indexPath() const { return folder.filePath("index.md"); }
};

// Generated once per size; every benchmark starts from the same bytes.
const QByteArray &indexBytes(int entryCount) {
    static std::map<int, QByteArray> made;
    auto found = made.find(entryCount);
    if (found == made.end())
        found = made.emplace(entryCount, indexWith(entryCount)).first;
    return found->second;
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QDateTime noteTime(int entryCount, Day day, int iteration) {
    const QDate newest = firstDay.addDays((entryCount - 1) / notesPerDay);
    const QDate date = day == Day::Newest ? newest : newest.addDays(1 + iteration);
    return QDateTime(date, QTime(20, 15), Qt::UTC);
}

void addNote(Update update, const QString &folder, const QDateTime &date) {
    const QString title = QStringLiteral("Design review");
    const QString summary = QStringLiteral("We chose the smaller design.");
    if (update == Update::Utf16)
        Utf16NotesIndex::updateIndex(title, summary, date, folder, 1500);
    else
        DailyNoteManager::updateIndex(title, summary, date, folder, 1500);
}

// Both updates of the same note to the same index give the same file.
bool sameBytesWritten(int entryCount, Day day) {
    QByteArray results[2];
    for (const Update update : {Update::Utf16, Update::Utf8}) {
        Fixture fixture;
        writeFile(fixture.indexPath(), indexBytes(entryCount));
        addNote(update, fixture.folder.path(), noteTime(entryCount, day, 0));
        results[int(update)] = readFile(fixture.indexPath());
    }
    return results[0] == results[1] && results[0].size() > indexBytes(entryCount).size();
}

void addOneNote(benchmark::State &state, Update update, Day day) {
    DateFormatting::setDefaultLocaleAndTimeZone("en_US", "UTC");
    const int entryCount = int(state.range(0));
    if (!sameBytesWritten(entryCount, day)) {
        state.SkipWithError("the two updates wrote different bytes");
        return;
    }
    Fixture fixture;
    if (!writeFile(fixture.indexPath(), indexBytes(entryCount))) {
        state.SkipWithError("could not write the index");
        return;
    }
    malloc_trim(0); // what the setup freed must not hide what the update needs
    ProcessMemory::resetPeak();
    const double residentBefore = ProcessMemory::residentMb();
    int iteration = 0;
    for (auto _ : state)
        addNote(update, fixture.folder.path(), noteTime(entryCount, day, iteration++));
    state.counters["extra_peak_MB"] = ProcessMemory::peakResidentMb() - residentBefore;
    state.counters["index_MB"] = double(indexBytes(entryCount).size()) / (1024 * 1024);
}

void registerAll() {
    for (const auto &[name, day] : {std::pair("newest_day", Day::Newest), {"new_day", Day::New}})
        for (const auto &[label, update] :
             {std::pair("utf16_anchor", Update::Utf16), {"utf8", Update::Utf8}})
            benchmark::RegisterBenchmark((std::string("BM_AddNote/") + name + "/" + label).c_str(),
                                         [update = update, day = day](benchmark::State &state) {
                                             addOneNote(state, update, day);
                                         })
                ->Arg(36'500)
                ->Arg(365'000)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
}

const bool registered = (registerAll(), true);

} // namespace
