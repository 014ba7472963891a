#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// The per-user defaults store: keys are the setting names.
class DefaultsStore final {
  public:
    // The user's store (~/.config/<application>.conf through QSettings' native format),
    // one instance for the process so every reader sees the same values.
    static DefaultsStore &standard();
    // A private store in one file, for tests.
    explicit DefaultsStore(const QString &filePath);

    std::optional<QVariant> value(const QString &key) const;
    bool boolValue(const QString &key, bool fallback) const;
    int intValue(const QString &key, int fallback) const;
    QString stringValue(const QString &key, const QString &fallback = {}) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

  private:
    DefaultsStore();

    std::unique_ptr<QSettings> m_settings;
};
