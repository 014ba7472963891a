/*
 * Tests SecretServiceKeychain against a real Secret Service on the D-Bus session bus, skipping
 * when no usable bus is found. Items are written and read through the keychain and cross-checked
 * with the secret-tool command. QtKeychain itself writes items in the older base64 form. Most
 * tests use the application's service name so secret-tool lookups with server and user attributes
 * find the same items, and they remove what they write. The last test reruns itself in a child
 * process with an unreachable bus to check that errors come back promptly.
 */
#include "SecretServiceKeychain.h"
#include "ChildProcess.h"
#include "RealComponents.h"
#include "SystemClock.h"

#include <QEventLoop>
#include <QProcess>
#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString service = QStringLiteral("app.tallowmere.tests");
// The service name the README's commands use.
const QString appService = QStringLiteral("app.tallowmere.Tallowmere");

// Runs `secret-tool` with `arguments`, `input` on its standard input; its output.
QString secretTool(const QStringList &arguments, const QByteArray &input = {}) {
    // The written bytes reach secret-tool's standard input, which store reads as the secret.
    // Closing the channel ends that input. The tool then gets up to 10 s to exit before its output
    // is read.
    QProcess tool;
    tool.start("secret-tool", arguments);
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QString lookupWithSecretTool(const QString &account, const QStringList &extra = {}) {
    // Matches items whose server attribute is appService and whose user attribute is the account.
    // Extra attribute pairs narrow the match further.
    return secretTool(QStringList{"lookup", "server", appService, "user", account} + extra);
}

// An item as earlier versions stored it: QtKeychain's binary data, base64-encoded.
void writeBase64Item(const QString &account, const QByteArray &key) {
    QKeychain::WritePasswordJob job(appService);
    // Auto-delete is off because the job is a local object. The insecure fallback is off so the
    // item can only go to the secret service.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(account);
    job.setBinaryData(key);
    // The job runs asynchronously, so a local event loop spins until its finished signal.
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    ASSERT_EQ(job.error(), QKeychain::NoError) << job.errorString().toStdString();
}

TEST(SecretServiceKeychain, WritesReadsReplacesAndRemovesItems) {
    REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
    SecretServiceKeychain keychain(service, SystemClock::shared());

    const auto missing = keychain.read("openai_api_key");
    EXPECT_FALSE(missing.data);
    // A missing item reads as no data with an empty error message, so absence is not reported as a
    // failure.
    EXPECT_TRUE(missing.errorMessage.isEmpty()) << missing.errorMessage.toStdString();

    // A second write to the same account replaces the first, and non-ASCII UTF-8 bytes must
    // survive the round trip.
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

TEST(SecretServiceKeychain, ReadsKeysStoredAsTheReadmeShows) {
    REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
    SecretServiceKeychain keychain(appService, SystemClock::shared());
    // Items stored by secret-tool with server and user attributes must be readable by the
    // keychain. Its later write and remove must act on those same items.
    secretTool(
        {"store", "--label=Tallowmere OpenAI key", "server", appService, "user", "openai_api_key"},
        "sk-from-shell");
    secretTool({"store", "--label=Tallowmere AssemblyAI key", "server", appService, "user",
                "assemblyai_api_key"},
               "aai-from-shell");
    EXPECT_EQ(keychain.read("openai_api_key").data, QByteArray("sk-from-shell"));
    EXPECT_EQ(keychain.read("assemblyai_api_key").data, QByteArray("aai-from-shell"));

    ASSERT_TRUE(keychain.write("openai_api_key", "sk-from-app").succeeded);
    EXPECT_EQ(keychain.read("openai_api_key").data, QByteArray("sk-from-app"));

    ASSERT_TRUE(keychain.remove("assemblyai_api_key").succeeded);
    EXPECT_FALSE(keychain.read("assemblyai_api_key").data) << "the shell's item is gone too";
    EXPECT_EQ(lookupWithSecretTool("assemblyai_api_key"), "");
    ASSERT_TRUE(keychain.remove("openai_api_key").succeeded);
    EXPECT_FALSE(keychain.read("openai_api_key").data);
}

TEST(SecretServiceKeychain, StoresKeysAsTextThatSecretToolPrints) {
    REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
    SecretServiceKeychain keychain(appService, SystemClock::shared());
    ASSERT_TRUE(keychain.write("openai_api_key", "sk-plain \xc3\xa9").succeeded);
    // The value must be stored as text, so secret-tool prints the exact UTF-8 string.
    EXPECT_EQ(lookupWithSecretTool("openai_api_key"), QString::fromUtf8("sk-plain \xc3\xa9"));
    ASSERT_TRUE(keychain.remove("openai_api_key").succeeded);
}

TEST(SecretServiceKeychain, ReadsAndReplacesBase64ItemsOfEarlierVersions) {
    REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
    SecretServiceKeychain keychain(appService, SystemClock::shared());
    writeBase64Item("assemblyai_api_key", "aai-old");
    EXPECT_EQ(keychain.read("assemblyai_api_key").data, QByteArray("aai-old"));

    ASSERT_TRUE(keychain.write("assemblyai_api_key", "aai-new").succeeded);
    EXPECT_EQ(keychain.read("assemblyai_api_key").data, QByteArray("aai-new"));
    // Looking up with type=base64 finds nothing after the rewrite, so the write removed the older
    // binary item rather than adding beside it.
    EXPECT_EQ(lookupWithSecretTool("assemblyai_api_key", {"type", "base64"}), "")
        << "the old item must not shadow the new key";
    EXPECT_EQ(lookupWithSecretTool("assemblyai_api_key"), "aai-new");
    ASSERT_TRUE(keychain.remove("assemblyai_api_key").succeeded);
}

// libsecret keeps its bus connection for the process, so the failure runs in a
// child process of this test binary that starts with no usable session bus.
TEST(SecretServiceKeychain, MissingServiceFailsPromptly) {
    if (qEnvironmentVariableIsSet("TALLOWMERE_KEYCHAIN_CHILD")) {
        // The third argument is a 3 s time-out. The checks require an error message on both calls
        // and that the secret is not echoed in the write's message.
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
    // Reruns only this test with the session bus address pointing at a path that does not exist
    // and DISPLAY removed, within 20 s.
    const ChildProcess::Outcome child = ChildProcess::run(
        {.testFilter = ChildProcess::currentTest(),
         .environment = {{"TALLOWMERE_KEYCHAIN_CHILD", "1"},
                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
         .unsetEnvironment = {"DISPLAY"}},
        20s);
    EXPECT_TRUE(child.succeeded()) << child.output.toStdString();
}

} // namespace
