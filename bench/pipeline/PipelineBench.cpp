// An hour of stereo conversation (synthesised speech between silences) processed by a
// job against a local server that answers at once. Reports the share of the recording's
// length that each stage takes, and the process's peak memory.
#include "AssemblyAIRecords.h"
#include "AudioCompressor.h"
#include "AudioFileWriter.h"
#include "AudioPreprocessor.h"
#include "DailyNoteManager.h"
#include "JsonReading.h"
#include "LocalHttpServer.h"
#include "ManualClock.h"
#include "ProcessingJob.h"
#include "TranscriptAssembly.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

constexpr int recordingSeconds = 3600;
constexpr int sampleRate = 16000;

QByteArray synthesisedSpeech(const QString &folder) {
    const QString raw = folder + "/speech.wav";
    const QString resampled = folder + "/speech16.raw";
    QProcess::execute("espeak-ng", {"-w", raw,
                                    "Let us go through the budget for the next quarter. We agreed "
                                    "to hire two engineers and to review the plan next week."});
    QProcess::execute("sox", {raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                              "-t", "raw", resampled});
    QFile file(resampled);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        qFatal("espeak-ng and sox are needed to synthesise the recording");
    return file.readAll();
}

// Speech on the left for 20 s, on the right for the next 20 s, then 20 s of silence.
void writeHour(const QString &path, const QByteArray &speech) {
    const auto *voice = reinterpret_cast<const qint16 *>(speech.constData());
    const qsizetype voiceFrames = speech.size() / 2;
    AudioFileWriter writer(path, sampleRate, 2);
    writer.open();
    QByteArray block(sampleRate * 4, '\0'); // one second of stereo
    auto *out = reinterpret_cast<qint16 *>(block.data());
    for (int second = 0; second < recordingSeconds; ++second) {
        const int phase = (second / 20) % 3;
        for (int i = 0; i < sampleRate; ++i) {
            const qint16 sample = voice[(qsizetype(second) * sampleRate + i) % voiceFrames];
            out[2 * i] = phase == 0 ? sample : 0;
            out[2 * i + 1] = phase == 1 ? sample : 0;
        }
        writer.write(block);
    }
}

QByteArray transcriptRecord() {
    QJsonArray left, right;
    for (int i = 0; i < 4500; ++i) {
        const int start = i * 400;
        const QJsonObject word{{"text", QString("word%1").arg(i)},
                               {"start", start},
                               {"end", start + 300},
                               {"confidence", 0.9}};
        ((i / 50) % 2 == 0 ? left : right).append(word);
    }
    const QJsonArray channels{QJsonObject{{"channel_label", "1"}, {"words", left}},
                              QJsonObject{{"channel_label", "2"}, {"words", right}}};
    return QJsonDocument(QJsonObject{{"id", "tr-1"},
                                     {"status", "completed"},
                                     {"text", "words"},
                                     {"utterances", QJsonArray{}},
                                     {"channels", channels}})
        .toJson(QJsonDocument::Compact);
}

template <typename F> double seconds(F &&work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

void pump(ManualClock &clock, const std::function<bool()> &done) {
    while (!done()) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
        if (const auto next = clock.untilNextTimer(); next && *next <= std::chrono::seconds(10))
            clock.advance(*next);
    }
}

void BM_ProcessOneHourRecording(benchmark::State &state) {
    QTemporaryDir folder;
    const QString recording = folder.filePath("hour.wav");
    writeHour(recording, synthesisedSpeech(folder.path()));
    const QByteArray record = transcriptRecord();

    LocalHttpServer server;
    server.setKeepsBodies(false);
    server.script("POST", "/v2/upload", {{200, R"({"upload_url":"https://cdn.example/u"})"}});
    server.script("POST", "/v2/transcript", {{200, R"({"id":"tr-1","status":"queued"})"}});
    server.script("GET", "/v2/transcript/tr-1", {{200, record}});
    const QJsonObject choice{
        {"index", 0},
        {"message",
         QJsonObject{{"role", "assistant"}, {"content", "# Budget\n\n## Summary\nWe agreed."}}},
        {"finish_reason", "stop"}};
    server.script("POST", "/v1/chat/completions",
                  {{200, QJsonDocument(QJsonObject{{"id", "c"}, {"choices", QJsonArray{choice}}})
                             .toJson(QJsonDocument::Compact)}});
    ManualClock clock;

    for (auto _ : state) {
        // The stages one by one, as the job runs them.
        AudioPreprocessor::PreprocessedAudio trimmed;
        const double trim = seconds([&] { trimmed = AudioPreprocessor::trimSilence(recording); });
        QString compressed;
        const double compress = seconds([&] {
            bool done = false;
            // A named lambda: a coroutine's captures must outlive its suspension.
            const auto compressTrimmed = [&]() -> QCoro::Task<void> {
                compressed = co_await AudioCompressor::compress(trimmed.url, 2, clock);
                done = true;
            };
            auto task = compressTrimmed();
            pump(clock, [&] { return done; });
        });
        AssembledTranscript transcript;
        const double assembly = seconds([&] {
            const auto decoded = decodeRecord<AssemblyAITranscriptResponse>(record);
            transcript =
                TranscriptAssembly::assembleMultichannel(decoded, trimmed.originalDuration);
        });
        const QString notes = folder.filePath("notes");
        QDir().mkpath(notes);
        const double writing = seconds([&] {
            DailyNoteManager::appendFallbackTranscript({transcript.segments,
                                                        true,
                                                        clock.now(),
                                                        QString("Ana"),
                                                        notes,
                                                        {},
                                                        false,
                                                        transcript.duration});
        });
        AudioCompressor::cleanup({compressed, trimmed.url});

        // The whole job.
        ProcessingJob job({recording,
                           "sk",
                           "aai",
                           {"universal-2"},
                           QString("Ana"),
                           notes,
                           false,
                           clock.now(),
                           std::nullopt,
                           false,
                           2,
                           {}},
                          ProcessingServices(clock, server.baseUrl(), server.baseUrl()));
        bool finished = false;
        job.setOnComplete([&](auto, auto) { finished = true; });
        const double whole = seconds([&] {
            auto task = job.run();
            pump(clock, [&] { return finished; });
        });

        const double own = trim + assembly + writing;
        state.counters["trim_s"] = trim;
        state.counters["compress_s"] = compress;
        state.counters["assembly_s"] = assembly;
        state.counters["note_writing_s"] = writing;
        state.counters["job_total_s"] = whole;
        state.counters["own_code_pct_of_recording"] = 100 * own / recordingSeconds;
        state.counters["job_pct_of_recording"] = 100 * whole / recordingSeconds;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = usage.ru_maxrss / 1024.0;
}

BENCHMARK(BM_ProcessOneHourRecording)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
