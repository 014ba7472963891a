#pragma once

#include <QByteArrayView>
#include <QString>

// Writes that check every byte, and the syncs that make them durable.
namespace FileWrites {

// Writes all of `bytes`, going on after partial writes and interruptions. False with errno
// set when the file takes no more.
bool writeAll(int fd, QByteArrayView bytes);

// Waits until the file's data is on the disk. A file that cannot be synced (a pipe, some
// special file systems) has nothing to wait for. False with errno set.
bool syncData(int fd);

// Waits until the folder's entries are on the disk: a name made, renamed or removed there
// survives a power cut only after this. False with errno set.
bool syncFolder(const QString &folder);

} // namespace FileWrites
