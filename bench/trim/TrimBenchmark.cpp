// Trimming an hour of 16 kHz mono (half speech, half silence) against sox's silence
// effect on the same file, with the peak memory of our trim.
#include "AudioPreprocessor.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>

namespace {

constexpr int rate = 16000;
constexpr int seconds = 3600;

// Peak resident memory since the last reset, in MB.
double peakRssMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

const QString &hourLongRecording() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath("hour.wav");
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        const quint32 dataBytes = quint32(seconds) * rate * 2;
        QByteArray header(44, '\0');
        char *h = header.data();
        memcpy(h, "RIFF", 4);
        qToLittleEndian<quint32>(36 + dataBytes, h + 4);
        memcpy(h + 8, "WAVEfmt ", 8);
        qToLittleEndian<quint32>(16, h + 16);
        qToLittleEndian<quint16>(1, h + 20);
        qToLittleEndian<quint16>(1, h + 22);
        qToLittleEndian<quint32>(rate, h + 24);
        qToLittleEndian<quint32>(rate * 2, h + 28);
        qToLittleEndian<quint16>(2, h + 32);
        qToLittleEndian<quint16>(16, h + 34);
        memcpy(h + 36, "data", 4);
        qToLittleEndian<quint32>(dataBytes, h + 40);
        out.write(header);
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
            out.write(reinterpret_cast<const char *>(second.data()), rate * 2);
        }
        return file;
    }();
    return path;
}

void BM_TrimSilence(benchmark::State &state) {
    const QString input = hourLongRecording();
    resetPeakRss();
    for (auto _ : state) {
        const auto result = AudioPreprocessor::trimSilence(input);
        benchmark::DoNotOptimize(result);
        QFile::remove(result.url);
    }
    state.counters["peak_rss_MB"] = peakRssMb();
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

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
