#include "KeptRecording.h"

#include "FileWrites.h"
#include "NoteStorage.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {

// Copies into the already created target and syncs the copy; the caller removes a copy
// that failed.
bool copyInto(const QString &source, const QString &target) {
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block;
    while (!(block = in.read(1 << 20)).isEmpty()) {
        if (out.write(block) != block.size())
            return false;
    }
    return in.error() == QFileDevice::NoError && out.flush() && FileWrites::syncData(out.handle());
}

// Where the recording is after a move was tried, and whether it got there for good.
struct Placement {
    QString path;
    bool isMoved = false;
};

// Renames over the empty placeholder the exclusive creation reserved; copies when the two
// are on different file systems. The move counts only once the notes folder is synced:
// before that a power cut can take the new name away, so the source is removed only then.
Placement moveOnto(const QString &source, const QString &target) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    const QString folder = QFileInfo(target).absolutePath();
    if (std::rename(from.constData(), to.constData()) == 0) {
        if (FileWrites::syncFolder(folder))
            return {target, true};
        // Back where it was waiting, so nothing counts it as kept.
        if (std::rename(to.constData(), from.constData()) == 0)
            return {source, false};
        return {target, false};
    }
    if (errno != EXDEV || !copyInto(source, target) || !FileWrites::syncFolder(folder))
        return {source, false};
    QFile::remove(source);
    return {target, true};
}

} // namespace

namespace KeptRecording {

QCoro::Task<std::optional<QString>> moveIntoNotesFolder(QString recording, QString folder,
                                                        QDateTime recordingDate, Logger logger) {
    std::optional<QString> target;
    try {
        if (QFileInfo(recording).isFile() && QFileInfo(folder).isDir())
            target = NoteStorage::createRecordingFile(folder, recordingDate);
    } catch (const std::system_error &) {
        // The recording stays where it is, as logged below.
    }
    Placement placement{recording};
    if (target) {
        // Kept apart from the co_await: the compiler mishandles lambda temporaries there.
        QFuture<Placement> moving = QtConcurrent::run(moveOnto, recording, *target);
        placement = co_await moving;
    }
    if (!placement.isMoved) {
        if (target && placement.path != *target)
            QFile::remove(*target);
        // File names hold nothing private; the folders do.
        const QFileInfo stays(placement.path);
        logger.error(
            "Could not move the recording into the notes folder — it stays at %s/%{public}s",
            {stays.absolutePath(), stays.fileName()});
        co_return std::nullopt;
    }
    logger.info("Recording kept in the notes folder as %{public}s",
                {QFileInfo(*target).fileName()});
    co_return target;
}

} // namespace KeptRecording
