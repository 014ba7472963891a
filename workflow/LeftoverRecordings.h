#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QDir;
class QLockFile;

// Recordings still waiting in the private folder when the application starts were cut
// off by a quit, a crash or a power cut before anything was saved from them. They are the
// only copy of what was said, so they move into the notes folder like any recording
// nothing was saved from; what processing derived from them is removed.
class LeftoverRecordings final {
  public:
    // Claims the private folder for this process and lists what earlier runs left there.
    // Absent when another running instance holds the folder: its recordings are no
    // leftovers. The claim lasts as long as the returned object.
    static std::optional<LeftoverRecordings> claim();

    LeftoverRecordings(LeftoverRecordings &&) noexcept;
    LeftoverRecordings &operator=(LeftoverRecordings &&) noexcept;
    ~LeftoverRecordings();

    const QStringList &recordings() const { return m_recordings; }

    // Moves the listed recordings into `notesFolder` under kept-recording names for the
    // time each was started; one that cannot move stays for the next start. Removes the
    // derived copies and recordings without any audio. Returns how many moved. The moves
    // go on if this object is destroyed meanwhile.
    QCoro::Task<int> moveIntoNotesFolder(QString notesFolder);

  private:
    LeftoverRecordings(std::unique_ptr<QLockFile> lock, const QDir &folder);

    std::unique_ptr<QLockFile> m_lock;
    QStringList m_recordings;
    QStringList m_derivedCopies;
};
