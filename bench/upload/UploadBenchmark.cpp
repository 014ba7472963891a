// Upload preparation and upload: compressing an hour of mono speech against ffmpeg on
// its own at the same rate, and the memory a 200 MB upload adds to the process.
#include "AssemblyAITranscriptionService.h"
#include "AudioCompressor.h"
#include "LocalHttpServer.h"
#include "ProcessMemory.h"
#include "SystemClock.h"
#include "WavWriter.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

QTemporaryDir &folder() {
    static QTemporaryDir dir;
    return dir;
}

QString speechWav(int seconds) {
    const QString file = folder().filePath(QStringLiteral("speech%1.wav").arg(seconds));
    if (QFile::exists(file))
        return file;
    WavWriter out(file, 1, 16000);
    std::vector<qint16> second(16000);
    for (int s = 0; s < seconds; ++s) {
        for (int i = 0; i < 16000; ++i) {
            const double t = s + i / 16000.0;
            second[std::size_t(i)] =
                qint16(6000 * std::sin(2 * M_PI * (150 + 40 * std::sin(t)) * t) *
                       (0.5 + 0.5 * std::sin(2 * M_PI * 2 * t)));
        }
        out.append(reinterpret_cast<const char *>(second.data()), 32000);
    }
    out.finish();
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
    const double before = ProcessMemory::residentMb();
    ProcessMemory::resetPeak();
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(service.upload(file)));
    state.counters["rss_before_MB"] = before;
    state.counters["peak_growth_MB"] = ProcessMemory::peakResidentMb() - before;
    state.counters["received_MB"] = double(server.requests().last().bodySize) / (1 << 20);
}
BENCHMARK(BM_Upload200MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
