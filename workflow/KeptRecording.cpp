#include "KeptRecording.h"

#include "NoteStorage.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {

// Copies into the already created target; a partial copy is removed.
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
    return in.error() == QFileDevice::NoError && out.flush();
}

// Renames over the empty placeholder the exclusive creation reserved; copies when the
// two are on different file systems.
bool moveOnto(const QString &source, const QString &target) {
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) ==
        0)
        return true;
    if (errno != EXDEV)
        return false;
    if (!copyInto(source, target))
        return false;
    QFile::remove(source);
    return true;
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
    bool moved = false;
    if (target) {
        // Kept apart from the co_await: the compiler mishandles lambda temporaries there.
        QFuture<bool> moving = QtConcurrent::run(moveOnto, recording, *target);
        moved = co_await moving;
    }
    if (!moved) {
        if (target)
            QFile::remove(*target);
        // File names hold nothing private; the folders do.
        const QFileInfo stays(recording);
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
