/*
 * Declares AppSettings, which exposes the twelve settings as Q_PROPERTYs for bindings. Every
 * property notifies through the one settingsChanged signal, so a change to any setting makes
 * observers re-read all of them. The getters and setters work on a defaults store and a keychain
 * held by reference, and the two key getters return cached members.
 */
#pragma once

#include "KeychainManager.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

// Forward declared: the class holds only a reference to it.
class DefaultsStore;

// The user's twelve settings. Ten live in the defaults store under their own names,
// the two service keys in the keychain. GUI thread only; every change emits
// settingsChanged().
class AppSettings final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding WRITE
                   setHasCompletedOnboarding NOTIFY settingsChanged)
    Q_PROPERTY(QString speakerName READ speakerName WRITE setSpeakerName NOTIFY settingsChanged)
    Q_PROPERTY(bool systemAudioEnabled READ systemAudioEnabled WRITE setSystemAudioEnabled NOTIFY
                   settingsChanged)
    Q_PROPERTY(bool keepAudioEnabled READ keepAudioEnabled WRITE setKeepAudioEnabled NOTIFY
                   settingsChanged)
    Q_PROPERTY(QString saveLocationPath READ saveLocationPath WRITE setSaveLocationPath NOTIFY
                   settingsChanged)
    Q_PROPERTY(QString openAIAPIKey READ openAIAPIKey WRITE setOpenAIAPIKey NOTIFY settingsChanged)
    Q_PROPERTY(QString assemblyAIAPIKey READ assemblyAIAPIKey WRITE setAssemblyAIAPIKey NOTIFY
                   settingsChanged)
    Q_PROPERTY(
        bool calendarEnabled READ calendarEnabled WRITE setCalendarEnabled NOTIFY settingsChanged)
    Q_PROPERTY(int silenceTimeoutMinutes READ silenceTimeoutMinutes WRITE setSilenceTimeoutMinutes
                   NOTIFY settingsChanged)
    Q_PROPERTY(
        bool autoModeEnabled READ autoModeEnabled WRITE setAutoModeEnabled NOTIFY settingsChanged)
    Q_PROPERTY(int autoModeMaxRecordingMinutes READ autoModeMaxRecordingMinutes WRITE
                   setAutoModeMaxRecordingMinutes NOTIFY settingsChanged)
    Q_PROPERTY(QString assemblyAISpeechModel READ assemblyAISpeechModel WRITE
                   setAssemblyAISpeechModel NOTIFY settingsChanged)

  public:
    // The user's defaults store and keychain.
    explicit AppSettings(QObject *parent = nullptr);
    // Both objects are held by reference and must outlive this one; the keys are read from them
    // during construction.
    AppSettings(DefaultsStore &defaults, KeychainManager &keychain, QObject *parent = nullptr);

    bool hasCompletedOnboarding() const;
    QString speakerName() const;
    bool systemAudioEnabled() const;
    bool keepAudioEnabled() const;
    QString saveLocationPath() const;
    // Returns the key cached at construction or by the last setter, not a fresh keychain read.
    QString openAIAPIKey() const { return m_openAIAPIKey; }
    QString assemblyAIAPIKey() const { return m_assemblyAIAPIKey; }
    bool calendarEnabled() const;
    int silenceTimeoutMinutes() const;
    bool autoModeEnabled() const;
    int autoModeMaxRecordingMinutes() const;
    QString assemblyAISpeechModel() const;

    void setHasCompletedOnboarding(bool value);
    void setSpeakerName(const QString &value);
    void setSystemAudioEnabled(bool value);
    void setKeepAudioEnabled(bool value);
    void setSaveLocationPath(const QString &value);
    void setOpenAIAPIKey(const QString &value);
    void setAssemblyAIAPIKey(const QString &value);
    void setCalendarEnabled(bool value);
    void setSilenceTimeoutMinutes(int value);
    void setAutoModeEnabled(bool value);
    void setAutoModeMaxRecordingMinutes(int value);
    void setAssemblyAISpeechModel(const QString &value);

    // The models to request, derived from assemblyAISpeechModel.
    QStringList speechModels() const;
    // True only when both API keys are non-empty.
    bool hasRequiredKeys() const;
    // The chosen folder, or defaultSaveLocation when none is chosen.
    QUrl saveLocationURL() const;
    QUrl defaultSaveLocation() const;

    // Creates the folder if needed and installs the notes guide in it.
    void ensureSaveLocationExists();
    void setSaveLocation(const QString &folderPath);
    // Removes the keys of services no longer used from the keychain.
    void cleanupLegacyKeychainKeys();

  Q_SIGNALS:
    // The single notify signal of all twelve properties.
    void settingsChanged();

  private:
    // loadKey trims whatever storedOrLegacyKey returns; storedOrLegacyKey moves a key from the
    // defaults store into the keychain.
    QString loadKey(KeychainManager::Key key);
    QString storedOrLegacyKey(KeychainManager::Key key);
    // Both writers skip unchanged values, write, and then emit settingsChanged.
    void storeKey(QString &member, const QString &value, KeychainManager::Key key);
    void store(const QString &settingName, const QVariant &value);

    // Neither reference is owned.
    DefaultsStore &m_defaults;
    KeychainManager &m_keychain;
    // Trimmed at load; the setters store a value exactly as given.
    QString m_openAIAPIKey;
    QString m_assemblyAIAPIKey;
};
