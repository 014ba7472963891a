#include "SecretServiceKeychain.h"
#include "RealComponents.h"
#include "SystemClock.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString service = QStringLiteral("app.tallowmere.tests");

TEST(SecretServiceKeychain, WritesReadsReplacesAndRemovesItems) {
    REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
    SecretServiceKeychain keychain(service, SystemClock::shared());

    const auto missing = keychain.read("openai_api_key");
    EXPECT_FALSE(missing.data);
    EXPECT_TRUE(missing.errorMessage.isEmpty()) << missing.errorMessage.toStdString();

    ASSERT_TRUE(keychain.write("openai_api_key", "sk-first").succeeded);
    ASSERT_TRUE(keychain.write("openai_api_key", "sk-second \xc3\xa9").succeeded);
    ASSERT_TRUE(keychain.write("assemblyai_api_key", "aai").succeeded);
    EXPECT_EQ(keychain.read("openai_api_key").data, QByteArray("sk-second \xc3\xa9"));
    EXPECT_EQ(keychain.read("assemblyai_api_key").data, QByteArray("aai"));

    EXPECT_TRUE(keychain.remove("openai_api_key").succeeded);
    EXPECT_FALSE(keychain.read("openai_api_key").data);
    EXPECT_TRUE(keychain.remove("openai_api_key").succeeded) << "removing nothing is fine";
    EXPECT_EQ(keychain.read("assemblyai_api_key").data, QByteArray("aai"));
}

// libsecret keeps its bus connection for the process, so the failure runs in a
// child process of this test binary that starts with no usable session bus.
TEST(SecretServiceKeychain, MissingServiceFailsPromptly) {
    if (qEnvironmentVariableIsSet("TALLOWMERE_KEYCHAIN_CHILD")) {
        SecretServiceKeychain keychain(service, SystemClock::shared(), 3s);
        const auto read = keychain.read("openai_api_key");
        const auto write = keychain.write("openai_api_key", "sk-x");
        EXPECT_FALSE(read.data);
        EXPECT_FALSE(read.errorMessage.isEmpty());
        EXPECT_FALSE(write.succeeded);
        EXPECT_FALSE(write.errorMessage.isEmpty());
        EXPECT_FALSE(write.errorMessage.contains("sk-x"));
        // Refused by the bus at once, not ended by the time-out.
        EXPECT_NE(read.errorMessage, "The secret service did not answer in time");
        EXPECT_NE(write.errorMessage, "The secret service did not answer in time");
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TALLOWMERE_KEYCHAIN_CHILD", "1");
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    environment.remove("DISPLAY");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SecretServiceKeychain.MissingServiceFailsPromptly"});
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

} // namespace
