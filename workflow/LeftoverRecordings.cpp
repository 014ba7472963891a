#include "LeftoverRecordings.h"

#include "AudioFileWriter.h"
#include "FileTimes.h"
#include "KeptRecording.h"
#include "Log.h"
#include "PrivateTempDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("Pipeline"));
    return instance;
}

// The trimmed and compressed copies processing makes here, of any recording, and the
// compression's slices: kept recordings in the notes folder have their copies made here too.
bool isDerivedCopyName(const QString &name) {
    return name.endsWith(QLatin1String(".trimmed.wav")) || name.endsWith(QLatin1String(".m4a")) ||
           name.endsWith(QLatin1String(".aac"));
}

// A header and nothing after it: the capture never delivered a sample.
constexpr qint64 wavHeaderBytes = 44;

} // namespace

LeftoverRecordings::LeftoverRecordings(std::unique_ptr<QLockFile> lock, const QDir &folder)
    : m_lock(std::move(lock)) {
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
        if (PrivateTempDirectory::isRecordingFileName(name))
            m_recordings << folder.filePath(name);
        else if (isDerivedCopyName(name))
            m_derivedCopies << folder.filePath(name);
    }
}

LeftoverRecordings::LeftoverRecordings(LeftoverRecordings &&) noexcept = default;
LeftoverRecordings &LeftoverRecordings::operator=(LeftoverRecordings &&) noexcept = default;
LeftoverRecordings::~LeftoverRecordings() = default;

std::optional<LeftoverRecordings> LeftoverRecordings::claim() {
    QString folder;
    try {
        folder = PrivateTempDirectory::path();
    } catch (const std::system_error &error) {
        logger().error("Could not look for earlier recordings: %{public}s", {error.what()});
        return std::nullopt;
    }
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral(".instance")));
    // The lock is held for the life of the process; a lock left by a dead one is taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return std::nullopt;
    return LeftoverRecordings(std::move(lock), QDir(folder));
}

QCoro::Task<int> LeftoverRecordings::moveIntoNotesFolder(QString notesFolder) {
    for (const QString &copy : std::exchange(m_derivedCopies, {}))
        QFile::remove(copy);
    const QStringList recordings = std::exchange(m_recordings, {});
    if (!recordings.isEmpty())
        logger().info("Found %ld recording(s) left by an earlier run", {recordings.size()});
    int moved = 0;
    for (const QString &recording : recordings) {
        if (QFileInfo(recording).size() <= wavHeaderBytes) {
            QFile::remove(recording);
            continue;
        }
        // The header counts what the writer last brought up to date, seconds before the end.
        QFuture<bool> repairing = QtConcurrent::run(AudioFileWriter::repairSizes, recording);
        if (!co_await repairing)
            logger().error("Could not bring the header of %s up to date", {recording});
        const QDateTime started =
            FileTimes::creationDate(recording).value_or(QDateTime::currentDateTimeUtc());
        if (co_await KeptRecording::moveIntoNotesFolder(recording, notesFolder, started, logger()))
            ++moved;
    }
    co_return moved;
}
