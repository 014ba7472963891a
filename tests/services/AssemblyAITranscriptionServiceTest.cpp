/*
 * Drives AssemblyAITranscriptionService end to end against a LocalHttpServer that plays scripted
 * answers for the upload, submission and polling endpoints, while a ManualClock measures every
 * wait the service makes. Each test writes a 16 kHz WAV into a temporary folder and runs
 * transcribe through runWithClock. It then checks the recorded requests, the transcript or
 * exception, the seconds spent on the clock, the log lines, and that only the original recording
 * is left. A table of failure cases pins down which errors are retried (three attempts, 2 s then 4
 * s apart), which fail at once, and the 600 s polling limit.
 */
#include "AssemblyAITranscriptionService.h"
#include "AssemblyAITranscriptionError.h"
#include "AudioCompressor.h"
#include "JsonDecodingError.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "NetworkError.h"
#include "RealComponents.h"
#include "ServiceTestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace ServiceTestSupport;
using namespace std::chrono_literals;
using Answer = LocalHttpServer::Answer;
using Delivery = LocalHttpServer::Delivery;

namespace {

// The key must appear verbatim in authorization headers and never in any log line or error text;
// one failure case echoes it back in an error body to check that it is redacted.
const QString apiKey = QStringLiteral("aai-test-key-4711");

// The upload_url must be passed on as audio_url in the submission, and the id tr-1 becomes the
// polled path /v2/transcript/tr-1.
const QByteArray uploaded = R"({"upload_url":"https://cdn.example/upload/1"})";
const QByteArray submitted = R"({"id":"tr-1","status":"queued"})";
// A finished record with both utterances and per-channel words, so each run shows which source the
// service picked: mono runs must not report multichannelLabeled, stereo runs must.
const QByteArray completed = R"({"id":"tr-1","status":"completed","text":"hi there",
    "utterances":[{"speaker":"A","text":"hi","start":0,"end":500,"confidence":0.9},
                  {"speaker":"B","text":"there","start":600,"end":900,"confidence":0.8}],
    "channels":[{"channel_label":"1","words":[{"text":"hi","start":0,"end":500,"confidence":0.9}]},
                {"channel_label":"2","words":[{"text":"there","start":600,"end":900,"confidence":0.8}]}]})";

// Status defaults to 200 and the other Answer fields keep their defaults; the failure table builds
// Answers directly when it needs another content type or delivery.
Answer json(const QByteArray &body, int status = 200) {
    return {status, body};
}

class AssemblyAITranscriptionServiceTest : public ::testing::Test {
  protected:
    // Every test here needs the real ffmpeg, because the service compresses the recording to M4A
    // before uploading it.
    void SetUp() override { REQUIRE_REAL_COMPONENT(ffmpegProblem()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // 4 s with speech in the first second: trimming writes a copy.
    QString recording(int channels, bool mostlySilent = true) const {
        // Mono and stereo recordings get distinct names, so the file-list checks know exactly
        // which single file should remain.
        const QString wav = path(channels == 1 ? "rec.wav" : "stereo.wav");
        // Interleaved 16-bit samples, 4 s × 16000 Hz × channels, e.g. 64,000 for mono; when
        // mostlySilent, only the first 16000 × channels samples get the 6000-amplitude tone and
        // the rest stays zero.
        std::vector<std::int16_t> samples(std::size_t(4 * 16000 * channels));
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (!mostlySilent || i < std::size_t(16000 * channels))
                samples[i] = std::int16_t(6000 * std::sin(double(i) * 0.07));
        writeWav(wav, channels, 16000, samples);
        return wav;
    }

    // Scripts one successful run whose polls answer queued, processing and then finalRecord, so
    // the service must keep polling through statuses that are not final.
    void scriptHappyPath(const QByteArray &finalRecord = completed) {
        m_server.script("POST", "/v2/upload", {json(uploaded)});
        m_server.script("POST", "/v2/transcript", {json(submitted)});
        m_server.script("GET", "/v2/transcript/tr-1",
                        {json(R"({"id":"tr-1","status":"queued"})"),
                         json(R"({"id":"tr-1","status":"processing"})"), json(finalRecord)});
    }

    // A new service is built from the shared clock and server on each call; runWithClock drives
    // its task on m_clock, so elapsedSeconds can measure the service's waits exactly.
    AssembledTranscript transcribe(const QString &wav, int channels,
                                   QStringList models = {"universal-2"},
                                   AudioCompressor::Options compression = {}) {
        AssemblyAITranscriptionService service(apiKey, models, m_clock, m_server.baseUrl(),
                                               compression);
        return runWithClock(service.transcribe(wav, channels), m_clock);
    }

    qint64 elapsedSeconds(const QDateTime &since) const { return since.secsTo(m_clock.now()); }

    // Regular files only, sorted by name: this is how each test checks that trimmed copies and M4A
    // files were deleted.
    QStringList filesBeside() const {
        return QDir(m_dir.path()).entryList(QDir::Files, QDir::Name);
    }

    QTemporaryDir m_dir;
    ManualClock m_clock;
    LocalHttpServer m_server;
    // Collects the log of the whole test; the looping tests open their own LogCapture per pass
    // instead.
    LogCapture m_log;
};

TEST_F(AssemblyAITranscriptionServiceTest, MonoRecordingGoesThroughUploadSubmitAndPoll) {
    const QString wav = recording(1);
    scriptHappyPath();
    const QDateTime start = m_clock.now();

    const AssembledTranscript transcript = transcribe(wav, 1);

    ASSERT_EQ(transcript.segments.size(), 2);
    EXPECT_EQ(transcript.segments[1].text, "there");
    EXPECT_FALSE(transcript.multichannelLabeled) << "mono uses utterances even with channels";
    EXPECT_DOUBLE_EQ(transcript.duration, 4.0) << "the untrimmed length";
    // Three polls and 9 s means the service waits 3 s before each poll, the first one included.
    EXPECT_EQ(elapsedSeconds(start), 9) << "three polls, 3 s apart";

    const auto uploads = m_server.requests("POST", "/v2/upload");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0].headers.value("authorization"), apiKey.toUtf8());
    EXPECT_EQ(uploads[0].headers.value("content-type"), "application/octet-stream");
    // Bytes 4 to 7 of an MP4-family file hold the ftyp box type, so this tells the compressed M4A
    // apart from the WAV.
    EXPECT_EQ(uploads[0].body.mid(4, 4), "ftyp") << "the M4A is uploaded";

    const auto submissions = m_server.requests("POST", "/v2/transcript");
    ASSERT_EQ(submissions.size(), 1);
    EXPECT_EQ(submissions[0].headers.value("content-type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(submissions[0].body).object();
    EXPECT_EQ(body.value("audio_url").toString(), "https://cdn.example/upload/1");
    EXPECT_FALSE(body.contains("multichannel"));
    // Exactly four fields; a mono submission must leave multichannel out rather than send it as
    // false.
    EXPECT_EQ(body.size(), 4);

    const auto polls = m_server.requests("GET", "/v2/transcript/tr-1");
    EXPECT_EQ(polls.size(), 3);
    EXPECT_EQ(polls[0].headers.value("authorization"), apiKey.toUtf8());

    EXPECT_EQ(filesBeside(), QStringList({"rec.wav"})) << "trimmed copy and M4A removed";
    EXPECT_TRUE(m_log.contains(Log::Level::Debug, "AssemblyAITranscription",
                               "AssemblyAI status: processing"));
    EXPECT_TRUE(m_log.contains(Log::Level::Info, "AssemblyAITranscription",
                               "AssemblyAI transcription complete — 2 segments, multichannel: 0"));
    // The multichannel "Submitting" line is logged only for stereo, as the next test checks.
    EXPECT_FALSE(m_log.anyContains("Submitting"));
    EXPECT_FALSE(m_log.anyContains(apiKey));
}

TEST_F(AssemblyAITranscriptionServiceTest, StereoRecordingIsTranscribedByChannel) {
    const QByteArray withoutChannels = R"({"id":"tr-1","status":"completed",
        "utterances":[{"speaker":"A","text":"hi","start":0,"end":500,"confidence":0.9}]})";
    // Runs stereo twice, once with a finished record that has channels and once with only
    // utterances: the request always asks for multichannel, but multichannelLabeled follows what
    // came back.
    for (const bool hasChannels : {true, false}) {
        SCOPED_TRACE(hasChannels);
        LogCapture log;
        // A tone throughout, so there is no silence to trim and the service works on the recording
        // itself.
        const QString wav = recording(2, false);
        scriptHappyPath(hasChannels ? completed : withoutChannels);

        const AssembledTranscript transcript =
            transcribe(wav, 2, {"universal-3-pro", "universal-2"});

        EXPECT_EQ(transcript.multichannelLabeled, hasChannels);
        // m_server lives across both passes, so last() picks this pass's submission.
        const QJsonObject body =
            QJsonDocument::fromJson(m_server.requests("POST", "/v2/transcript").last().body)
                .object();
        EXPECT_EQ(body.value("multichannel"), QJsonValue(true));
        // The models are logged in the order they were given.
        EXPECT_TRUE(log.contains(Log::Level::Info, "AssemblyAITranscription",
                                 "Submitting multichannel transcription with speaker labels, "
                                 "models: [\"universal-3-pro\", \"universal-2\"]"));
        EXPECT_EQ(filesBeside(), QStringList({"stereo.wav"}))
            << "no trimmed copy was made; the M4A is removed, the recording kept";
    }
}

// One row of the failure table: the answers each endpoint plays, how the thrown exception is
// checked, how many uploads and submissions must reach the server, and how long the clock must
// have run.
struct FailureCase {
    const char *name;
    QList<Answer> uploadAnswers;
    QList<Answer> submitAnswers;
    QList<Answer> pollAnswers;
    std::function<void(const std::exception_ptr &)> checkError;
    int uploads;
    int submissions;
    qint64 waitedSeconds; // on the clock, from the first upload to the failure
};

// Turns a check on one exception type into a check on an exception_ptr: rethrowing lets catch
// match by type, the given check then inspects the error, and any other std::exception fails with
// its message. The default check only requires the type.
template <typename Error>
std::function<void(const std::exception_ptr &)>
expect(std::function<void(const Error &)> check = [](const Error &) {}) {
    return [check](const std::exception_ptr &failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Error &error) {
            check(error);
        } catch (const std::exception &other) {
            ADD_FAILURE() << "another error: " << other.what();
        }
    };
}

// Expects an API error with this HTTP status and a message taken from the payload; the table shows
// the fallbacks, "rate limited" for 429 with an empty object and "server error" for a 500 HTML
// page.
auto apiError(int status, const QString &message) {
    return expect<AssemblyAITranscriptionError>([=](const AssemblyAITranscriptionError &error) {
        EXPECT_EQ(error.kind(), AssemblyAITranscriptionError::Case::apiError);
        EXPECT_EQ(error.statusCode(), status);
        EXPECT_EQ(error.payloadMessage(), message);
    });
}

// Compares what() in full, which fixes the message format, the "no body" fallback for a body that
// is not UTF-8, and the redaction of the key.
auto assemblyError(const char *description) {
    return expect<AssemblyAITranscriptionError>([=](const AssemblyAITranscriptionError &error) {
        EXPECT_STREQ(error.what(), description);
    });
}

TEST_F(AssemblyAITranscriptionServiceTest, FailuresArePassedOnAndTemporaryFilesRemoved) {
    const Answer ok = json(uploaded);
    const Answer sub = json(submitted);
    // With a single scripted answer, the same answer serves every attempt, which is why the
    // rate-limited case counts three uploads.
    const Answer rateLimited = json("{}", 429);
    const Answer htmlError = {500, "<html><body>Internal Server Error</body></html>", "text/html"};
    // The dropConnection and cutShort deliveries surface as NetworkError; on upload or submission
    // they are retried three times over 6 s.
    const Answer dropped = {200, uploaded, "application/json", 0ms, Delivery::dropConnection};
    const Answer cutShort = {200, uploaded, "application/json", 0ms, Delivery::cutShort};
    // waitedSeconds traces the waits: three attempts cost 2 + 4 = 6 s, a single poll costs the 3 s
    // before it, a 500 on every poll is not fatal and runs into the 600 s limit, and 401, 413, 400
    // and decoding errors fail at once.
    const FailureCase cases[] = {
        {"upload rate limited three times",
         {rateLimited},
         {},
         {},
         apiError(429, "rate limited"),
         3,
         0,
         6},
        {"submission answers an HTML page with 500",
         {ok},
         {htmlError},
         {},
         apiError(500, "server error"),
         1,
         3,
         6},
        {"submission refused with 401",
         {ok},
         {json("Unauthorized", 401)},
         {},
         apiError(401, "Unauthorized"),
         1,
         1,
         0},
        {"upload too large",
         {json("Payload too large", 413)},
         {},
         {},
         assemblyError("AssemblyAI upload failed (413): Payload too large"),
         1,
         0,
         0},
        {"upload error body not UTF-8",
         {{400, "\xff\xfe\xfd", "application/octet-stream"}},
         {},
         {},
         assemblyError("AssemblyAI upload failed (400): no body"),
         1,
         0,
         0},
        {"error body echoes the key",
         {json("bad key " + apiKey.toUtf8(), 400)},
         {},
         {},
         assemblyError("AssemblyAI upload failed (400): bad key <redacted>"),
         1,
         0,
         0},
        {"connection dropped on every submission",
         {ok},
         {dropped},
         {},
         expect<NetworkError>(),
         1,
         3,
         6},
        {"upload body cut short", {cutShort}, {}, {}, expect<NetworkError>(), 3, 0, 6},
        {"upload answer is not JSON",
         {json("<html>ok</html>")},
         {},
         {},
         expect<JsonDecodingError>(),
         1,
         0,
         0},
        {"upload answer lacks upload_url",
         {json(R"({"url":"x"})")},
         {},
         {},
         expect<JsonDecodingError>(),
         1,
         0,
         0},
        {"submission answer truncated",
         {ok},
         {json(R"({"id":"tr-1","sta)")},
         {},
         expect<JsonDecodingError>(),
         1,
         1,
         0},
        {"transcription reports an error",
         {ok},
         {sub},
         {json(R"({"id":"tr-1","status":"error"})")},
         assemblyError("AssemblyAI transcription failed: unknown error"),
         1,
         1,
         3},
        {"poll connection dropped",
         {ok},
         {sub},
         {{200, completed, "application/json", 0ms, Delivery::dropConnection}},
         expect<NetworkError>(),
         1,
         1,
         3},
        {"poll answer has the wrong types",
         {ok},
         {sub},
         {json(R"({"id":"tr-1","status":3})")},
         expect<JsonDecodingError>(),
         1,
         1,
         3},
        {"poll never completes",
         {ok},
         {sub},
         {htmlError},
         assemblyError("AssemblyAI transcription timed out"),
         1,
         1,
         600},
    };
    // Each case gets its own server and log; m_clock carries on from the previous case, so the
    // start time is read afresh.
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        LogCapture log;
        server.script("POST", "/v2/upload", c.uploadAnswers);
        server.script("POST", "/v2/transcript", c.submitAnswers);
        server.script("GET", "/v2/transcript/tr-1", c.pollAnswers);
        const QString wav = recording(1);
        const QDateTime start = m_clock.now();
        AssemblyAITranscriptionService service(apiKey, {"universal-2"}, m_clock, server.baseUrl());
        try {
            runWithClock(service.transcribe(wav, 1), m_clock);
            ADD_FAILURE() << "no error";
        } catch (...) {
            c.checkError(std::current_exception());
        }
        EXPECT_EQ(server.requests("POST", "/v2/upload").size(), c.uploads);
        EXPECT_EQ(server.requests("POST", "/v2/transcript").size(), c.submissions);
        EXPECT_EQ(elapsedSeconds(start), c.waitedSeconds);
        // Whatever failed, the trimmed copy and the M4A must be gone; the recording is rewritten
        // under the same name on each pass.
        EXPECT_EQ(filesBeside(), QStringList({"rec.wav"}));
        EXPECT_FALSE(log.anyContains(apiKey));
    }
}

TEST_F(AssemblyAITranscriptionServiceTest, RetriesWaitTwoThenFourSecondsAndReopenTheFile) {
    const QString wav = recording(1);
    // Two different retryable statuses before success, so exactly three uploads and two waits.
    m_server.script("POST", "/v2/upload", {json("{}", 429), json("{}", 503), json(uploaded)});
    m_server.script("POST", "/v2/transcript", {json(submitted)});
    m_server.script("GET", "/v2/transcript/tr-1", {json(completed)});

    transcribe(wav, 1);

    const auto uploads = m_server.requests("POST", "/v2/upload");
    ASSERT_EQ(uploads.size(), 3);
    // A non-empty first body keeps the equality checks below from passing on empty bodies.
    EXPECT_GT(uploads[0].bodySize, 0);
    EXPECT_EQ(uploads[1].body, uploads[0].body) << "each attempt sends the whole file again";
    EXPECT_EQ(uploads[2].body, uploads[0].body);
    // Retry numbers count attempts: the second of three follows a 2 s wait and the third a 4 s
    // wait, each preceded by a line naming why the last attempt failed.
    const QStringList expected = {
        "AssemblyAI rate limited — will retry",
        "AssemblyAI retry 2/3 after 2.000000s",
        "AssemblyAI server error 503 — will retry",
        "AssemblyAI retry 3/3 after 4.000000s",
    };
    // Only lines containing "retry" are compared, so other log lines from the run don't matter.
    QStringList retryLines;
    for (const QString &line : m_log.lines("AssemblyAITranscription"))
        if (line.contains("retry"))
            retryLines.append(line);
    EXPECT_EQ(retryLines, expected);
}

TEST_F(AssemblyAITranscriptionServiceTest, PollsTheTranscriptIdAsOneEncodedSegment) {
    const QString wav = recording(1);
    m_server.script("POST", "/v2/upload", {json(uploaded)});
    // Left unencoded, an id with '/', '?', '#', a space and '%' would add path segments or cut the
    // path short.
    m_server.script("POST", "/v2/transcript", {json(R"({"id":"a/b?c#d %","status":"queued"})")});
    m_server.script("GET", "/v2/transcript/a/b?c#d %", {json(completed)});

    transcribe(wav, 1);

    const auto polls = m_server.requests();
    ASSERT_EQ(polls.size(), 3);
    // In order, the requests are upload, submission and poll; the poll target encodes '/' as %2F,
    // '?' as %3F, '#' as %23, the space as %20 and '%' as %25.
    EXPECT_EQ(polls[2].target, "/v2/transcript/a%2Fb%3Fc%23d%20%25");

    AssemblyAITranscriptionService service(apiKey, {"universal-2"}, m_clock, m_server.baseUrl());
    // pollPath refuses an id that would form an empty segment or a dot segment, since "." and ".."
    // change the path when it is resolved.
    for (const QString &id : {QString(), QStringLiteral("."), QStringLiteral("..")})
        EXPECT_THROW(service.pollPath(id), AssemblyAITranscriptionError) << id.toStdString();
}

TEST_F(AssemblyAITranscriptionServiceTest, FailedCompressionRemovesTheTrimmedCopy) {
    const QString wav = recording(1);
    AudioCompressor::Options broken;
    // A program path that cannot exist, so starting ffmpeg fails.
    broken.program = "/nonexistent/ffmpeg";
    // The failure arrives as std::system_error, and the trimmed copy made before compression is
    // still removed.
    EXPECT_THROW(transcribe(wav, 1, {"universal-2"}, broken), std::system_error);
    EXPECT_EQ(filesBeside(), QStringList({"rec.wav"}));
    // Compression comes before any network request, so the server sees none.
    EXPECT_TRUE(m_server.requests().isEmpty());
}

} // namespace

namespace {

// The polling limit counts monotonic time: a step of the wall clock while polling
// neither ends it early nor stretches it.
TEST_F(AssemblyAITranscriptionServiceTest, PollLimitIgnoresStepsOfTheWallClock) {
    // Each case steps the wall clock by two hours once polling has begun: stepped forward, the run
    // still finishes after the usual 9 s; stepped back, it keeps polling until the 600 s limit.
    const struct {
        const char *name;
        qint64 stepSeconds;
        QList<Answer> polls;
        bool completes;
        qint64 pollingSeconds;
    } cases[] = {
        {"wall clock jumps ahead",
         7200,
         {json(R"({"id":"tr-1","status":"queued"})"),
          json(R"({"id":"tr-1","status":"processing"})"), json(completed)},
         true,
         9},
        {"wall clock jumps back",
         -7200,
         {json(R"({"id":"tr-1","status":"processing"})")},
         false,
         600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        server.script("POST", "/v2/upload", {json(uploaded)});
        server.script("POST", "/v2/transcript", {json(submitted)});
        server.script("GET", "/v2/transcript/tr-1", c.polls);
        // Steps the wall clock once polling has begun.
        QTimer stepper;
        // Runs on the event loop while the transcription is under way; it waits for the server to
        // record a poll, then steps the clock once and stops itself.
        QObject::connect(&stepper, &QTimer::timeout, [&] {
            if (server.requests("GET", "/v2/transcript/tr-1").isEmpty())
                return;
            m_clock.setNow(m_clock.now().addSecs(c.stepSeconds));
            stepper.stop();
        });
        // Fires every millisecond of real time until it has stepped once.
        stepper.start(1);
        const QString wav = recording(1);
        // Measured on the monotonic clock; the expected 9 and 600 s hold for both directions only
        // if setNow leaves that clock alone.
        const auto start = m_clock.monotonicNow();
        AssemblyAITranscriptionService service(apiKey, {"universal-2"}, m_clock, server.baseUrl());

        // Only a timeout error sets timedOut; any other AssemblyAITranscriptionError leaves it
        // false and fails the check for the case that must time out.
        bool timedOut = false;
        try {
            runWithClock(service.transcribe(wav, 1), m_clock);
        } catch (const AssemblyAITranscriptionError &error) {
            timedOut = error.kind() == AssemblyAITranscriptionError::Case::timeout;
        }
        EXPECT_EQ(timedOut, !c.completes);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(m_clock.monotonicNow() - start)
                      .count(),
                  c.pollingSeconds);
    }
}

} // namespace
