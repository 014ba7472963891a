// What the compression costs in quality: an hour of each synthesised stereo conversation,
// trimmed as for an upload, compressed by each coder, decoded back to 16-bit PCM,
// aligned with the WAV (the search for the lag also catches priming left in) and
// compared over the speech: waveform signal-to-noise ratio and log-spectral distance.
#include "AudioCompressor.h"
#include "AudioPreprocessor.h"
#include "SynthesisedConversation.h"
#include "SystemClock.h"
#include "WavReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <map>
#include <vector>

namespace {

using SynthesisedConversation::Signal;

constexpr int channels = 2;
constexpr int conversationSeconds = 3600;
constexpr std::size_t frameSize = 512; // 32 ms, the trim's analysis window
// Windows overlap by half: 256 frames, 16 ms at 16 kHz.
constexpr std::size_t hop = frameSize / 2;
// RMS level, at full scale 1.0, that a 512-frame window must reach to count as speech; about -50
// dBFS.
constexpr double speechThreshold = 0.00305;
// In frames, each way: ±256 ms at 16 kHz, so the search tries 8193 lags.
constexpr int maximumLag = 4096;

// Each signal in a folder of its own, made when first asked for.
const AudioPreprocessor::PreprocessedAudio &trimmedConversation(Signal signal) {
    // Static maps keep each folder and its trimmed WAV for the life of the process;
    // folders[signal] makes the folder on first access.
    static std::map<Signal, QTemporaryDir> folders;
    static std::map<Signal, AudioPreprocessor::PreprocessedAudio> trimmed;
    if (!trimmed.contains(signal))
        trimmed.emplace(signal, SynthesisedConversation::writeTrimmed(folders[signal].path(),
                                                                      conversationSeconds, signal));
    return trimmed.at(signal);
}

Signal signalOf(const benchmark::State &state) {
    return Signal(state.range(0));
}

using Samples = std::vector<std::int16_t>; // interleaved

Samples wavSamples(const QString &path) {
    WavReader reader(path);
    Samples samples;
    // Every frame is read at once into one interleaved vector.
    reader.readSamples(std::int64_t(reader.frameCount()), samples);
    return samples;
}

Samples decoded(const QString &m4a) {
    QProcess ffmpeg;
    // Decoded to raw 16-bit little-endian stereo on stdout; QProcess buffers the whole output
    // until the process ends, and it is then read in one piece.
    ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", m4a, "-f", "s16le", "-ac",
                            QString::number(channels), "pipe:1"});
    ffmpeg.waitForFinished(-1);
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    // Two bytes per sample; a lone trailing byte would be dropped.
    Samples samples(std::size_t(bytes.size() / 2));
    memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// At full scale 1.0.
double at(const Samples &s, std::int64_t frame, int channel) {
    const std::int64_t i = frame * channels + channel;
    // Indices before the start or past the end read as silence, so shifted reads elsewhere need no
    // bounds checks.
    return i >= 0 && i < std::int64_t(s.size()) ? s[std::size_t(i)] / 32768.0 : 0.0;
}

// The lag of `coded` behind `original` that correlates best over a stretch of speech.
int bestLag(const Samples &original, const Samples &coded) {
    // Frames 80,000 to 112,000, from 5 s to 7 s at 16 kHz; 8193 lags × 32,000 frames × 2 channels
    // is about 524 million products.
    const std::int64_t from = 16000 * 5, length = 16000 * 2;
    double best = -1e300;
    int lag = 0;
    for (int candidate = -maximumLag; candidate <= maximumLag; ++candidate) {
        double sum = 0;
        for (std::int64_t f = from; f < from + length; ++f)
            for (int c = 0; c < channels; ++c)
                sum += at(original, f, c) * at(coded, f + candidate, c);
        // Strictly greater, so among equal sums the most negative lag wins.
        if (sum > best) {
            best = sum;
            lag = candidate;
        }
    }
    return lag;
}

// In-place iterative radix-2 transform; the size must be a power of two, as frameSize is. The
// first loop reorders elements by bit-reversed index, the second combines butterflies of doubling
// length.
void fft(std::vector<std::complex<double>> &a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        // e^(-2πi/length): the negative sign makes this the forward transform.
        const std::complex<double> step = std::polar(1.0, -2 * M_PI / double(length));
        for (std::size_t i = 0; i < n; i += length) {
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < length / 2; ++k, w *= step) {
                const auto u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
}

std::vector<double> powerSpectrum(const Samples &s, std::int64_t start, int channel) {
    std::vector<std::complex<double>> frame(frameSize);
    for (std::size_t i = 0; i < frameSize; ++i) {
        // Hann window, tapering both ends of the frame to zero to limit leakage between bins.
        const double window = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(frameSize));
        frame[i] = window * at(s, start + std::int64_t(i), channel);
    }
    fft(frame);
    std::vector<double> power(frameSize / 2);
    // Bins 1 to 256 of 512: the DC bin is left out and the bin at half the sample rate is kept.
    for (std::size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm(frame[k + 1]);
    return power;
}

struct Quality {
    double snrDb;
    double lsdDb;
};

// Over the frames of each channel whose level reaches the trim's speech threshold.
Quality compare(const Samples &original, const Samples &coded, int lag) {
    // Frames are counted on the original; coded samples are read through at(), so where a shorter
    // decode ends it reads as silence.
    const auto frames = std::int64_t(original.size() / channels);
    double signal = 0, noise = 0, distance = 0;
    std::int64_t speechFrames = 0;
    for (int c = 0; c < channels; ++c)
        for (std::int64_t start = 0; start + std::int64_t(frameSize) <= frames;
             start += std::int64_t(hop)) {
            double energy = 0, error = 0;
            for (std::size_t i = 0; i < frameSize; ++i) {
                const double x = at(original, start + std::int64_t(i), c);
                const double e = x - at(coded, start + std::int64_t(i) + lag, c);
                energy += x * x;
                error += e * e;
            }
            // Example: a window at a steady 0.001 has RMS 0.001 and is skipped; only speech
            // windows enter either measure.
            if (std::sqrt(energy / frameSize) < speechThreshold)
                continue;
            // Energies are summed over all speech windows before the ratio, so loud windows weigh
            // more in the SNR, while the log-spectral distance is averaged per window.
            signal += energy;
            noise += error;
            const auto p = powerSpectrum(original, start, c);
            const auto q = powerSpectrum(coded, start + lag, c);
            double sum = 0;
            for (std::size_t k = 0; k < p.size(); ++k) {
                // The 1e-9 keeps the logarithm finite for empty bins.
                const double d = 10 * std::log10((p[k] + 1e-9) / (q[k] + 1e-9));
                sum += d * d;
            }
            distance += std::sqrt(sum / double(p.size()));
            ++speechFrames;
        }
    // The floor of one window keeps the division defined; with no speech window the distance is 0.
    return {10 * std::log10(signal / noise),
            distance / double(std::max<std::int64_t>(speechFrames, 1))};
}

// Reads both signals, aligns them, compares them, reports the counters and deletes the M4A.
void report(benchmark::State &state, const QString &m4a) {
    const auto &trimmed = trimmedConversation(signalOf(state));
    const Samples original = wavSamples(trimmed.url);
    const Samples coded = decoded(m4a);
    const int lag = bestLag(original, coded);
    const Quality quality = compare(original, coded, lag);
    // Frames at 16 kHz.
    const double audioSeconds = double(original.size() / channels) / 16000;
    state.SetLabel(signalOf(state) == Signal::repeatedSentence ? "repeated sentence"
                                                               : "overlapping turns over noise");
    state.counters["snr_dB"] = quality.snrDb;
    state.counters["lsd_dB"] = quality.lsdDb;
    state.counters["lag_samples"] = lag;
    state.counters["bytes"] = double(QFile(m4a).size());
    // Example: 13.5 MB for 3600 s gives 30 kbit/s.
    state.counters["kbit_per_s"] = double(QFile(m4a).size()) * 8 / audioSeconds / 1000;
    QFile::remove(m4a);
}

void singleProcess(benchmark::State &state, const QString &coder, int bitRate) {
    const auto &trimmed = trimmedConversation(signalOf(state));
    // Named after the coder and placed beside the signal's WAV.
    const QString output = QFileInfo(trimmed.url).dir().filePath(coder + ".m4a");
    for (auto _ : state) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg",
                     {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", trimmed.url,
                      "-vn", "-c:a", "aac", "-aac_coder", coder, "-ac", QString::number(channels),
                      "-b:a", QString::number(bitRate * channels), "-f", "ipod", output});
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
            state.SkipWithError("ffmpeg failed");
    }
    // Quality is measured once, after the timing, from the last output.
    report(state, output);
}

// Each benchmark this is applied to runs twice, once per signal, with the signal passed as
// range(0).
void bothSignals(benchmark::internal::Benchmark *benchmark) {
    benchmark->Arg(int(Signal::repeatedSentence))
        ->Arg(int(Signal::overlappingTurns))
        ->Unit(benchmark::kSecond)
        ->Iterations(1)
        ->UseRealTime();
}

// The coder uploads were compressed with before (ffmpeg's default, "twoloop"), at the
// rate it was asked for.
void BM_SingleProcessTwoloop(benchmark::State &state) {
    singleProcess(state, "twoloop", 30000);
}
BENCHMARK(BM_SingleProcessTwoloop)->Apply(bothSignals);

void BM_SingleProcessFast(benchmark::State &state) {
    // ffmpeg's "fast" coder in one process, at AudioCompressor::bitRatePerChannel for each
    // channel.
    singleProcess(state, "fast", AudioCompressor::bitRatePerChannel);
}
BENCHMARK(BM_SingleProcessFast)->Apply(bothSignals);

// What uploads are compressed with now: slices cut at the trim's joins, one per CPU.
void BM_AudioCompressor(benchmark::State &state) {
    const auto &trimmed = trimmedConversation(signalOf(state));
    QString output;
    for (auto _ : state) {
        // The compressed file lands in the WAV's folder.
        const AudioCompressor::Request request{
            trimmed.url, channels, QFileInfo(trimmed.url).absolutePath(), trimmed.quietFrames};
        output = QCoro::waitFor(AudioCompressor::compress(request, SystemClock::shared()));
    }
    // Recorded with the quality figures, since the number of slices follows it.
    state.counters["cpus"] = AudioCompressor::usableCpuCount();
    report(state, output);
}
BENCHMARK(BM_AudioCompressor)->Apply(bothSignals);

} // namespace
