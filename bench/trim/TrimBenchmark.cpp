// Trimming 16 kHz mono (10 s of speech, 10 s of silence, over and over) against sox's
// silence effect on the same file, alternating in one run, and the peak memory the trim
// adds at one hour and at ten.
#include "AudioPreprocessor.h"
#include "BenchTiming.h"
#include "ProcessMemory.h"
#include "WavWriter.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int rate = 16000;
constexpr int repetitions = 5;

QTemporaryDir &folder() {
    static QTemporaryDir dir;
    return dir;
}

// The same generated hour, `hours` times over.
QString recording(int hours) {
    const QString file = folder().filePath(QStringLiteral("hours%1.wav").arg(hours));
    if (QFile::exists(file))
        return file;
    std::vector<qint16> hour(std::size_t(3600) * rate);
    quint32 noise = 1;
    for (std::size_t i = 0; i < hour.size(); ++i) {
        const auto s = int(i / rate);
        const bool speech = (s / 10) % 2 == 0;
        noise = noise * 1664525u + 1013904223u;
        const double t = double(i) / rate;
        const double voice =
            speech ? 0.2 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t))
                   : 0;
        hour[i] = qint16(32767 * (voice + 0.0003 * (double(noise >> 16) / 32768.0 - 1)));
    }
    WavWriter out(file, 1, rate);
    for (int h = 0; h < hours; ++h)
        out.append(reinterpret_cast<const char *>(hour.data()), std::int64_t(hour.size()) * 2);
    out.finish();
    return file;
}

double trimOnce(const QString &input) {
    return BenchTiming::secondsTaken([&] {
        const auto result = AudioPreprocessor::trimSilence(input, folder().path());
        benchmark::DoNotOptimize(result);
        QFile::remove(result.url);
    });
}

bool soxOnce(const QString &input, double &elapsed) {
    const QString output = input + ".sox.wav";
    bool ok = false;
    elapsed = BenchTiming::secondsTaken([&] {
        QProcess sox;
        sox.start("sox", {input, output, "silence", "-l", "1", "0.1", "1%", "-1", "1.0", "1%"});
        ok = sox.waitForFinished(-1) && sox.exitCode() == 0;
    });
    QFile::remove(output);
    return ok;
}

// Our trim and sox in turns on the hour, so both see the same load.
void BM_TrimAgainstSox(benchmark::State &state) {
    const QString input = recording(1);
    for (auto _ : state) {
        std::vector<double> ours, sox;
        for (int i = 0; i < repetitions; ++i) {
            ours.push_back(trimOnce(input));
            double elapsed = 0;
            if (!soxOnce(input, elapsed)) {
                state.SkipWithError("sox failed");
                return;
            }
            sox.push_back(elapsed);
        }
        state.counters["trim_median_s"] = BenchTiming::median(ours);
        state.counters["sox_median_s"] = BenchTiming::median(sox);
        state.counters["sox_over_trim"] = BenchTiming::median(sox) / BenchTiming::median(ours);
        state.counters["load_1min"] = BenchTiming::oneMinuteLoad();
    }
}
BENCHMARK(BM_TrimAgainstSox)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// What the trim adds to the process at its peak: it must not grow with the length.
void BM_TrimPeakMemory(benchmark::State &state) {
    const QString input = recording(int(state.range(0)));
    for (auto _ : state) {
        const double before = ProcessMemory::residentMb();
        ProcessMemory::resetPeak();
        trimOnce(input);
        state.counters["peak_growth_MB"] = ProcessMemory::peakResidentMb() - before;
    }
    state.counters["hours"] = double(state.range(0));
}
BENCHMARK(BM_TrimPeakMemory)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
