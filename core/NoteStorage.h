#pragma once

#include "NoteFile.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What the system knows about the notes folder apart from writing notes: the newest
// note documents, the folder's CLAUDE.md guide and the names of kept recordings.
// Folders and files are absolute paths; GUI thread only.
class NoteStorage final {
  public:
    NoteStorage() = delete;

    // At most `limit` note documents of the folder (no subfolders), newest creation
    // date first. Empty when the folder cannot be listed.
    static QList<NoteFile> recentNotes(const QString &folder, int limit);

    // Makes the folder's CLAUDE.md equal to the shipped guide. Silent on failure; the
    // folder is never created here.
    static void installNotesFolderGuide(const QString &folder);

    // "yyyy-MM-dd_HHmm_recording.wav" of the recording's start (minute resolution).
    static QString recordingFileName(const QDateTime &date);

    // Creates, exclusively, a new empty file for a recording started at `date`:
    // recordingFileName(date), or with "-2", "-3", … before the extension when that
    // name is taken. Returns its path. Throws std::system_error when no file can be
    // created (no folder, no permission, no space).
    static QString createRecordingFile(const QString &folder, const QDateTime &date);

    // Text of the first "# " heading line; absent when there is none or it is empty.
    static std::optional<QString> extractTitle(const QString &markdown);

  private:
    static bool isNoteFile(const QString &fileName);
    static NoteFile noteFile(const QString &path, const QDateTime &creationDate);
    static std::optional<QString> firstHeadingText(const QString &markdown);
    static QString titleFromFilename(const QString &fileName);
    static bool isStructured(const QString &markdown);
};
