#pragma once

#include <QByteArrayView>

// Writes that check every byte, and the syncs that make them durable.
namespace FileWrites {

// Writes all of `bytes`, going on after partial writes and interruptions. False with errno
// set when the file takes no more.
bool writeAll(int fd, QByteArrayView bytes);

// Waits until the file's data is on the disk. A file that cannot be synced (a pipe, some
// special file systems) has nothing to wait for. False with errno set.
bool syncData(int fd);

} // namespace FileWrites
