/*
 * Stores the absolute path of an existing chosen folder under bookmarkKey in the defaults store;
 * the shared instance uses the standard store.
 */
#include "BookmarkManager.h"

#include "DefaultsStore.h"

#include <QFileInfo>

BookmarkManager::BookmarkManager(DefaultsStore &defaults)
    : m_defaults(defaults) {}

BookmarkManager &BookmarkManager::shared() {
    static BookmarkManager manager(DefaultsStore::standard());
    return manager;
}

void BookmarkManager::saveBookmark(const QString &folderPath) {
    const QFileInfo folder(folderPath);
    if (!folder.isDir())
        return; // nothing to point at: keep the earlier bookmark
    m_defaults.setValue(bookmarkKey, folder.absoluteFilePath());
}
