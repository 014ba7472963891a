// An hour of stereo conversation (synthesised speech between silences) processed by a
// job against a local server that answers at once. Reports the share of the recording's
// length that each stage takes, and the process's peak memory. The thread sleeps in the
// event loop until the job completes, so the figures are the job's own.
#include "AssemblyAIRecords.h"
#include "AudioCompressor.h"
#include "AudioPreprocessor.h"
#include "BenchTiming.h"
#include "DailyNoteManager.h"
#include "JsonReading.h"
#include "LocalHttpServer.h"
#include "ProcessingJob.h"
#include "SynthesisedConversation.h"
#include "TranscriptAssembly.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

constexpr int recordingSeconds = 3600;

// Waits that a job makes (poll intervals, back-offs) pass at once; a long one (the
// ffmpeg time-out) is a real timer that never fires in a run.
class ImmediateClock final : public Clock {
  public:
    // Time here moves only by the waits the clock has skipped. now() and monotonicNow() both start
    // at construction and add m_skippedMs, so real time spent in the job never shows in them.
    QDateTime now() const override { return m_start.addMSecs(m_skippedMs); }
    std::chrono::steady_clock::time_point monotonicNow() const override {
        return m_monotonicStart + std::chrono::milliseconds(m_skippedMs);
    }

    // A wait of up to 10 s is rescheduled at 0 ms, so it fires on the next turn of the event loop.
    // On firing it adds its full nominal length to m_skippedMs before running the callback; for
    // example, a repeating 5 s poll that fires three times moves now() on by 15000 ms. Longer
    // waits keep their real interval.
    TimerHandle startTimer(std::chrono::milliseconds interval, bool repeating,
                           std::function<void()> onTimeout) override {
        auto timer = std::make_unique<Timer>();
        const bool isShort = interval <= std::chrono::seconds(10);
        timer->timer.setSingleShot(!repeating);
        timer->timer.setInterval(isShort ? std::chrono::milliseconds(0) : interval);
        // The QTimer is the connection's context object, so once it is destroyed the callback
        // cannot run. The lambda captures this, so the clock must outlive every timer it starts.
        QObject::connect(&timer->timer, &QTimer::timeout, &timer->timer,
                         [this, interval, isShort, onTimeout] {
                             if (isShort)
                                 m_skippedMs += interval.count();
                             onTimeout();
                         });
        timer->timer.start();
        return timer;
    }

  private:
    // The QTimer lives inside the object returned from startTimer, so it exists only as long as
    // that object.
    struct Timer final : ClockTimer {
        QTimer timer;
    };

    QDateTime m_start = QDateTime::currentDateTimeUtc();
    std::chrono::steady_clock::time_point m_monotonicStart = std::chrono::steady_clock::now();
    qint64 m_skippedMs = 0;
};

// RUSAGE_THREAD counts only the calling thread, so work on worker threads or in child processes
// stays out of the main-thread figures.
rusage mainThreadUsage() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage;
}

// Adds user and system time. The microsecond parts are summed before the division, so a sum above
// 1e6 simply carries into whole seconds.
double cpuSeconds(const rusage &usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Builds the body of a completed two-channel transcript: 4500 words, each starting 400 after the
// one before and lasting 300, so the last ends at 1,800,000. Blocks of 50 words alternate channels
// (words 0–49 on channel 1, 50–99 on channel 2), so each channel gets 2250 words.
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

void BM_ProcessOneHourRecording(benchmark::State &state) {
    QTemporaryDir folder;
    // The job's copies go to the private folder under the cache folder: keep it here.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder.filePath("cache")));
    const QString recording = folder.filePath("hour.wav");
    // The recording and the record are made once, outside the timed loop. The same record bytes
    // are served by the poll route and decoded by the staged assembly.
    SynthesisedConversation::write(recording, folder.path(), recordingSeconds);
    const QByteArray record = transcriptRecord();

    LocalHttpServer server;
    server.setKeepsBodies(false);
    // Every scripted route answers at once. The create request reports queued, but the first poll
    // of tr-1 already returns the completed record.
    server.script("POST", "/v2/upload", {{200, R"({"upload_url":"https://cdn.example/u"})"}});
    server.script("POST", "/v2/transcript", {{200, R"({"id":"tr-1","status":"queued"})"}});
    server.script("GET", "/v2/transcript/tr-1", {{200, record}});
    const QJsonObject choice{
        {"index", 0},
        {"message",
         QJsonObject{{"role", "assistant"}, {"content", "# Budget\n\n## Summary\nWe agreed."}}},
        {"finish_reason", "stop"}};
    // The completion returns one choice that ends with stop and carries a short markdown body as
    // the notes text.
    server.script("POST", "/v1/chat/completions",
                  {{200, QJsonDocument(QJsonObject{{"id", "c"}, {"choices", QJsonArray{choice}}})
                             .toJson(QJsonDocument::Compact)}});
    // One clock serves the staged compression, the note timestamps and the whole job, so they all
    // share the same skipped-time view.
    ImmediateClock clock;

    for (auto _ : state) {
        // The stages one by one, as the job runs them.
        AudioPreprocessor::PreprocessedAudio trimmed;
        // Each stage is timed alone and fed from the one before, as the job would feed it: the
        // trimmed file goes to compression, the trim's original duration to assembly, and the
        // assembled segments to note writing.
        const double trim = BenchTiming::secondsTaken(
            [&] { trimmed = AudioPreprocessor::trimSilence(recording, folder.path()); });
        QString compressed;
        const double compress = BenchTiming::secondsTaken([&] {
            const AudioCompressor::Request request{trimmed.url, 2, folder.path(),
                                                   trimmed.quietFrames};
            compressed = QCoro::waitFor(AudioCompressor::compress(request, clock));
        });
        AssembledTranscript transcript;
        const double assembly = BenchTiming::secondsTaken([&] {
            const auto decoded = decodeRecord<AssemblyAITranscriptResponse>(record);
            transcript =
                TranscriptAssembly::assembleMultichannel(decoded, trimmed.originalDuration);
        });
        const QString notes = folder.filePath("notes");
        QDir().mkpath(notes);
        const double writing = BenchTiming::secondsTaken([&] {
            DailyNoteManager::appendFallbackTranscript({transcript.segments,
                                                        true,
                                                        clock.now(),
                                                        QString("Ana"),
                                                        notes,
                                                        {},
                                                        false,
                                                        transcript.duration});
        });
        // The staged run's compressed and trimmed files are handed to cleanup before the whole job
        // starts again from the original recording.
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
        // The completion callback is set before run is called, and it ends the local loop. The
        // thread waits inside exec, so the timing runs until the completion callback. The returned
        // task stays in a local until exec returns.
        QEventLoop untilComplete;
        job.setOnComplete([&](auto, auto) { untilComplete.quit(); });
        const rusage mainBefore = mainThreadUsage();
        const double whole = BenchTiming::secondsTaken([&] {
            auto task = job.run();
            untilComplete.exec();
        });
        const rusage mainAfter = mainThreadUsage();
        // CPU time and context switches (voluntary plus involuntary) are differences across the
        // job for this thread alone.
        state.counters["job_main_thread_cpu_s"] = cpuSeconds(mainAfter) - cpuSeconds(mainBefore);
        state.counters["job_main_thread_context_switches"] = double(
            mainAfter.ru_nvcsw + mainAfter.ru_nivcsw - mainBefore.ru_nvcsw - mainBefore.ru_nivcsw);

        // Compression is left out of the own-code share. For example, trim 9 s, assembly 0.5 s and
        // writing 0.5 s give 10 s, reported as 100 × 10 / 3600 ≈ 0.28 % of the hour.
        const double own = trim + assembly + writing;
        state.counters["trim_s"] = trim;
        state.counters["compress_s"] = compress;
        state.counters["assembly_s"] = assembly;
        state.counters["note_writing_s"] = writing;
        state.counters["job_total_s"] = whole;
        state.counters["own_code_pct_of_recording"] = 100 * own / recordingSeconds;
        state.counters["job_pct_of_recording"] = 100 * whole / recordingSeconds;
    }
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes. It is the peak of
    // the whole process, synthesis and setup included.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = usage.ru_maxrss / 1024.0;
}

// One iteration, since each pass processes the full hour twice: once stage by stage and once as a
// whole job.
BENCHMARK(BM_ProcessOneHourRecording)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
