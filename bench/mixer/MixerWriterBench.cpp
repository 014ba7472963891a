// One hour of stereo capture, fed from memory through the mixer into the WAV writer.
#include "AudioFileWriter.h"
#include "AudioMixer.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

// At 16,000 frames per second, 1600 frames are 0.1 s, so 36,000 chunks make 3600 s.
constexpr int chunkFrames = 1600; // 0.1 s per source chunk
constexpr int hourOfChunks = 36000;

void MixAndWriteOneHourOfStereo(benchmark::State &state) {
    QTemporaryDir folder;
    std::vector<qint16> micSamples(chunkFrames), systemSamples(chunkFrames);
    for (int i = 0; i < chunkFrames; ++i) {
        // Both ramps stay within int16: the largest is 1599 × 7 = 11,193 and the lowest is 1599 ×
        // −5 = −7,995.
        micSamples[i] = static_cast<qint16>(i * 7);
        systemSamples[i] = static_cast<qint16>(-i * 5);
    }
    // Each chunk holds 1600 int16 samples, which is 3200 bytes.
    const QByteArray micChunk(reinterpret_cast<const char *>(micSamples.data()), chunkFrames * 2);
    const QByteArray systemChunk(reinterpret_cast<const char *>(systemSamples.data()),
                                 chunkFrames * 2);
    double shareOfDuration = 0;
    for (auto _ : state) {
        // The timer covers creating the mixer and the writer, not only the hour of data.
        const auto began = std::chrono::steady_clock::now();
        AudioMixer mixer;
        mixer.setStereo(true);
        const ChunkStream output = mixer.makeOutputStream();
        QFile::remove(folder.filePath("hour.wav")); // the writer never overwrites a recording
        AudioFileWriter writer(folder.filePath("hour.wav"), 16000, 2);
        writer.open();
        for (int i = 0; i < hourOfChunks; ++i) {
            mixer.appendMic(micChunk);
            mixer.appendSystem(systemChunk);
            while (auto chunk = output.tryNext())
                writer.write(*chunk);
        }
        // flush and one more drain write whatever the mixer still held after the last chunk.
        mixer.flush();
        while (auto chunk = output.tryNext())
            writer.write(*chunk);
        benchmark::DoNotOptimize(writer.dataBytes());
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - began;
        // Time spent as a share of one hour of audio: 36 s spent gives 1%.
        shareOfDuration = spent.count() / 3600.0 * 100.0;
    }
    state.counters["audio_seconds"] = hourOfChunks / 10.0;
    state.counters["percent_of_audio_duration"] = shareOfDuration;
}
BENCHMARK(MixAndWriteOneHourOfStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
