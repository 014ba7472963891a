#pragma once

#include "AppSettings.h"
#include "DefaultsStore.h"
#include "InMemoryKeychain.h"
#include "KeychainManager.h"
#include "Workspace.h"

#include <QTemporaryDir>

// Settings on a private defaults file and an in-memory keychain.
struct SettingsFixture {
    QTemporaryDir dir;
    DefaultsStore defaults{dir.filePath(QStringLiteral("defaults.conf"))};
    InMemoryKeychain keychainItems;
    KeychainManager keychain{keychainItems};
    AppSettings settings{defaults, keychain};
};

// Remembers what it was asked to open.
class RecordingWorkspace final : public Workspace {
  public:
    bool openUrl(const QUrl &url) override {
        opened << url;
        return true;
    }
    bool openInternetAccountsSettings() override {
        ++accountSettingsOpened;
        return true;
    }
    QList<QUrl> opened;
    int accountSettingsOpened = 0;
};
