// The built application as a process, on a real desktop: a private session bus with
// its keyring, a private sound server, an X server with a tray, and a local server in
// place of both services.

#include "DailyNoteManager.h"
#include "DesktopSupport.h"
#include "KeychainManager.h"
#include "LocalHttpServer.h"
#include "RealComponents.h"
#include "WorkflowTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace WorkflowTest;

namespace {

constexpr int pcmBytesPerSecond = 16000 * 2; // s16le mono at 16 kHz
constexpr int wavHeaderBytes = 44;

const QString noteTitle = QStringLiteral("Launch review");
const QString noteSummary = QStringLiteral("We ship the launch on Friday.");

// The application's output, kept for the failure messages.
QString artifactLog() {
    return DesktopSupport::artifact(QStringLiteral("end-to-end-app.log"));
}

std::string appOutput() {
    QFile file(artifactLog());
    if (!file.open(QIODevice::ReadOnly))
        return "(no output)";
    return "application output:\n" + file.readAll().right(6000).toStdString();
}

// `tallowmere` as the user starts it, with the services at the local server. Ended by
// SIGTERM, as a desktop session ends it, and killed should that not end it.
class TallowmereProcess {
  public:
    explicit TallowmereProcess(const QString &serviceUrl) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TALLOWMERE_ASSEMBLYAI_BASE_URL"), serviceUrl);
        environment.insert(QStringLiteral("TALLOWMERE_OPENAI_BASE_URL"), serviceUrl);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(artifactLog());
        m_process.start(QStringLiteral(TALLOWMERE_BINARY), {});
    }
    ~TallowmereProcess() {
        if (m_process.state() != QProcess::NotRunning)
            m_process.kill();
        m_process.waitForFinished(10000);
    }

    bool started() { return m_process.waitForStarted(10000); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // True when it ended within the bound with success (a sanitizer report is a failure).
    bool terminate() {
        m_process.terminate();
        return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }

  private:
    QProcess m_process;
};

bool run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool windowIsShown(const QString &titlePattern) {
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                titlePattern});
}

void pressHotkey() {
    DesktopSupport::xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
}

// Spoken words as the pipe source takes them.
QByteArray speechPcm(const QTemporaryDir &dir, const QString &text) {
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    const QString raw = dir.filePath(QStringLiteral("speech.raw"));
    if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, text}) ||
        !run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
              QStringLiteral("-y"), QStringLiteral("-i"), wav, QStringLiteral("-f"),
              QStringLiteral("s16le"), QStringLiteral("-ar"), QStringLiteral("16000"),
              QStringLiteral("-ac"), QStringLiteral("1"), raw}))
        return {};
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The wrapper's feeder plays these bytes into the microphone instead of silence.
bool speakIntoMicrophone(const QByteArray &pcm) {
    QFile input(qEnvironmentVariable("TALLOWMERE_MIC_INPUT"));
    return input.open(QIODevice::WriteOnly) && input.write(pcm) == pcm.size() && input.flush();
}

// The loudest stretch of an uploaded recording, as decoded by ffmpeg.
double peakRms(const QTemporaryDir &dir, const QByteArray &upload) {
    const QString compressed = dir.filePath(QStringLiteral("upload.m4a"));
    const QString raw = dir.filePath(QStringLiteral("upload.raw"));
    QFile out(compressed);
    if (!out.open(QIODevice::WriteOnly) || out.write(upload) != upload.size())
        return 0;
    out.close();
    if (!run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
              QStringLiteral("-y"), QStringLiteral("-i"), compressed, QStringLiteral("-f"),
              QStringLiteral("s16le"), QStringLiteral("-ac"), QStringLiteral("1"), raw}))
        return 0;
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    const auto *samples = reinterpret_cast<const qint16 *>(bytes.constData());
    const qsizetype count = bytes.size() / 2;
    const qsizetype window = 1600; // 100 ms at 16 kHz
    double loudest = 0;
    for (qsizetype start = 0; start + window <= count; start += window) {
        double sum = 0;
        for (qsizetype i = start; i < start + window; ++i)
            sum += double(samples[i]) * samples[i];
        loudest = std::max(loudest, std::sqrt(sum / window));
    }
    return loudest;
}

// A recording waits in the private cache folder while it runs.
QStringList recordingsInProgress() {
    const QDir folder(qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/tallowmere/tmp"));
    QStringList found;
    for (const QString &name : folder.entryList({QStringLiteral("tallowmere_*.wav")}, QDir::Files))
        found << folder.filePath(name);
    return found;
}

// Seconds of audio written so far, by the channel count in the file's header.
double recordedSeconds(const QString &wav) {
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray header = file.read(wavHeaderBytes);
    if (header.size() < wavHeaderBytes)
        return 0;
    const int channels = std::max<int>(1, qFromLittleEndian<quint16>(header.constData() + 22));
    return double(file.size() - wavHeaderBytes) / (pcmBytesPerSecond * channels);
}

QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// A fresh user, keys already in the keyring: the hotkey records from launch, with the
// onboarding window in front and no click on the tray icon.
TEST(EndToEnd, HotkeyRecordsANoteFromLaunchWithoutOpeningTheMenu) {
    REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
    REQUIRE_REAL_COMPONENT(RealComponents::pulseAudioProblem());
    REQUIRE_REAL_COMPONENT(RealComponents::displayProblem());
    ASSERT_TRUE(DesktopSupport::waitForTrayHost());

    QTemporaryDir work;
    const QByteArray speech =
        speechPcm(work, QStringLiteral("Welcome to the launch review. We ship the launch on "
                                       "Friday, and Ana writes the release notes this week."));
    const double speechSeconds = double(speech.size()) / pcmBytesPerSecond;
    ASSERT_GT(speechSeconds, 5) << "espeak-ng gave no speech";

    LocalHttpServer server;
    const QList<Utterance> utterances{
        {QStringLiteral("A"), QStringLiteral("We ship the launch on Friday."), 0, 3000},
        {QStringLiteral("B"), QStringLiteral("I will write the release notes."), 3000, 6000}};
    scriptTranscript(server, utterances);
    // Done at the first poll.
    server.script("GET", "/v2/transcript/tr-1", {{200, completedTranscript(utterances)}});
    server.script("POST", "/v1/chat/completions",
                  {chatAnswer("# " + noteTitle + "\n\n## Summary\n" + noteSummary +
                              "\n\n## Action Items\n- Ana: release notes")});

    // Stored as the application stores them, so the test holds no view of the encoding.
    KeychainManager &keychain = KeychainManager::shared();
    using Key = KeychainManager::Key;
    ASSERT_TRUE(keychain.save(QStringLiteral("sk-end-to-end"), Key::openAIAPIKey).succeeded);
    ASSERT_TRUE(keychain.save(QStringLiteral("aai-end-to-end"), Key::assemblyAIAPIKey).succeeded);
    ASSERT_TRUE(keychain.save(QStringLiteral("legacy"), Key::deepgramAPIKey).succeeded);

    const QDateTime launched = QDateTime::currentDateTimeUtc();
    TallowmereProcess app(server.baseUrl());
    ASSERT_TRUE(app.started());
    // Onboarding is the wiring's step after the hotkey: once it shows, the hotkey works.
    // Without it the test goes on, to show what the hotkey then does.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return windowIsShown(QStringLiteral("^Welcome to Tallowmere$")); }, 60000))
        << "a fresh user sees onboarding at launch";

    pressHotkey();
    ASSERT_TRUE(QTest::qWaitFor([] { return !recordingsInProgress().isEmpty(); }, 30000))
        << appOutput();
    const QString recording = recordingsInProgress().first();
    // Speech from here on, then a second of the feeder's silence.
    const double secondsBeforeSpeech = recordedSeconds(recording);
    ASSERT_TRUE(speakIntoMicrophone(speech));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return recordedSeconds(recording) >= secondsBeforeSpeech + speechSeconds + 1; },
        120000))
        << appOutput();
    pressHotkey();

    const QString notes = QDir::homePath() + QStringLiteral("/Documents/Tallowmere");
    const QStringList days{DailyNoteManager::dailyFileName(launched),
                           DailyNoteManager::dailyFileName(QDateTime::currentDateTimeUtc())};
    const auto dayDocument = [&] {
        for (const QString &day : days)
            if (QFile::exists(QDir(notes).filePath(day)))
                return day;
        return QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dayDocument().isEmpty(); }, 180000)) << appOutput();
    ASSERT_TRUE(QTest::qWaitFor([] { return recordingsInProgress().isEmpty(); }, 30000))
        << "the recording is deleted once its note is saved";
    EXPECT_FALSE(windowIsShown(QStringLiteral("^Tallowmere$"))) << "the menu never opened";
    EXPECT_TRUE(app.isRunning());

    const QString day = dayDocument().chopped(3); // without ".md"
    const QString document = readText(QDir(notes).filePath(dayDocument()));
    EXPECT_TRUE(document.startsWith("---\ndate: " + day + "\n---\n\n# ")) << document.toStdString();
    EXPECT_TRUE(document.contains("\n\n## " + noteTitle + "\n*")) << document.toStdString();
    EXPECT_TRUE(document.contains("### Summary\n" + noteSummary +
                                  "\n\n### Action Items\n"
                                  "- Ana: release notes"))
        << document.toStdString();
    EXPECT_FALSE(document.endsWith('\n'));
    const QString index = readText(QDir(notes).filePath(QStringLiteral("index.md")));
    EXPECT_TRUE(
        index.startsWith("# Meeting Notes Index\n\n## " + day + "\n- **" + noteTitle + "** ("))
        << index.toStdString();
    EXPECT_TRUE(index.endsWith("m) — " + noteSummary)) << index.toStdString();
    EXPECT_TRUE(QFile::exists(QDir(notes).filePath(QStringLiteral("CLAUDE.md"))));

    // The speech reached the service, and the keys the user stored went with it.
    const QList<LocalHttpServer::ReceivedRequest> uploads = server.requests("POST", "/v2/upload");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads.first().headers.value("authorization"), "aai-end-to-end");
    EXPECT_GT(peakRms(work, uploads.first().body), 300) << "the upload holds the speech";
    const QList<LocalHttpServer::ReceivedRequest> chats =
        server.requests("POST", "/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1);
    EXPECT_EQ(chats.first().headers.value("authorization"), "Bearer sk-end-to-end");
    EXPECT_EQ(keychain.read(Key::deepgramAPIKey), std::nullopt) << "the legacy entry is gone";

    EXPECT_TRUE(app.terminate()) << appOutput();
}
