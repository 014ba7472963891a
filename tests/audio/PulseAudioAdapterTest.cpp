#include "AudioCaptureError.h"
#include "AudioCaptureManager.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PulseAudioCaptureBackend.h"
#include "PulseConnection.h"
#include "PulseInputDeviceMonitor.h"
#include "RealComponents.h"
#include "VADSampler.h"
#include "WavTestFile.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

using namespace std::chrono_literals;

// The sanitizer cannot see into libpulse, so a late use of one of its freed objects reads
// what was left there and goes unnoticed. Scribbled over, it crashes instead, as it does
// once the memory has been used again.
extern "C" const char *__asan_default_options() {
    return "max_free_fill_size=4096";
}

namespace {

std::vector<qint16> tone(double frequency, double seconds, double amplitude) {
    std::vector<qint16> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<qint16>(amplitude * std::sin(2 * M_PI * frequency * i / 16000.0));
    return samples;
}

// Plays samples as the microphone through the wrapper's feeder.
void playAsMicrophone(const std::vector<qint16> &samples) {
    QFile input(qEnvironmentVariable("TALLOWMERE_MIC_INPUT"));
    ASSERT_TRUE(input.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    input.write(samplesChunk(samples));
}

// The frequency of a channel's longest loud stretch, from swings past +-300. Shorter
// stretches are left out: a tail of an earlier test's sound may still come first, as
// PipeWire keeps what its pipe source was fed while nobody recorded.
double dominantFrequency(const std::vector<qint16> &channel) {
    constexpr std::size_t longestQuiet = 160; // 10 ms between swings ends a stretch
    std::size_t bestSwings = 0, bestFirst = 0, bestLast = 0;
    std::size_t swings = 0, first = 0, last = 0;
    int state = 0;
    for (std::size_t i = 0; i < channel.size(); ++i) {
        const int now = channel[i] > 300 ? 1 : channel[i] < -300 ? -1 : 0;
        if (now == 0)
            continue;
        if (state == 0 || i - last > longestQuiet) {
            swings = 0;
            first = i;
        } else if (now != state) {
            ++swings;
        }
        state = now;
        last = i;
        if (last - first > bestLast - bestFirst)
            std::tie(bestSwings, bestFirst, bestLast) = std::tie(swings, first, last);
    }
    return bestLast > bestFirst ? bestSwings / 2.0 / ((bestLast - bestFirst) / 16000.0) : 0;
}

double loudSeconds(const std::vector<qint16> &channel) {
    return std::count_if(channel.begin(), channel.end(),
                         [](qint16 s) { return std::abs(s) > 300; }) /
           16000.0;
}

// One channel of what a running capture has written so far; its header is brought up to
// date only now and then.
std::vector<qint16> writtenChannel(const QString &path, int channelCount, int channel) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll().mid(44);
    std::vector<qint16> samples;
    for (qsizetype at = channel * 2; at + 1 < bytes.size(); at += channelCount * 2) {
        qint16 sample;
        std::memcpy(&sample, bytes.constData() + at, 2);
        samples.push_back(sample);
    }
    return samples;
}

// Waits until the capture has written that much sound on the channel.
void waitUntilLoud(const QString &path, int channelCount, int channel, double seconds) {
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return loudSeconds(writtenChannel(path, channelCount, channel)) >= seconds; }, 15000))
        << "channel " << channel << " of " << path.toStdString();
}

int pactl(const QStringList &arguments, QString *output = nullptr) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.exitCode();
}

// Stops the wrapper's sound server ("stop", by pid) or starts it again ("start").
void controlServer(const QString &action) {
    ASSERT_EQ(QProcess::execute(qEnvironmentVariable("TALLOWMERE_SOUND_SERVER_CONTROL"), {action}),
              0);
}

// Whether some client records from the named source.
bool isRecordedFrom(const QString &source) {
    QString sources, outputs;
    pactl({"list", "short", "sources"}, &sources);
    pactl({"list", "short", "source-outputs"}, &outputs);
    QString index;
    for (const QString &line : sources.split('\n'))
        if (line.section('\t', 1, 1) == source)
            index = line.section('\t', 0, 0);
    for (const QString &line : outputs.split('\n'))
        if (!index.isEmpty() && line.section('\t', 1, 1) == index)
            return true;
    return false;
}

class PulseAudioAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override { REQUIRE_REAL_COMPONENT(RealComponents::pulseAudioProblem()); }

    QString writeTone(const QString &name, double frequency) {
        const QString path = folder.filePath(name);
        AudioFileWriter writer(path, 16000, 1);
        writer.open();
        writer.write(samplesChunk(tone(frequency, 1.5, 12000)));
        return path;
    }

    // Plays the files at once, each on its sink, and waits until all have been played.
    void play(const std::vector<std::pair<QString, QString>> &sinksAndFiles) {
        std::vector<std::unique_ptr<QProcess>> players;
        for (const auto &[sink, file] : sinksAndFiles) {
            players.push_back(std::make_unique<QProcess>());
            players.back()->start(QStringLiteral("paplay"), {"--device=" + sink, file});
        }
        for (const auto &player : players) {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return player->state() == QProcess::NotRunning; }, 10000));
            EXPECT_EQ(player->exitCode(), 0) << player->readAllStandardError().toStdString();
        }
    }

    void startDualCapture(AudioCaptureManager &manager, const QString &path) {
        std::optional<int> channels;
        manager.startCapture(true, true, path, [&](int n) { channels = n; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return channels.has_value(); }, 5000));
        ASSERT_EQ(*channels, 2);
    }

    QTemporaryDir folder;
    PulseAudioCaptureBackend backend;
    LogCapture log;
};

TEST_F(PulseAudioAdapterTest, DualCaptureHasTheMicrophoneLeftAndPlayedSoundRight) {
    const QString played = writeTone("played.wav", 1000);
    AudioCaptureManager manager(backend);
    startDualCapture(manager, folder.filePath("dual.wav"));

    playAsMicrophone(tone(440, 1.5, 8000));
    play({{"speakers", played}});
    waitUntilLoud(folder.filePath("dual.wav"), 2, 0, 1.3);
    waitUntilLoud(folder.filePath("dual.wav"), 2, 1, 1.1);
    manager.stopCapture();

    const auto wav = WavTestFile::read(folder.filePath("dual.wav"));
    ASSERT_EQ(wav.channels, 2);
    const auto left = wav.channel(0), right = wav.channel(1);
    EXPECT_GT(loudSeconds(left), 1.0);
    EXPECT_GT(loudSeconds(right), 1.0);
    EXPECT_NEAR(dominantFrequency(left), 440, 60);
    EXPECT_NEAR(dominantFrequency(right), 1000, 120);
}

// A second output, "headset", that connects for the test.
class PulseOutputChangeTest : public PulseAudioAdapterTest {
  protected:
    void SetUp() override {
        PulseAudioAdapterTest::SetUp();
        ASSERT_EQ(pactl({"load-module", "module-null-sink", "sink_name=headset"}, &headsetModule),
                  0);
    }
    void TearDown() override {
        pactl({"set-default-sink", "speakers"});
        if (!headsetModule.isEmpty())
            pactl({"unload-module", headsetModule});
    }
    void removeHeadset() {
        ASSERT_EQ(pactl({"unload-module", headsetModule}), 0);
        headsetModule.clear();
    }

    // Once the capture records from `monitor`, plays a tone of its own on each sink and
    // checks that the second channel carries the one played on `sink`.
    void expectSystemAudioFrom(AudioCaptureManager &manager, const QString &monitor,
                               const QString &sink, const QStringList &otherSinks = {}) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return isRecordedFrom(monitor); }, 10000));
        std::vector<std::pair<QString, QString>> playing{{sink, writeTone("heard.wav", 1500)}};
        for (const QString &other : otherSinks)
            playing.emplace_back(other, writeTone(other + ".wav", 700));
        play(playing);
        waitUntilLoud(folder.filePath("capture.wav"), 2, 1, 1.1);
        EXPECT_TRUE(manager.isCapturing());
        manager.stopCapture();

        const auto right = WavTestFile::read(folder.filePath("capture.wav")).channel(1);
        EXPECT_GT(loudSeconds(right), 1.0);
        EXPECT_NEAR(dominantFrequency(right), 1500, 150);
    }

    QString headsetModule;
};

TEST_F(PulseOutputChangeTest, SystemAudioFollowsTheDefaultOutputWhenItChanges) {
    AudioCaptureManager manager(backend);
    startDualCapture(manager, folder.filePath("capture.wav"));
    ASSERT_TRUE(QTest::qWaitFor([] { return isRecordedFrom("speakers.monitor"); }, 5000));

    ASSERT_EQ(pactl({"set-default-sink", "headset"}), 0);
    expectSystemAudioFrom(manager, "headset.monitor", "headset", {"speakers"});
}

// Makes each of the sinks the default output in turn, on a thread of its own and as fast as
// the server answers, until it goes.
class DefaultOutputFlipper final {
  public:
    explicit DefaultOutputFlipper(std::vector<std::string> sinks)
        : m_sinks(std::move(sinks))
        , m_connection(PulseConnection::connect("Default output flipper"))
        , m_thread([this] { run(); }) {}
    ~DefaultOutputFlipper() {
        m_isStopping = true;
        m_thread.join();
    }
    DefaultOutputFlipper(const DefaultOutputFlipper &) = delete;
    DefaultOutputFlipper &operator=(const DefaultOutputFlipper &) = delete;

    int flipCount() const { return m_flipCount; }

  private:
    struct Reply {
        const PulseConnection *connection;
        bool isDone = false;
    };

    void run() {
        const PulseConnection::Lock lock(*m_connection);
        for (std::size_t next = 0; !m_isStopping; next = (next + 1) % m_sinks.size()) {
            Reply reply{m_connection.get()};
            const auto onDone = [](pa_context *, int, void *userdata) {
                auto *r = static_cast<Reply *>(userdata);
                r->isDone = true;
                r->connection->signal();
            };
            PulseOperation operation(pa_context_set_default_sink(
                m_connection->context(), m_sinks[next].c_str(), onDone, &reply));
            if (!m_connection->waitUntil([&reply] { return reply.isDone; })) {
                operation.cancel();
                return;
            }
            ++m_flipCount;
        }
    }

    const std::vector<std::string> m_sinks;
    const std::shared_ptr<PulseConnection> m_connection;
    std::atomic<bool> m_isStopping = false;
    std::atomic<int> m_flipCount = 0;
    std::thread m_thread;
};

// Answers to the look-ups that follow the default output keep coming while a capture stops:
// the flips begin once the capture runs and go on through its stop. The stop waits for two
// round trips between letting go of the stream and of the connection, so that the answers
// to look-ups under way come there, and then the answers to the look-ups they start.
TEST_F(PulseOutputChangeTest, SystemAudioStopsWhileTheDefaultOutputKeepsChanging) {
    backend.setStopHook([](const PulseConnection &connection) {
        const PulseConnection::Lock lock(connection);
        connection.serverInfo();
        connection.serverInfo();
    });
    for (int round = 0; round < 40; ++round) {
        auto recording = backend.startRecording(AudioSourceKind::DefaultOutputMonitor,
                                                {16000, 1, AudioSampleType::Float32}, {});
        const DefaultOutputFlipper flipper({"speakers", "headset"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return flipper.flipCount() >= 2; }, 5000));
        recording.reset();
    }
}

TEST_F(PulseOutputChangeTest, SystemAudioGoesOnWhenTheDefaultOutputIsRemoved) {
    ASSERT_EQ(pactl({"set-default-sink", "headset"}), 0);
    AudioCaptureManager manager(backend);
    startDualCapture(manager, folder.filePath("capture.wav"));
    ASSERT_TRUE(QTest::qWaitFor([] { return isRecordedFrom("headset.monitor"); }, 5000));

    removeHeadset(); // the server picks the other output
    expectSystemAudioFrom(manager, "speakers.monitor", "speakers");
}

TEST_F(PulseAudioAdapterTest, MicrophoneOnlyCaptureWritesMono) {
    AudioCaptureManager manager(backend);
    std::optional<int> channels;
    const ChunkStream level = manager.prepareAudioStream();
    manager.startCapture(false, false, folder.filePath("mic.wav"), [&](int n) { channels = n; });
    EXPECT_EQ(channels, 1);
    playAsMicrophone(tone(440, 0.6, 8000));
    waitUntilLoud(folder.filePath("mic.wav"), 1, 0, 0.5);
    manager.stopCapture();

    const auto wav = WavTestFile::read(folder.filePath("mic.wav"));
    ASSERT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate, 16000u);
    EXPECT_GT(loudSeconds(wav.samples), 0.4);
    EXPECT_NEAR(dominantFrequency(wav.samples), 440, 60);
    EXPECT_GT(level.bufferedChunkCount(), 0u);
}

TEST_F(PulseAudioAdapterTest, WithoutServerTheStartSaysNoMicrophone) {
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(folder.filePath("nothing-here")));
    PulseAudioCaptureBackend absent;
    AudioCaptureManager manager(absent);
    try {
        manager.startCapture(true, true, folder.filePath("none.wav"), nullptr);
        ADD_FAILURE() << "started without a server";
    } catch (const AudioCaptureError &error) {
        EXPECT_EQ(error.errorCase(), AudioCaptureError::Case::noInputDevice);
    }
    ManualClock clock;
    EXPECT_FALSE(PulseInputDeviceMonitor(clock).defaultInputDevice());
    qputenv("PULSE_SERVER", server);
}

TEST_F(PulseAudioAdapterTest, ARemovedSourceEndsTheCaptureAndKeepsTheFile) {
    QString module;
    ASSERT_EQ(
        pactl({"load-module", "module-pipe-source", "source_name=spare",
               "file=" + folder.filePath("spare.fifo"), "format=s16le", "rate=16000", "channels=1"},
              &module),
        0);
    ASSERT_EQ(pactl({"set-default-source", "spare"}), 0);
    AudioCaptureManager manager(backend);
    QSignalSpy ended(&manager, &AudioCaptureManager::captureEndedByItself);
    manager.startCapture(false, false, folder.filePath("spare.wav"), nullptr);
    ASSERT_EQ(pactl({"unload-module", module}), 0);
    pactl({"set-default-source", "mic"});

    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, 5000));
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_TRUE(WavTestFile::read(folder.filePath("spare.wav")).isValid);
    EXPECT_TRUE(log.anyContains("Capture ended unexpectedly"));
}

class PulseVoiceActivityTest : public PulseAudioAdapterTest {
  protected:
    void startSampler() {
        sampler.setOnVoiceDetected([this] { ++reports; });
        sampler.start();
    }
    void startRecorder() {
        recorder.start(QStringLiteral("parecord"),
                       {"--raw", "--device=mic", folder.filePath("other-client.raw")});
        ASSERT_TRUE(recorder.waitForStarted(5000));
    }
    void TearDown() override {
        recorder.kill();
        recorder.waitForFinished(5000);
    }

    ManualClock clock;
    PulseInputDeviceMonitor monitor{clock};
    VADSampler sampler{monitor, clock};
    int reports = 0;
    QProcess recorder;
};

TEST_F(PulseVoiceActivityTest, ReportsThreeSecondsAfterAnotherClientStartsRecording) {
    startSampler();
    ASSERT_NE(sampler.currentInputDeviceID(), 0u);
    ASSERT_FALSE(sampler.hasPendingActivation());

    startRecorder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sampler.hasPendingActivation(); }, 5000));
    clock.advance(2900ms);
    EXPECT_EQ(reports, 0);
    clock.advance(100ms);
    EXPECT_EQ(reports, 1);
}

TEST_F(PulseVoiceActivityTest, ReportsNothingWhenTheOtherClientStopsSooner) {
    startSampler();
    startRecorder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sampler.hasPendingActivation(); }, 5000));
    clock.advance(1s);
    recorder.terminate();
    recorder.waitForFinished(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sampler.hasPendingActivation(); }, 5000));
    clock.advance(5s);
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(sampler.isRunning());
}

// The sound server goes away and comes back. The monitor's timed reconnects run on a worker
// thread and schedule the next one only once they have failed, so the clock is moved on to
// each attempt in turn.
class PulseServerOutageTest : public PulseVoiceActivityTest {
  protected:
    void TearDown() override {
        if (pactl({"info"}) != 0)
            controlServer("start");
        PulseVoiceActivityTest::TearDown();
    }

    void stopServerWhileSampling() {
        startSampler();
        ASSERT_NE(sampler.currentInputDeviceID(), 0u);
        controlServer("stop");
        ASSERT_TRUE(QTest::qWaitFor([&] { return sampler.currentInputDeviceID() == 0; }, 10000));
    }

    // The time until the next attempt once the last one has failed; absent when none comes.
    std::optional<std::chrono::milliseconds> nextAttempt() {
        if (!QTest::qWaitFor([&] { return clock.untilNextTimer().has_value(); }, 10000))
            return std::nullopt;
        return clock.untilNextTimer();
    }

    void advanceToNextAttempt() {
        const auto next = nextAttempt();
        ASSERT_TRUE(next) << "no reconnect is due";
        clock.advance(*next);
    }

    // Lets each attempt that falls within the outage run and fail.
    void letAttemptsFail(std::chrono::milliseconds outage) {
        for (auto next = nextAttempt(); next && *next <= outage; next = nextAttempt()) {
            outage -= *next;
            clock.advance(*next);
        }
    }

    void expectTheNextMicrophoneUseAfterRestart() {
        controlServer("start");
        ASSERT_NO_FATAL_FAILURE(advanceToNextAttempt());
        ASSERT_TRUE(QTest::qWaitFor([&] { return sampler.currentInputDeviceID() != 0; }, 10000));

        startRecorder();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sampler.hasPendingActivation(); }, 5000));
        clock.advance(VADSampler::activationDelay);
        EXPECT_EQ(reports, 1);
    }
};

// A listening socket in the sound server's place that takes connections and never answers.
class SilentServer final {
  public:
    SilentServer()
        : m_path(serverSocketPath()) {
        ::unlink(m_path.constData()); // a killed server leaves its socket behind
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.constData(), sizeof address.sun_path - 1);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_isListening =
            m_socket >= 0 &&
            ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(m_socket, 8) == 0;
    }
    ~SilentServer() {
        for (const int client : m_clients)
            ::close(client);
        if (m_socket >= 0)
            ::close(m_socket);
        ::unlink(m_path.constData());
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    bool isListening() const { return m_isListening; }

    // Whether a client has come and gone again, as an attempt that gave up does.
    bool hasClientLeft() {
        for (int client; (client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            m_clients.push_back(client);
        return std::any_of(m_clients.begin(), m_clients.end(), [](int client) {
            char buffer[4096];
            ssize_t read;
            while ((read = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            }
            return read == 0;
        });
    }

  private:
    // The wrapper's server address is "unix:" and the socket's path.
    static QByteArray serverSocketPath() {
        const QString address = qEnvironmentVariable("PULSE_SERVER");
        return QFile::encodeName(address.mid(address.indexOf(':') + 1));
    }

    QByteArray m_path;
    int m_socket = -1;
    bool m_isListening = false;
    std::vector<int> m_clients;
};

TEST_F(PulseServerOutageTest, AServerThatNeverAnswersDoesNotHoldTheGuiThread) {
    ASSERT_NO_FATAL_FAILURE(stopServerWhileSampling());
    {
        SilentServer silent;
        ASSERT_TRUE(silent.isListening());
        QObject guiThread;
        std::optional<bool> hadGivenUp;
        bool answeredWithoutConnecting = false;
        QMetaObject::invokeMethod(
            &guiThread,
            [&] {
                hadGivenUp = silent.hasClientLeft();
                answeredWithoutConnecting =
                    monitor.defaultInputDevice() == 0 && !silent.hasClientLeft();
            },
            Qt::QueuedConnection);
        ASSERT_NO_FATAL_FAILURE(advanceToNextAttempt());

        ASSERT_TRUE(QTest::qWaitFor([&] { return hadGivenUp.has_value(); }, 10000));
        EXPECT_FALSE(*hadGivenUp) << "the GUI thread turned only once the attempt had given up";
        EXPECT_TRUE(answeredWithoutConnecting);
        ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasClientLeft(); }, 10000));
    }
    expectTheNextMicrophoneUseAfterRestart();
}

TEST_F(PulseServerOutageTest, AMonitorGoesWithoutWaitingForItsAttempt) {
    controlServer("stop");
    auto own = std::make_unique<PulseInputDeviceMonitor>(clock);
    auto listener = own->listenForDefaultDeviceChanges([] {});
    SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    ASSERT_NO_FATAL_FAILURE(advanceToNextAttempt());

    listener.reset();
    own.reset();
    EXPECT_FALSE(silent.hasClientLeft()) << "the monitor waited for its attempt";
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasClientLeft(); }, 10000));
    // The attempt's end finds the monitor gone; nothing of it may run now.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::processEvents();
}

// How long the server stays away before it is started again.
class PulseServerRestartTest : public PulseServerOutageTest,
                               public ::testing::WithParamInterface<std::chrono::seconds> {};

TEST_P(PulseServerRestartTest, HearsTheNextMicrophoneUseAfterTheServerRestarts) {
    ASSERT_NO_FATAL_FAILURE(stopServerWhileSampling());
    letAttemptsFail(GetParam());
    expectTheNextMicrophoneUseAfterRestart();
}

INSTANTIATE_TEST_SUITE_P(Outages, PulseServerRestartTest,
                         ::testing::Values(std::chrono::seconds(0), std::chrono::seconds(600)));

} // namespace
