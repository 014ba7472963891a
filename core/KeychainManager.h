#pragma once

#include "Keychain.h"

#include <QString>

#include <optional>

// The application's generic-password items: the two service keys and two legacy
// entries that are only read and deleted.
class KeychainManager final {
  public:
    enum class Key { openAIAPIKey, assemblyAIAPIKey, deepgramAPIKey, claudeAPIKey };

    explicit KeychainManager(Keychain &keychain);

    // Backed by the desktop's secret service under the application's identifier.
    static KeychainManager &shared();

    static QString account(Key key);

    struct Lookup {
        enum class State { noItem, found, failed };
        State state = State::noItem;
        std::optional<QString> text; // absent unless found and valid UTF-8
        QString errorMessage;        // why a lookup failed; never holds a secret
    };

    // Absent when there is no item, the lookup fails or the data is not UTF-8.
    std::optional<QString> read(Key key) const;
    // Tells a missing item apart from a failed lookup.
    Lookup lookup(Key key) const;
    Keychain::Outcome save(const QString &text, Key key);
    Keychain::Outcome remove(Key key);

  private:
    Keychain &m_keychain;
};
