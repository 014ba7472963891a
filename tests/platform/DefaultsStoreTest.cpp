/*
 * Checks that DefaultsStore keeps typed settings in a file at a given path. A second instance on
 * that file sees what the first wrote. Typed reads fall back to the caller's default when a key is
 * missing, or when a stored value cannot be read as that type.
 */
#include "DefaultsStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(DefaultsStore, ValuesPersistAcrossInstancesAndFallBackWhenMissing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.conf");
    {
        DefaultsStore store(path);
        EXPECT_FALSE(store.value("speakerName"));
        EXPECT_TRUE(store.boolValue("systemAudioEnabled", true));
        EXPECT_EQ(store.intValue("silenceTimeoutMinutes", 3), 3);
        store.setValue("speakerName", "Ana");
        store.setValue("systemAudioEnabled", false);
        // A negative number is stored and read back unchanged.
        store.setValue("silenceTimeoutMinutes", -2);
        store.setValue("junk", "abc");
    }
    DefaultsStore reopened(path);
    EXPECT_EQ(reopened.stringValue("speakerName"), "Ana");
    EXPECT_FALSE(reopened.boolValue("systemAudioEnabled", true));
    EXPECT_EQ(reopened.intValue("silenceTimeoutMinutes", 3), -2);
    EXPECT_EQ(reopened.intValue("junk", 7), 7) << "a value that is not a number reads as default";
    reopened.remove("speakerName");
    EXPECT_FALSE(reopened.value("speakerName"));
}

} // namespace
