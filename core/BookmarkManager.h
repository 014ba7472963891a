#pragma once

#include <QString>

class DefaultsStore;

// Records the notes folder the user chose. On Linux no sandbox needs a
// security-scoped bookmark: the folder's path is what is kept.
class BookmarkManager final {
  public:
    static inline const QString bookmarkKey = QStringLiteral("saveLocationBookmark");

    explicit BookmarkManager(DefaultsStore &defaults);
    static BookmarkManager &shared();

    void saveBookmark(const QString &folderPath);

  private:
    DefaultsStore &m_defaults;
};
