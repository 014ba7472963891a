/*
 * Wraps a QSettings: the shared instance uses the platform's native user-scoped store named after
 * the application, and the file constructor uses an INI file. Typed getters return the fallback
 * when the key is absent or, for integers, not convertible, and every write is synced at once.
 */
#include "DefaultsStore.h"

#include "BuildInfo.h"

DefaultsStore::DefaultsStore()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QString::fromUtf8(BuildInfo::applicationName),
                                             QString::fromUtf8(BuildInfo::applicationName))) {}

DefaultsStore &DefaultsStore::standard() {
    // Built on first use; C++ guarantees a function-local static is initialised once, even from
    // several threads.
    static DefaultsStore store;
    return store;
}

DefaultsStore::DefaultsStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

std::optional<QVariant> DefaultsStore::value(const QString &key) const {
    // contains tells an absent key from a stored value, so fallbacks apply only to absent keys.
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key);
}

bool DefaultsStore::boolValue(const QString &key, bool fallback) const {
    const auto stored = value(key);
    return stored ? stored->toBool() : fallback;
}

int DefaultsStore::intValue(const QString &key, int fallback) const {
    const auto stored = value(key);
    bool ok = false;
    // Example: a stored "42" gives 42, while "abc" fails toInt and gives the fallback.
    const int number = stored ? stored->toInt(&ok) : 0;
    return ok ? number : fallback;
}

QString DefaultsStore::stringValue(const QString &key, const QString &fallback) const {
    const auto stored = value(key);
    return stored ? stored->toString() : fallback;
}

void DefaultsStore::setValue(const QString &key, const QVariant &value) {
    m_settings->setValue(key, value);
    // Syncing makes the change reach storage before returning instead of at QSettings' deferred
    // write.
    m_settings->sync();
}

void DefaultsStore::remove(const QString &key) {
    m_settings->remove(key);
    m_settings->sync();
}
