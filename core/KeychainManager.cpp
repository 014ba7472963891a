/*
 * Maps each key to a fixed account name and passes reads, writes and removals to the keychain it
 * was built with. Stored items come back as bytes and are decoded here as UTF-8. lookup tells
 * three cases apart: no data and no message means no item, no data with a message means a failed
 * lookup, and data means found, with text only when the bytes decode.
 */
#include "KeychainManager.h"

#include "BuildInfo.h"
#include "SecretServiceKeychain.h"
#include "SystemClock.h"

#include <QStringDecoder>

KeychainManager::KeychainManager(Keychain &keychain)
    : m_keychain(keychain) {}

KeychainManager &KeychainManager::shared() {
    // Function-local statics are built on the first call; the keychain is built first, so it is
    // destroyed after the manager that holds a reference to it.
    static SecretServiceKeychain keychain(QString::fromUtf8(BuildInfo::applicationId),
                                          SystemClock::shared());
    static KeychainManager manager(keychain);
    return manager;
}

QString KeychainManager::account(Key key) {
    switch (key) {
    case Key::openAIAPIKey:
        return QStringLiteral("openai_api_key");
    case Key::assemblyAIAPIKey:
        return QStringLiteral("assemblyai_api_key");
    case Key::deepgramAPIKey:
        return QStringLiteral("deepgram_api_key");
    case Key::claudeAPIKey:
        return QStringLiteral("claude_api_key");
    }
    // Reached only for a value outside the enum; the empty name is then passed on to the keychain.
    return {};
}

std::optional<QString> KeychainManager::read(Key key) const {
    return lookup(key).text;
}

KeychainManager::Lookup KeychainManager::lookup(Key key) const {
    const Keychain::ReadResult result = m_keychain.read(account(key));
    if (!result.data) {
        if (result.errorMessage.isEmpty())
            return {};
        return {Lookup::State::failed, std::nullopt, result.errorMessage};
    }
    // Stateless decoding judges this one buffer alone; an invalid sequence still counts as a found
    // item, just with no text, not as a failed lookup.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(*result.data);
    if (decoder.hasError())
        return {Lookup::State::found, std::nullopt, {}};
    return {Lookup::State::found, std::move(text), {}};
}

Keychain::Outcome KeychainManager::save(const QString &text, Key key) {
    return m_keychain.write(account(key), text.toUtf8());
}

Keychain::Outcome KeychainManager::remove(Key key) {
    return m_keychain.remove(account(key));
}
