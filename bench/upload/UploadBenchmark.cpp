// Upload preparation and upload: compressing an hour of mono speech against ffmpeg on
// its own at the same rate, and the memory a 200 MB upload adds to the process.
#include "AssemblyAITranscriptionService.h"
#include "AudioCompressor.h"
#include "LocalHttpServer.h"
#include "SystemClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>

namespace {

double statusMb(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field))) / 1024.0;
    return 0;
}

QTemporaryDir &folder() {
    static QTemporaryDir dir;
    return dir;
}

QString speechWav(int seconds) {
    const QString file = folder().filePath(QStringLiteral("speech%1.wav").arg(seconds));
    if (QFile::exists(file))
        return file;
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    const quint32 dataBytes = quint32(seconds) * 16000 * 2;
    QByteArray header(44, '\0');
    char *h = header.data();
    memcpy(h, "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataBytes, h + 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(1, h + 22);
    qToLittleEndian<quint32>(16000, h + 24);
    qToLittleEndian<quint32>(32000, h + 28);
    qToLittleEndian<quint16>(2, h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, h + 40);
    out.write(header);
    std::vector<qint16> second(16000);
    for (int s = 0; s < seconds; ++s) {
        for (int i = 0; i < 16000; ++i) {
            const double t = s + i / 16000.0;
            second[std::size_t(i)] =
                qint16(6000 * std::sin(2 * M_PI * (150 + 40 * std::sin(t)) * t) *
                       (0.5 + 0.5 * std::sin(2 * M_PI * 2 * t)));
        }
        out.write(reinterpret_cast<const char *>(second.data()), 32000);
    }
    return file;
}

void BM_CompressHour(benchmark::State &state) {
    const QString input = speechWav(3600);
    qint64 outputBytes = 0;
    for (auto _ : state) {
        const QString output =
            QCoro::waitFor(AudioCompressor::compress(input, 1, SystemClock::shared()));
        outputBytes = QFile(output).size();
        QFile::remove(output);
    }
    state.counters["kbit_per_s"] = double(outputBytes) * 8 / 3600 / 1000;
    state.counters["wav_over_m4a"] = double(QFile(input).size()) / double(outputBytes);
}
BENCHMARK(BM_CompressHour)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FfmpegAloneHour(benchmark::State &state) {
    const QString input = speechWav(3600);
    const QString output = folder().filePath("alone.m4a");
    for (auto _ : state) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", AudioCompressor::ffmpegArguments(input, output, 1));
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
            state.SkipWithError("ffmpeg failed");
    }
    QFile::remove(output);
}
BENCHMARK(BM_FfmpegAloneHour)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Upload200MB(benchmark::State &state) {
    const QString file = folder().filePath("big.m4a");
    {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, 'a');
        for (int i = 0; i < 200; ++i)
            out.write(block);
    }
    LocalHttpServer server;
    server.setKeepsBodies(false);
    server.script("POST", "/v2/upload", {{200, R"({"upload_url":"https://cdn/u"})"}});
    AssemblyAITranscriptionService service("key", {"universal-2"}, SystemClock::shared(),
                                           server.baseUrl());
    const double before = statusMb("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(service.upload(file)));
    state.counters["rss_before_MB"] = before;
    state.counters["peak_growth_MB"] = statusMb("VmHWM:") - before;
    state.counters["received_MB"] = double(server.requests().last().bodySize) / (1 << 20);
}
BENCHMARK(BM_Upload200MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
