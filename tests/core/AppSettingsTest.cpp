/*
 * Tests AppSettings over a DefaultsStore file in a temporary folder and a KeychainManager backed
 * by an in-memory keychain. Each makeSettings call builds a fresh instance over the same store and
 * keychain, which acts like a new launch. The tests cover the defaults a new user sees,
 * persistence and change signals, the speech model list and the save folder. They also cover API
 * keys: kept only in the keychain, moved once out of legacy entries in the defaults store,
 * trimmed, and left in place when the keychain fails.
 */
#include "AppSettings.h"
#include "BookmarkManager.h"
#include "DefaultsStore.h"
#include "InMemoryKeychain.h"
#include "LogCapture.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class AppSettingsTest : public ::testing::Test {
  protected:
    QString defaultsPath() const { return m_dir.filePath("defaults.conf"); }
    DefaultsStore &defaults() { return *m_defaults; }
    std::unique_ptr<AppSettings> makeSettings() {
        return std::make_unique<AppSettings>(*m_defaults, m_manager);
    }

    // m_dir must be declared first: members are initialized in declaration order, and m_defaults
    // needs its path.
    QTemporaryDir m_dir;
    std::unique_ptr<DefaultsStore> m_defaults = std::make_unique<DefaultsStore>(defaultsPath());
    // Declared before the manager that wraps it.
    InMemoryKeychain m_keychain;
    KeychainManager m_manager{m_keychain};
};

TEST_F(AppSettingsTest, FreshUserGetsTheDefaults) {
    const auto settings = makeSettings();
    EXPECT_FALSE(settings->hasCompletedOnboarding());
    EXPECT_EQ(settings->speakerName(), "");
    EXPECT_TRUE(settings->systemAudioEnabled());
    EXPECT_FALSE(settings->keepAudioEnabled());
    EXPECT_FALSE(settings->calendarEnabled());
    EXPECT_FALSE(settings->autoModeEnabled());
    EXPECT_EQ(settings->silenceTimeoutMinutes(), 3);
    EXPECT_EQ(settings->autoModeMaxRecordingMinutes(), 120);
    EXPECT_EQ(settings->assemblyAISpeechModel(), "universal-2");
    EXPECT_EQ(settings->speechModels(), QStringList{"universal-2"});
    EXPECT_FALSE(settings->hasRequiredKeys());
    // The default save folder sits under Documents in the home folder.
    EXPECT_EQ(settings->saveLocationURL().toLocalFile(),
              QDir::homePath() + "/Documents/Tallowmere");
}

TEST_F(AppSettingsTest, WritesPersistForEveryInstanceAndNotify) {
    const auto settings = makeSettings();
    QSignalSpy changed(settings.get(), &AppSettings::settingsChanged);
    settings->setSpeakerName("Ana");
    settings->setSilenceTimeoutMinutes(0);
    settings->setSystemAudioEnabled(false);
    // Same value again, so 4 writes give only 3 signals.
    settings->setSpeakerName("Ana");
    EXPECT_EQ(changed.count(), 3) << "writing an unchanged value notifies nobody";

    // A second store opened on the same file sees all three writes.
    DefaultsStore reopened(defaultsPath());
    AppSettings other(reopened, m_manager);
    EXPECT_EQ(other.speakerName(), "Ana");
    EXPECT_EQ(other.silenceTimeoutMinutes(), 0);
    EXPECT_FALSE(other.systemAudioEnabled());
}

TEST_F(AppSettingsTest, SpeechModelsFollowTheChosenModel) {
    const struct {
        const char *model;
        QStringList expected;
    } cases[] = {
        {"universal-3-pro", {"universal-3-pro", "universal-2"}},
        {"Universal-3-Pro", {"universal-2"}},
        {"universal-2", {"universal-2"}},
        {"", {"universal-2"}},
    };
    // Only the exact lowercase name puts a model ahead of the universal-2 fallback. A different
    // case or an empty name gives just the fallback.
    const auto settings = makeSettings();
    for (const auto &c : cases) {
        settings->setAssemblyAISpeechModel(c.model);
        EXPECT_EQ(settings->speechModels(), c.expected) << c.model;
    }
}

TEST_F(AppSettingsTest, SaveLocationIsThePathUnchangedOrTheDefault) {
    const auto settings = makeSettings();
    // Stored as given, with no tilde expansion and the spaces kept.
    settings->setSaveLocation("~/notes with space");
    EXPECT_EQ(settings->saveLocationURL().toLocalFile(), "~/notes with space");
    settings->setSaveLocation("");
    // An empty location falls back to the default.
    EXPECT_EQ(settings->saveLocationURL(), settings->defaultSaveLocation());
}

TEST_F(AppSettingsTest, EnsureSaveLocationCreatesFoldersAndInstallsTheGuide) {
    const auto settings = makeSettings();
    // The two missing parent folders, a and b, must be created as well.
    const QString folder = m_dir.filePath("a/b/notes");
    settings->setSaveLocation(folder);
    settings->ensureSaveLocationExists();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // A guide file is installed in the new folder.
    EXPECT_TRUE(QFileInfo::exists(folder + "/CLAUDE.md"));

    settings->setSaveLocation(m_dir.filePath("defaults.conf/notes")); // under a file: cannot exist
    settings->ensureSaveLocationExists();                             // must not throw or crash
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("defaults.conf/notes")));
}

TEST_F(AppSettingsTest, KeysLiveInTheKeychainOnly) {
    const auto settings = makeSettings();
    LogCapture log;
    settings->setOpenAIAPIKey("sk-live-123");
    settings->setAssemblyAIAPIKey(" ");
    EXPECT_TRUE(settings->hasRequiredKeys()) << "a key of one space counts as present";
    // The item is stored under the account name, not under the defaults key.
    EXPECT_EQ(m_keychain.items.value("openai_api_key"), "sk-live-123");
    EXPECT_FALSE(defaults().value("openAIAPIKey"));

    // An empty key deletes the item rather than storing an empty one.
    settings->setOpenAIAPIKey("");
    EXPECT_FALSE(m_keychain.items.contains("openai_api_key"));
    EXPECT_FALSE(settings->hasRequiredKeys());
    // The capture was set up before the writes, so any logging of the key would show here.
    EXPECT_FALSE(log.anyContains("sk-live-123"));
}

TEST_F(AppSettingsTest, LegacyDefaultsKeyMovesOnceIntoTheKeychain) {
    // Legacy entries in the defaults store: one holding a key, one empty.
    defaults().setValue("openAIAPIKey", "sk-old");
    defaults().setValue("assemblyAIAPIKey", "");
    {
        // The scope ends so this instance is gone before the checks below; the move happened at
        // construction.
        const auto settings = makeSettings();
        EXPECT_EQ(settings->openAIAPIKey(), "sk-old");
    }
    EXPECT_EQ(m_keychain.items.value("openai_api_key"), "sk-old");
    EXPECT_FALSE(defaults().value("openAIAPIKey"));
    EXPECT_FALSE(defaults().value("assemblyAIAPIKey")) << "an empty entry is removed";
    EXPECT_FALSE(m_keychain.items.contains("assemblyai_api_key"));

    // A second construction finds nothing to move and adds no item.
    const auto again = makeSettings();
    EXPECT_EQ(again->openAIAPIKey(), "sk-old");
    EXPECT_EQ(m_keychain.items.size(), 1);
}

TEST_F(AppSettingsTest, FailedMoveKeepsTheLegacyKeyAndLogsWithoutIt) {
    defaults().setValue("assemblyAIAPIKey", "aai-secret");
    // Writes to this account fail.
    m_keychain.failingWrites.insert("assemblyai_api_key");
    LogCapture log;
    {
        const auto settings = makeSettings();
        EXPECT_EQ(settings->assemblyAIAPIKey(), "aai-secret") << "still usable this run";
    }
    // The entry is kept so the key is not lost. The log names the account and the keychain's error
    // but never the key.
    EXPECT_EQ(defaults().stringValue("assemblyAIAPIKey"), "aai-secret");
    EXPECT_FALSE(log.anyContains("aai-secret"));
    EXPECT_TRUE(log.contains(Log::Level::Error, "Settings",
                             "Failed to move assemblyai_api_key into the keychain: The keychain "
                             "is locked"));

    // With writes working again, the next construction completes the move.
    m_keychain.failingWrites.clear();
    makeSettings();
    EXPECT_EQ(m_keychain.items.value("assemblyai_api_key"), "aai-secret");
    EXPECT_FALSE(defaults().value("assemblyAIAPIKey"));
}

// A legacy entry left by a failed move must not come back over what the user did
// since: enter a new key, or clear the key.
TEST_F(AppSettingsTest, LaterSaveOrDeleteRetiresALegacyEntryLeftByAFailedMove) {
    const struct {
        const char *newKey;
        const char *expected;
    } cases[] = {{"aai-new", "aai-new"}, {"", ""}};
    for (const auto &c : cases) {
        // Each case rebuilds the state a failed move leaves behind: a legacy entry and no keychain
        // item.
        defaults().setValue("assemblyAIAPIKey", "aai-stale");
        m_keychain.items.clear();
        m_keychain.failingWrites = {"assemblyai_api_key"};
        const auto settings = makeSettings();
        ASSERT_EQ(defaults().stringValue("assemblyAIAPIKey"), "aai-stale");
        m_keychain.failingWrites.clear();
        // Writes work again, so this save or delete goes through and must retire the legacy entry.
        settings->setAssemblyAIAPIKey(c.newKey);
        EXPECT_FALSE(defaults().value("assemblyAIAPIKey")) << c.newKey;

        // A fresh instance must read the new value and must not migrate the stale entry back.
        EXPECT_EQ(makeSettings()->assemblyAIAPIKey(), c.expected) << c.newKey;
        // In the delete case, value() on a missing item returns an empty QByteArray, which
        // compares equal to the empty expected text.
        EXPECT_EQ(m_keychain.items.value("assemblyai_api_key"), QByteArray(c.expected));
    }
}

TEST_F(AppSettingsTest, FailedSaveKeepsTheLegacyEntry) {
    defaults().setValue("openAIAPIKey", "sk-legacy");
    m_keychain.failingWrites = {"openai_api_key"};
    const auto settings = makeSettings();
    // The keychain write fails, so the legacy entry stays and no keychain item holds the key.
    settings->setOpenAIAPIKey("sk-new");
    EXPECT_EQ(defaults().stringValue("openAIAPIKey"), "sk-legacy");
}

TEST_F(AppSettingsTest, LegacyEntryNeverOverwritesAKeychainItem) {
    defaults().setValue("openAIAPIKey", "sk-stale");
    // A keychain item already exists with a different value.
    m_keychain.items.insert("openai_api_key", "sk-current");
    EXPECT_EQ(makeSettings()->openAIAPIKey(), "sk-current");
    // The keychain item wins, and the stale legacy entry is removed.
    EXPECT_EQ(m_keychain.items.value("openai_api_key"), "sk-current");
    EXPECT_FALSE(defaults().value("openAIAPIKey"));
}

TEST_F(AppSettingsTest, UnreadableKeychainKeepsTheLegacyEntryAndMovesNothing) {
    defaults().setValue("openAIAPIKey", "sk-legacy");
    // Reads of this account fail, so whether an item exists is unknown; the legacy entry is
    // neither moved nor removed.
    m_keychain.failingAccounts = {"openai_api_key"};
    LogCapture log;
    EXPECT_EQ(makeSettings()->openAIAPIKey(), "sk-legacy") << "still usable this run";
    EXPECT_EQ(defaults().stringValue("openAIAPIKey"), "sk-legacy");
    EXPECT_FALSE(log.anyContains("sk-legacy"));
    EXPECT_TRUE(log.contains(Log::Level::Error, "Settings",
                             "Failed to read openai_api_key from the keychain: The keychain is "
                             "locked"));
}

TEST_F(AppSettingsTest, KeysAreTrimmedWhereverTheyAreRead) {
    const struct {
        const char *legacy;   // in the defaults store, or null
        const char *keychain; // in the keychain, or null
        const char *expected;
    } cases[] = {
        {nullptr, "sk-shell\n", "sk-shell"},
        {nullptr, " \tsk-pasted \r\n", "sk-pasted"},
        {nullptr, "sk-inner space", "sk-inner space"},
        {nullptr, " \n", ""},
        {"  sk-old\n", nullptr, "sk-old"},
        {" \n", nullptr, ""},
    };
    for (const auto &c : cases) {
        m_keychain.items.clear();
        defaults().remove("openAIAPIKey");
        if (c.legacy)
            defaults().setValue("openAIAPIKey", c.legacy);
        if (c.keychain)
            m_keychain.items.insert("openai_api_key", c.keychain);
        // The first construction may move a legacy entry.
        EXPECT_EQ(makeSettings()->openAIAPIKey(), c.expected) << "expected " << c.expected;
        // The second construction must still read the key trimmed, from wherever it now lives.
        EXPECT_EQ(makeSettings()->openAIAPIKey(), c.expected) << "again, " << c.expected;
    }
    // After the last case both keys read as empty, so the required keys are missing.
    EXPECT_FALSE(makeSettings()->hasRequiredKeys());
}

TEST_F(AppSettingsTest, UnreadableKeyReadsAsEmpty) {
    // Bytes that are not valid UTF-8.
    m_keychain.items.insert("openai_api_key", QByteArray("\xff\xfe"));
    m_keychain.items.insert("assemblyai_api_key", "aai");
    // The item exists, but reading it fails.
    m_keychain.failingAccounts.insert("assemblyai_api_key");
    const auto settings = makeSettings();
    EXPECT_EQ(settings->openAIAPIKey(), "") << "not UTF-8";
    EXPECT_EQ(settings->assemblyAIAPIKey(), "") << "lookup failed";
}

TEST_F(AppSettingsTest, LegacyCleanupDeletesOnlyEntriesHoldingText) {
    m_keychain.items.insert("claude_api_key", "sk-ant");
    m_keychain.items.insert("deepgram_api_key", "");
    // Only the item holding text is deleted; the empty one stays.
    makeSettings()->cleanupLegacyKeychainKeys();
    EXPECT_FALSE(m_keychain.items.contains("claude_api_key"));
    EXPECT_TRUE(m_keychain.items.contains("deepgram_api_key"));
}

TEST_F(AppSettingsTest, BookmarkKeepsTheChosenFolder) {
    BookmarkManager bookmarks(defaults());
    // Saves the path of the temporary folder, which exists.
    bookmarks.saveBookmark(m_dir.path());
    EXPECT_EQ(defaults().stringValue("saveLocationBookmark"), m_dir.path());
    // A missing folder is not saved, so the earlier bookmark stays.
    bookmarks.saveBookmark(m_dir.filePath("missing"));
    EXPECT_EQ(defaults().stringValue("saveLocationBookmark"), m_dir.path());
}

} // namespace
