#pragma once

#include <QString>
#include <QStringList>

// While one of these lives, every sync, rename, link and removal of the test program
// (from any thread, Qt's included) is recorded in the order it happened, and chosen ones
// fail without doing anything, as a failing disk would make them. One at a time.
//
// A call is one line: "fsync PATH", "fdatasync PATH", "rename FROM TO", "link TO" or
// "unlink PATH"; a synced folder's path ends in "/".
class FileSystemCalls final {
  public:
    FileSystemCalls();
    ~FileSystemCalls();
    FileSystemCalls(const FileSystemCalls &) = delete;
    FileSystemCalls &operator=(const FileSystemCalls &) = delete;

    QStringList calls() const;
    // The position of the first call at or after `from` that starts with `prefix`; -1 when
    // there is none.
    qsizetype indexOf(const QString &prefix, qsizetype from = 0) const;

    // From now on `call` ("fsync", "fdatasync", "rename", "link", "unlink") fails with
    // `error` where its path (for a rename, the new name) ends with `pathEnd`.
    void fail(const QString &call, const QString &pathEnd, int error);
};
