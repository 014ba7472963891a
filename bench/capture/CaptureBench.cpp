// Real dual capture against the sound server, beside two parecord processes recording
// the same sources. Run inside tests/support/with-pulseaudio or tests/support/with-pipewire.
// TALLOWMERE_BENCH_SECONDS shortens the capture (default 60).
#include "AudioCaptureManager.h"
#include "PulseAudioCaptureBackend.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// User and system CPU of this whole process, covering every thread the capture runs.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime and stime, in clock ticks, are the 12th and 13th fields after the closing parenthesis.
// Counting from there keeps spaces in the command name from shifting them. An unreadable file or a
// missing field counts as zero.
double childCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

// The second field of statm is the resident set in pages, which is turned into megabytes here.
double residentMegabytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    statm.open(QIODevice::ReadOnly);
    return statm.readAll().split(' ').value(1).toDouble() * sysconf(_SC_PAGESIZE) / 1e6;
}

// Runs the event loop for a while; it sleeps until something is due, as the application's
// loop does.
void runEventLoop(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

int captureSeconds() {
    // An unset, zero or non-numeric variable gives 60, through the GNU ?: extension.
    return qEnvironmentVariableIntValue("TALLOWMERE_BENCH_SECONDS") ?: 60;
}

// Processes are parented to the application, so one never stopped is still deleted on exit. A
// program that fails to start is returned anyway; its processId is then 0, which childCpuSeconds
// reads as zero.
QProcess *startProcess(const QString &program, const QStringList &arguments) {
    auto *process = new QProcess(qApp);
    process->start(program, arguments);
    process->waitForStarted(5000);
    return process;
}

// terminate asks the process to end. It is deleted whether or not it finished within five seconds.
void stopProcess(QProcess *process) {
    process->terminate();
    process->waitForFinished(5000);
    delete process;
}

// Two parecord processes recording what the capture records: the microphone, and the
// default output's monitor as float.
class RecorderPair final {
  public:
    // Both recorders run at 16 kHz mono, and any extra options follow the output path on the
    // command line.
    RecorderPair(const QTemporaryDir &folder, const QString &name, const QStringList &options)
        : m_microphone(startProcess("parecord", QStringList{"--raw", "--device=mic", "--rate=16000",
                                                            "--channels=1",
                                                            folder.filePath(name + "-mic.raw")} +
                                                    options))
        , m_system(startProcess("parecord",
                                QStringList{"--raw", "--device=speakers.monitor", "--rate=16000",
                                            "--channels=1", "--format=float32le",
                                            folder.filePath(name + "-system.raw")} +
                                    options)) {}
    ~RecorderPair() {
        stopProcess(m_microphone);
        stopProcess(m_system);
    }
    RecorderPair(const RecorderPair &) = delete;
    RecorderPair &operator=(const RecorderPair &) = delete;

    // This must be read before the destructor deletes the processes. While they run, it gives
    // their CPU so far.
    double cpuSeconds() const {
        return childCpuSeconds(m_microphone->processId()) + childCpuSeconds(m_system->processId());
    }

  private:
    QProcess *m_microphone;
    QProcess *m_system;
};

// One iteration records for captureSeconds. Memory is sampled after the first 5 s, so start-up
// allocations stay out of the growth figure.
void DualCaptureBesideTwoParecords(benchmark::State &state) {
    QTemporaryDir folder;
    // Something plays all the time, so the monitor delivers audio.
    QProcess *player =
        startProcess("pacat", {"--playback", "--raw", "--device=speakers", "--format=s16le",
                               "--rate=16000", "--channels=1", "/dev/urandom"});
    for (auto _ : state) {
        PulseAudioCaptureBackend backend;
        AudioCaptureManager manager(backend);
        std::optional<int> channels;
        // The start time is taken before startCapture, so setting up the streams counts toward our
        // CPU.
        const double cpuAtStart = processCpuSeconds();
        manager.startCapture(true, true, folder.filePath("bench.wav"),
                             [&](int n) { channels = n; });
        // The plain pair is the anchor; the second pair asks for our 50-ms fragments, so it
        // is woken as often as our streams are.
        const RecorderPair plain(folder, "plain", {});
        const RecorderPair sameFragments(folder, "50ms", {"--latency-msec=50"});
        runEventLoop(std::chrono::seconds(5));
        const double rssAtFive = residentMegabytes();
        runEventLoop(std::chrono::seconds(captureSeconds() - 5));
        const double rssAtEnd = residentMegabytes();
        // The parecord CPU is read while the processes still run; the pairs are destroyed only at
        // the end of the iteration.
        const double parecordCpu = plain.cpuSeconds();
        const double sameFragmentsCpu = sameFragments.cpuSeconds();
        manager.stopCapture();
        // This span also includes stopCapture and the event loop's own work in this process.
        const double ourCpu = processCpuSeconds() - cpuAtStart;

        state.counters["channels"] = channels.value_or(0);
        state.counters["capture_cpu_s"] = ourCpu;
        state.counters["parecord_pair_cpu_s"] = parecordCpu;
        // A ratio of 1 means our capture cost as much CPU as the two parecords together. Zero is
        // written when they used none.
        state.counters["cpu_ratio"] = parecordCpu > 0 ? ourCpu / parecordCpu : 0;
        state.counters["parecord_pair_50ms_cpu_s"] = sameFragmentsCpu;
        state.counters["cpu_ratio_50ms"] = sameFragmentsCpu > 0 ? ourCpu / sameFragmentsCpu : 0;
        state.counters["rss_growth_MB_5s_to_end"] = rssAtEnd - rssAtFive;
        state.SetLabel(qEnvironmentVariable("TALLOWMERE_SOUND_SERVER", "?").toStdString());
    }
    stopProcess(player);
}
BENCHMARK(DualCaptureBesideTwoParecords)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A capture killed with SIGKILL after 10 s leaves a WAV that ffprobe still reads.
void FileSurvivesSigkill(benchmark::State &state) {
    QTemporaryDir folder;
    const QString path = folder.filePath("killed.wav");
    for (auto _ : state) {
        QProcess child;
        // The child is this same executable, and main sends it into captureUntilKilled.
        child.start(QCoreApplication::applicationFilePath(), {"--capture-into", path});
        child.waitForStarted(5000);
        runEventLoop(std::chrono::seconds(10));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        child.waitForFinished(5000);
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                "default=noprint_wrappers=1:nokey=1", path});
        probe.waitForFinished(10000);
        // ffprobe prints the duration alone; empty or failed output reads as 0.
        state.counters["ffprobe_duration_s"] = probe.readAllStandardOutput().trimmed().toDouble();
    }
}
BENCHMARK(FileSurvivesSigkill)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Runs until the process is killed; exec returns only if the loop is quit.
int captureUntilKilled(const QString &path) {
    PulseAudioCaptureBackend backend;
    AudioCaptureManager manager(backend);
    manager.startCapture(true, true, path, nullptr);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Exactly two arguments after the program name select the child mode that FileSurvivesSigkill
    // starts.
    if (argc == 3 && QByteArray(argv[1]) == "--capture-into")
        return captureUntilKilled(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
