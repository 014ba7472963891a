// Trimming an hour of 16 kHz mono (half speech, half silence) against sox's silence
// effect on the same file, with the peak memory of our trim.
#include "AudioPreprocessor.h"
#include "ProcessMemory.h"
#include "WavWriter.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int rate = 16000;
constexpr int seconds = 3600;

const QString &hourLongRecording() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath("hour.wav");
        WavWriter out(file, 1, rate);
        std::vector<qint16> second(rate);
        quint32 noise = 1;
        for (int s = 0; s < seconds; ++s) {
            const bool speech = (s / 10) % 2 == 0; // 10 s of speech, 10 s of silence
            for (int i = 0; i < rate; ++i) {
                noise = noise * 1664525u + 1013904223u;
                const double t = double(s * rate + i) / rate;
                const double voice = speech ? 0.2 * std::sin(2 * M_PI * 180 * t) *
                                                  (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t))
                                            : 0;
                second[std::size_t(i)] =
                    qint16(32767 * (voice + 0.0003 * (double(noise >> 16) / 32768.0 - 1)));
            }
            out.append(reinterpret_cast<const char *>(second.data()), rate * 2);
        }
        out.finish();
        return file;
    }();
    return path;
}

void BM_TrimSilence(benchmark::State &state) {
    const QString input = hourLongRecording();
    ProcessMemory::resetPeak();
    for (auto _ : state) {
        const auto result = AudioPreprocessor::trimSilence(input);
        benchmark::DoNotOptimize(result);
        QFile::remove(result.url);
    }
    state.counters["peak_rss_MB"] = ProcessMemory::peakResidentMb();
}
BENCHMARK(BM_TrimSilence)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SoxSilence(benchmark::State &state) {
    const QString input = hourLongRecording();
    const QString output = input + ".sox.wav";
    for (auto _ : state) {
        QProcess sox;
        sox.start("sox", {input, output, "silence", "-l", "1", "0.1", "1%", "-1", "1.0", "1%"});
        if (!sox.waitForFinished(-1) || sox.exitCode() != 0)
            state.SkipWithError("sox failed");
    }
    QFile::remove(output);
}
BENCHMARK(BM_SoxSilence)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
