// Upload preparation and upload: compressing the trimmed hour of stereo conversation
// against the single ffmpeg with the default AAC coder that did it before, in turns in
// one run; the memory compression takes for a short and a long recording; and the
// memory a 200 MB upload adds to the process.
#include "AssemblyAITranscriptionService.h"
#include "AudioCompressor.h"
#include "AudioPreprocessor.h"
#include "BenchTiming.h"
#include "LocalHttpServer.h"
#include "ProcessMemory.h"
#include "SynthesisedConversation.h"
#include "SystemClock.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Each benchmark body runs both ways of compressing this many times, single then sliced in each
// round, and the counters report the median of each series.
constexpr int repetitions = 3;

// One temporary directory shared by this file's benchmarks, made on first call and removed when
// the static is destroyed at exit.
QTemporaryDir &folder() {
    static QTemporaryDir dir;
    return dir;
}

// Written and trimmed once, on first call, then shared; it is asked for before the timed loop, so
// synthesis and trimming never count in a timing.
const AudioPreprocessor::PreprocessedAudio &trimmedHour() {
    static const AudioPreprocessor::PreprocessedAudio trimmed =
        SynthesisedConversation::writeTrimmed(folder().path(), 3600);
    return trimmed;
}

// The command every upload was compressed with before: one process, the default coder
// at 30 kbit/s per channel.
QStringList singleProcessArguments(const QString &input, const QString &output, int channels) {
    // Per channel: with two channels "-b:a" gets 60000. "-f ipod" selects ffmpeg's M4A muxer.
    constexpr int bitRate = 30000;
    return {"-nostdin",  "-hide_banner",
            "-loglevel", "error",
            "-y",        "-i",
            input,       "-vn",
            "-c:a",      "aac",
            "-ac",       QString::number(channels),
            "-b:a",      QString::number(bitRate * channels),
            "-f",        "ipod",
            output};
}

void BM_CompressTrimmedStereoHour(benchmark::State &state) {
    const auto &trimmed = trimmedHour();
    // Sample bytes after the 44-byte WAV header, over 64,000 bytes per second of 16-bit stereo at
    // 16 kHz: a file of 115,200,044 bytes gives 1800 s.
    const double audioSeconds = double(QFile(trimmed.url).size() - 44) / (2 * 2 * 16000);
    const QString before = folder().filePath("before.m4a");
    for (auto _ : state) {
        std::vector<double> single, sliced, slicedCpu;
        qint64 singleBytes = 0, slicedBytes = 0;
        for (int i = 0; i < repetitions; ++i) {
            // Wall time spans process start to exit; waitForFinished(-1) waits with no timeout,
            // and a failed run or nonzero exit marks the benchmark as errored.
            single.push_back(BenchTiming::secondsTaken([&] {
                QProcess ffmpeg;
                ffmpeg.start("ffmpeg", singleProcessArguments(trimmed.url, before, 2));
                if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
                    state.SkipWithError("ffmpeg failed");
            }));
            // The same path is overwritten each round ("-y"), so the size kept is that of the last
            // round.
            singleBytes = QFile(before).size();
            QString output;
            // The difference between the two CPU readings around the sliced run is its CPU time,
            // set beside its wall time.
            const double cpuBefore = BenchTiming::cpuSecondsUsed();
            sliced.push_back(BenchTiming::secondsTaken([&] {
                const AudioCompressor::Request request{trimmed.url, 2, folder().path(),
                                                       trimmed.quietFrames};
                // QCoro::waitFor blocks this thread until the coroutine completes and yields the
                // path of the compressed file.
                output = QCoro::waitFor(AudioCompressor::compress(request, SystemClock::shared()));
            }));
            slicedCpu.push_back(BenchTiming::cpuSecondsUsed() - cpuBefore);
            slicedBytes = QFile(output).size();
            // Removed at once so outputs don't pile up in the shared folder between rounds.
            QFile::remove(output);
        }
        state.counters["single_median_s"] = BenchTiming::median(single);
        state.counters["sliced_median_s"] = BenchTiming::median(sliced);
        state.counters["sliced_cpu_median_s"] = BenchTiming::median(slicedCpu);
        // Above 1 when slicing is faster: medians of 120 s single and 30 s sliced give 4.
        state.counters["speedup"] = BenchTiming::median(single) / BenchTiming::median(sliced);
        // Scaled to an hour of trimmed audio: 9 MB from 1800 s reads as 18 MB per hour.
        state.counters["single_MB_per_hour"] = double(singleBytes) / 1e6 * 3600 / audioSeconds;
        state.counters["sliced_MB_per_hour"] = double(slicedBytes) / 1e6 * 3600 / audioSeconds;
        state.counters["size_ratio"] = double(slicedBytes) / double(singleBytes);
        // The CPU count and load average are recorded with the speedup, which depends on both.
        state.counters["cpus"] = AudioCompressor::usableCpuCount();
        state.counters["load_1min"] = BenchTiming::oneMinuteLoad();
    }
    QFile::remove(before);
}
// One iteration, timed by the wall clock and shown in seconds; the repetitions happen inside the
// body.
BENCHMARK(BM_CompressTrimmedStereoHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Peak memory of this process while it compresses a trimmed recording of the given
// length, and the largest any child reached so far (the lengths run in increasing order).
void BM_CompressionMemory(benchmark::State &state) {
    // A folder per length, removed with its recording when this function returns.
    const QTemporaryDir recording;
    const auto trimmed =
        SynthesisedConversation::writeTrimmed(recording.path(), int(state.range(0)));
    // The resident size before the reset is the baseline for peak_growth_MB.
    const double before = ProcessMemory::residentMb();
    // Reset after synthesis, so writing the recording above falls outside the measured span.
    ProcessMemory::resetPeak();
    for (auto _ : state) {
        const AudioCompressor::Request request{trimmed.url, 2, recording.path(),
                                               trimmed.quietFrames};
        QFile::remove(QCoro::waitFor(AudioCompressor::compress(request, SystemClock::shared())));
    }
    // Measured from the trimmed file rather than taken from the argument, with the same arithmetic
    // as in BM_CompressTrimmedStereoHour.
    state.counters["trimmed_minutes"] =
        double(QFile(trimmed.url).size() - 44) / (2 * 2 * 16000) / 60;
    state.counters["rss_before_MB"] = before;
    state.counters["peak_MB"] = ProcessMemory::peakResidentMb();
    state.counters["peak_growth_MB"] = ProcessMemory::peakResidentMb() - before;
    state.counters["children_peak_MB"] = ProcessMemory::childrenPeakResidentMb();
}
// Half an hour and two hours of conversation are asked for.
BENCHMARK(BM_CompressionMemory)
    ->Arg(1800)
    ->Arg(7200)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_Upload200MB(benchmark::State &state) {
    const QString file = folder().filePath("big.m4a");
    {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        // 200 blocks of 1 MiB of the letter a make 209,715,200 bytes, which are not audio.
        const QByteArray block(1 << 20, 'a');
        for (int i = 0; i < 200; ++i)
            out.write(block);
    }
    LocalHttpServer server;
    // The local server is an object of this process, so bodies it kept would add to the growth
    // measured; only their sizes are read below.
    server.setKeepsBodies(false);
    // One scripted reply for the upload endpoint.
    server.script("POST", "/v2/upload", {{200, R"({"upload_url":"https://cdn/u"})"}});
    // Requests go to the local server's base URL.
    AssemblyAITranscriptionService service("key", {"universal-2"}, SystemClock::shared(),
                                           server.baseUrl());
    const double before = ProcessMemory::residentMb();
    ProcessMemory::resetPeak();
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(service.upload(file)));
    state.counters["rss_before_MB"] = before;
    state.counters["peak_growth_MB"] = ProcessMemory::peakResidentMb() - before;
    // Bytes the server received in the last request, in MiB: 200 when the whole file arrived.
    state.counters["received_MB"] = double(server.requests().last().bodySize) / (1 << 20);
    QFile::remove(file);
}
BENCHMARK(BM_Upload200MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
