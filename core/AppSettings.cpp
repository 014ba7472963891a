/*
 * Keeps the user's settings. Ten plain values are read from and written to the defaults store on
 * every call, while the two API keys are loaded once, in the constructor, from the keychain and
 * then served from members. Keys that earlier versions left in the defaults store are moved into
 * the keychain during that load. Every setter goes through store or storeKey, which return early
 * when nothing changes, write the new value and emit settingsChanged. The save-folder helpers
 * resolve an empty path to a default under the home directory, and a cleanup pass removes the keys
 * of services no longer used from the keychain.
 */
#include "AppSettings.h"

#include "DefaultsStore.h"
#include "Log.h"
#include "NoteStorage.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace {

// Made on first use and shared by every log call in this file.
const Logger &logger() {
    static const Logger instance(QStringLiteral("Settings"));
    return instance;
}

const QString defaultSpeechModel = QStringLiteral("universal-2");
const QString proSpeechModel = QStringLiteral("universal-3-pro");

// Where earlier versions kept a key in the defaults store. The keys of the services no
// longer used were only ever kept in the keychain.
std::optional<QString> legacySettingName(KeychainManager::Key key) {
    // Every enumerator is listed and there is no default, so the compiler can warn when a key is
    // added; the return below the switch covers values outside the enumeration.
    switch (key) {
    case KeychainManager::Key::openAIAPIKey:
        return QStringLiteral("openAIAPIKey");
    case KeychainManager::Key::assemblyAIAPIKey:
        return QStringLiteral("assemblyAIAPIKey");
    case KeychainManager::Key::deepgramAPIKey:
    case KeychainManager::Key::claudeAPIKey:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

AppSettings::AppSettings(QObject *parent)
    : AppSettings(DefaultsStore::standard(), KeychainManager::shared(), parent) {}

// Members initialise in declaration order, and the header declares m_defaults and m_keychain
// before the two keys, so loadKey runs with both references bound; reordering those members would
// break this.
AppSettings::AppSettings(DefaultsStore &defaults, KeychainManager &keychain, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_keychain(keychain)
    , m_openAIAPIKey(loadKey(KeychainManager::Key::openAIAPIKey))
    , m_assemblyAIAPIKey(loadKey(KeychainManager::Key::assemblyAIAPIKey)) {}

// Keys pasted into another tool or an old settings file often end in a line break or
// blanks, which break every request and have no place in a header.
QString AppSettings::loadKey(KeychainManager::Key key) {
    // Example: a stored "abc123\n" loads as "abc123".
    return storedOrLegacyKey(key).trimmed();
}

// A key left in the defaults store by an earlier version moves to the keychain, unless
// the keychain holds a key already, which is the newer one. The defaults entry goes
// only once the keychain holds a key, so a failed move loses nothing: the key is used
// from the defaults entry this run, and the move is tried again next time.
QString AppSettings::storedOrLegacyKey(KeychainManager::Key key) {
    const std::optional<QString> name = legacySettingName(key);
    const KeychainManager::Lookup stored = m_keychain.lookup(key);
    const QString storedText = stored.text.value_or(QString());
    // A key with no legacy name, or with no defaults entry, comes straight from the keychain; a
    // lookup that found nothing or failed gives an empty key.
    if (!name || !m_defaults.value(*name))
        return storedText;
    const QString legacy = m_defaults.stringValue(*name).trimmed();
    // A blank legacy entry holds nothing worth moving, and a key found in the keychain wins; in
    // either case the entry is deleted.
    if (legacy.isEmpty() || stored.state == KeychainManager::Lookup::State::found) {
        m_defaults.remove(*name);
        return storedText;
    }
    // After a failed read the keychain is not written, so a key it may hold is not overwritten,
    // and the entry stays for a later run to try again.
    if (stored.state == KeychainManager::Lookup::State::failed) {
        logger().error("Failed to read %{public}s from the keychain: %{public}s",
                       {KeychainManager::account(key), stored.errorMessage});
        return legacy;
    }
    // Reached only when the lookup state is neither found nor failed.
    const Keychain::Outcome saved = m_keychain.save(legacy, key);
    if (!saved.succeeded) {
        logger().error("Failed to move %{public}s into the keychain: %{public}s",
                       {KeychainManager::account(key), saved.errorMessage});
        return legacy;
    }
    m_defaults.remove(*name);
    return legacy;
}

void AppSettings::storeKey(QString &member, const QString &value, KeychainManager::Key key) {
    // Compared with the cached key, not with what the keychain holds.
    if (member == value)
        return;
    // The cached key changes before the write, so after a failed write this run uses the new key
    // and the signal still fires, while the keychain keeps the old one.
    member = value;
    // An empty value deletes the keychain entry instead of saving empty text.
    const Keychain::Outcome outcome =
        value.isEmpty() ? m_keychain.remove(key) : m_keychain.save(value, key);
    if (outcome.succeeded) {
        if (const std::optional<QString> name = legacySettingName(key))
            m_defaults.remove(*name); // left by a failed move, and stale now
    } else {
        logger().error("Failed to update %{public}s in the keychain: %{public}s",
                       {KeychainManager::account(key), outcome.errorMessage});
    }
    Q_EMIT settingsChanged();
}

void AppSettings::store(const QString &settingName, const QVariant &value) {
    const auto current = m_defaults.value(settingName);
    // Compared as strings: a stored "true" equals a new bool true, so nothing is written or
    // emitted; a missing entry is always written.
    if (current && current->toString() == value.toString())
        return;
    m_defaults.setValue(settingName, value);
    Q_EMIT settingsChanged();
}

bool AppSettings::hasCompletedOnboarding() const {
    return m_defaults.boolValue(QStringLiteral("hasCompletedOnboarding"), false);
}
QString AppSettings::speakerName() const {
    return m_defaults.stringValue(QStringLiteral("speakerName"));
}
bool AppSettings::systemAudioEnabled() const {
    return m_defaults.boolValue(QStringLiteral("systemAudioEnabled"), true);
}
bool AppSettings::keepAudioEnabled() const {
    return m_defaults.boolValue(QStringLiteral("keepAudioEnabled"), false);
}
QString AppSettings::saveLocationPath() const {
    return m_defaults.stringValue(QStringLiteral("saveLocationPath"));
}
bool AppSettings::calendarEnabled() const {
    return m_defaults.boolValue(QStringLiteral("calendarEnabled"), false);
}
int AppSettings::silenceTimeoutMinutes() const {
    // Three minutes unless set.
    return m_defaults.intValue(QStringLiteral("silenceTimeoutMinutes"), 3);
}
bool AppSettings::autoModeEnabled() const {
    return m_defaults.boolValue(QStringLiteral("autoModeEnabled"), false);
}
int AppSettings::autoModeMaxRecordingMinutes() const {
    // 120 minutes unless set.
    return m_defaults.intValue(QStringLiteral("autoModeMaxRecordingMinutes"), 120);
}
QString AppSettings::assemblyAISpeechModel() const {
    return m_defaults.stringValue(QStringLiteral("assemblyAISpeechModel"), defaultSpeechModel);
}

void AppSettings::setHasCompletedOnboarding(bool value) {
    store(QStringLiteral("hasCompletedOnboarding"), value);
}
void AppSettings::setSpeakerName(const QString &value) {
    store(QStringLiteral("speakerName"), value);
}
void AppSettings::setSystemAudioEnabled(bool value) {
    store(QStringLiteral("systemAudioEnabled"), value);
}
void AppSettings::setKeepAudioEnabled(bool value) {
    store(QStringLiteral("keepAudioEnabled"), value);
}
void AppSettings::setSaveLocationPath(const QString &value) {
    store(QStringLiteral("saveLocationPath"), value);
}
void AppSettings::setOpenAIAPIKey(const QString &value) {
    storeKey(m_openAIAPIKey, value, KeychainManager::Key::openAIAPIKey);
}
void AppSettings::setAssemblyAIAPIKey(const QString &value) {
    storeKey(m_assemblyAIAPIKey, value, KeychainManager::Key::assemblyAIAPIKey);
}
void AppSettings::setCalendarEnabled(bool value) {
    store(QStringLiteral("calendarEnabled"), value);
}
void AppSettings::setSilenceTimeoutMinutes(int value) {
    store(QStringLiteral("silenceTimeoutMinutes"), value);
}
void AppSettings::setAutoModeEnabled(bool value) {
    store(QStringLiteral("autoModeEnabled"), value);
}
void AppSettings::setAutoModeMaxRecordingMinutes(int value) {
    store(QStringLiteral("autoModeMaxRecordingMinutes"), value);
}
void AppSettings::setAssemblyAISpeechModel(const QString &value) {
    store(QStringLiteral("assemblyAISpeechModel"), value);
}

// With the pro model chosen, the list holds it and then the default model; any other stored value,
// even one not named here, gives only the default model.
QStringList AppSettings::speechModels() const {
    if (assemblyAISpeechModel() == proSpeechModel)
        return {proSpeechModel, defaultSpeechModel};
    return {defaultSpeechModel};
}

bool AppSettings::hasRequiredKeys() const {
    // An empty key here means the keychain had none, the read failed, or the user cleared it.
    return !m_openAIAPIKey.isEmpty() && !m_assemblyAIAPIKey.isEmpty();
}

QUrl AppSettings::saveLocationURL() const {
    const QString path = saveLocationPath();
    // An empty path, the unset state, stands for the default folder.
    return path.isEmpty() ? defaultSaveLocation() : QUrl::fromLocalFile(path);
}

QUrl AppSettings::defaultSaveLocation() const {
    return QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Documents/Tallowmere"));
}

void AppSettings::ensureSaveLocationExists() {
    const QString folder = saveLocationURL().toLocalFile();
    // mkpath also creates any missing parent folders.
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    // The guide is installed whether or not the folder was just made.
    NoteStorage::installNotesFolderGuide(folder);
}

void AppSettings::setSaveLocation(const QString &folderPath) {
    // Only records the path, through the same store and signal as setSaveLocationPath.
    setSaveLocationPath(folderPath);
}

void AppSettings::cleanupLegacyKeychainKeys() {
    for (const auto key :
         {KeychainManager::Key::deepgramAPIKey, KeychainManager::Key::claudeAPIKey}) {
        const auto value = m_keychain.read(key);
        // Only keys that read back non-empty are removed; an absent or empty result leaves the
        // keychain untouched.
        if (value && !value->isEmpty())
            m_keychain.remove(key);
    }
}
