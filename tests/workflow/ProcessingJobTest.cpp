/*
 * Tests ProcessingJob end to end against a scripted local server that stands in for the upload,
 * transcript and chat endpoints. inputs() writes a 4-second temp recording and fills the job's
 * inputs, and the arrange lambdas or test bodies script the server. run() sets the completion
 * callback, starts the job and pumps the event loop until the callback fires. Tests then check the
 * callback's location and title, the job's error and stage, the recorded events, the day's
 * document and index, and where the recording ended up. A parameterised suite covers each way a
 * job can end without a note.
 */
#include "ProcessingJob.h"

#include "DateFormatting.h"
#include "PrivateTempDirectory.h"
#include "WorkflowTestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

using namespace WorkflowTest;
using namespace std::chrono_literals;

namespace {

// The Decisions section holds only "None" and the note ends in a tags comment. The success test
// expects the section dropped and the tags moved into the note's header line.
const QString structuredNote = "# Weekly sync\n\n## Summary\nWe agreed on the budget. Then we "
                               "left.\n\n## Decisions\nNone\n\n<!-- tags: budget, hiring -->";

// Collects what the completion callback received. calls lets run() check the callback fired
// exactly once, and location stays empty when no note was saved.
struct Completion {
    int calls = 0;
    std::optional<QString> location;
    std::optional<QString> title;
};

// Builds a meeting lasting the given minutes from start, so 30 gives an end 1800 s later, with two
// attendees.
MeetingEvent meeting(const QString &id, const QDateTime &start, int minutes) {
    return {id, "Meeting " + id, start, start.addSecs(minutes * 60), {"Ana", "Bo"}, std::nullopt};
}

class ProcessingJobTest : public WorkflowFixture {
  protected:
    ProcessingJob::Inputs inputs() {
        // Also stores the path in audioPath. The recording is 4 s long.
        audioPath = PrivateTempDirectory::createFile("tallowmere_test.wav");
        writeRecording(audioPath, 4);
        // Keep-audio is off and the audio is a temp recording. A successful job deletes the file,
        // and a failed one moves it to the notes folder.
        return {
            .audioURL = audioPath,
            .openAIAPIKey = "sk-test-openai",
            .assemblyAIAPIKey = "aai-test-key",
            .speechModels = {"universal-2"},
            .speakerName = QString("Ana"),
            .saveLocation = notesFolder(),
            .keepAudioEnabled = false,
            .recordingDate = clock.now(),
            .activeMeeting = std::nullopt,
            .isTempAudio = true,
            .channelCount = 1,
            .allMeetings = {},
        };
    }

    // The recording as keep-audio leaves it, in the notes folder.
    ProcessingJob::Inputs keptRecordingInputs() {
        ProcessingJob::Inputs in = inputs();
        const QString kept = QDir(notesFolder()).filePath("2026-03-05_1507_recording.wav");
        QFile::rename(in.audioURL, kept);
        in.audioURL = kept;
        // Marks the file as not temporary. Both tests that use these inputs expect the file still
        // to exist when the job ends.
        in.isTempAudio = false;
        in.keepAudioEnabled = true;
        return in;
    }

    Completion run(ProcessingJob &job) {
        Completion completion;
        // The callback captures completion by reference, so it must not fire after run() returns.
        // The check that calls is 1 after settle() catches any second call.
        job.setOnComplete([&](std::optional<QString> location, std::optional<QString> title) {
            ++completion.calls;
            completion.location = location;
            completion.title = title;
        });
        // Keeps the returned task alive while the loop is pumped.
        auto task = job.run();
        EXPECT_TRUE(pumpUntil([&] { return completion.calls > 0; }, 120000));
        settle();
        EXPECT_EQ(completion.calls, 1);
        return completion;
    }

    QString audioPath;
};

// Every way a job can end without its note, and what is left of the recording.
struct FailureCase {
    const char *name;
    // Runs after inputs() and before the job is built, so it can edit the inputs, script the
    // server or remove the file.
    std::function<void(WorkflowFixture &, ProcessingJob::Inputs &)> arrange;
    // Empty when the job ends without a message, as when the document cannot be written.
    std::optional<QString> errorMessage;
    // Expected events in order. The list is empty when the job stops before any transcription.
    QStringList events;
    // True when the recording survives and lands in the notes folder. False when there was no file
    // to move, or the recording was silence.
    bool recordingMovedToNotes;
};

class ProcessingJobFailureTest : public ProcessingJobTest,
                                 public ::testing::WithParamInterface<FailureCase> {};

// The event both no-speech cases expect: a 4-second mono recording whose transcript has no
// segments.
const QString transcriptionCompletedNoSpeech =
    "transcriptionCompleted channels=1 duration=4 segments=0";

// The cases stop the job at successive stages: a missing key or file, upload, submission, polling,
// an empty transcript, and saving.
const FailureCase failureCases[] = {
    {"NoOpenAIKey",
     [](auto &, auto &in) { in.openAIAPIKey.clear(); },
     "No OpenAI API key",
     {},
     true},
    {"NoOpenAIKeyAndNoFile",
     [](auto &, auto &in) {
         // The message names the missing key rather than the file, yet with the file gone nothing
         // is left to move.
         in.openAIAPIKey.clear();
         QFile::remove(in.audioURL);
     },
     "No OpenAI API key",
     {},
     false},
    {"AudioFileMissing",
     [](auto &, auto &in) { QFile::remove(in.audioURL); },
     "Audio file not found",
     {},
     false},
    {"NoAssemblyAIKey",
     [](auto &, auto &in) { in.assemblyAIAPIKey.clear(); },
     "No AssemblyAI API key",
     {},
     true},
    {"UploadUnauthorized",
     [](auto &t, auto &) { t.server.script("POST", "/v2/upload", {status(401)}); },
     "Invalid AssemblyAI API key",
     {"transcriptionFailed error=Invalid AssemblyAI API key"},
     true},
    {"UploadForbidden",
     [](auto &t, auto &) { t.server.script("POST", "/v2/upload", {status(403)}); },
     "AssemblyAI error (403)",
     {"transcriptionFailed error=AssemblyAI error (403)"},
     true},
    {"SubmissionRateLimited",
     [](auto &t, auto &) {
         // scriptTranscript supplies the other answers, and the submission itself is scripted to
         // answer 429.
         scriptTranscript(t.server, {});
         t.server.script("POST", "/v2/transcript", {status(429)});
     },
     "AssemblyAI rate limited — try again",
     {"transcriptionFailed error=AssemblyAI rate limited — try again"},
     true},
    {"ServerErrorsUntilRetriesRunOut",
     [](auto &t, auto &) { t.server.script("POST", "/v2/upload", {status(500)}); },
     "AssemblyAI error (500)",
     {"transcriptionFailed error=AssemblyAI error (500)"},
     true},
    {"TranscriptionReportsError",
     [](auto &t, auto &) {
         scriptTranscript(t.server, {});
         t.server.script("GET", "/v2/transcript/tr-1",
                         {{200, R"({"id":"tr-1","status":"error","error":"audio too noisy"})"}});
     },
     "AssemblyAI failed: audio too noisy",
     {"transcriptionFailed error=AssemblyAI failed: audio too noisy"},
     true},
    {"PollingTimesOut",
     [](auto &t, auto &) {
         // Every poll sees processing, so the job gives up with its time-out message.
         scriptTranscript(t.server, {});
         t.server.script("GET", "/v2/transcript/tr-1",
                         {{200, R"({"id":"tr-1","status":"processing"})"}});
     },
     "AssemblyAI transcription timed out",
     {"transcriptionFailed error=AssemblyAI transcription timed out"},
     true},
    {"ConnectionDroppedWhilePolling",
     [](auto &t, auto &) {
         // The poll's connection is dropped, which ends in the generic failure message.
         scriptTranscript(t.server, {});
         t.server.script(
             "GET", "/v2/transcript/tr-1",
             {{200, "{}", "application/json", 0ms, LocalHttpServer::Delivery::dropConnection}});
     },
     "Transcription failed",
     {"transcriptionFailed error=Transcription failed"},
     true},
    {"NoWordsInSpeech",
     [](auto &t, auto &) { scriptWordlessTranscript(t.server); },
     "No speech detected — recording kept",
     {transcriptionCompletedNoSpeech},
     true},
    {"NoWordsInSilence",
     [](auto &t, auto &in) {
         // Only the audio differs from NoWordsInSpeech. Yet the message loses "recording kept" and
         // the file is not moved.
         writeRecording(in.audioURL, 4, 1, 0);
         scriptWordlessTranscript(t.server);
     },
     "No speech detected",
     {transcriptionCompletedNoSpeech},
     false},
    {"DailyDocumentCannotBeWritten",
     [](auto &t, auto &) {
         // Transcription and structuring succeed, so the failure lands at saving. No error message
         // is expected, and only the transcription event.
         scriptTranscript(t.server, conversation(2, 5));
         t.server.script("POST", "/v1/chat/completions", {chatAnswer(structuredNote)});
         QDir().mkpath(t.dailyDocumentPath()); // a folder where the document should be
     },
     std::nullopt,
     {"transcriptionCompleted channels=1 duration=4 segments=2"},
     true},
};

TEST_P(ProcessingJobFailureTest, EndsWithoutNoteAndKeepsWhatWasSaid) {
    const FailureCase &c = GetParam();
    ProcessingJob::Inputs in = inputs();
    c.arrange(*this, in);
    ProcessingJob job(in, services());

    // Read before the run, since a failed job moves or removes this file.
    const QByteArray recorded = fileBytes(in.audioURL);

    const Completion completion = run(job);

    EXPECT_FALSE(completion.location);
    EXPECT_EQ(job.errorMessage(), c.errorMessage);
    EXPECT_EQ(events(), c.events);
    // Every case empties the temp folder, because the recording is either moved or gone.
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();
    const QStringList kept = notesFiles().filter("_recording.wav");
    if (c.recordingMovedToNotes) {
        EXPECT_EQ(kept, QStringList{"2026-03-05_1507_recording.wav"});
        EXPECT_EQ(fileBytes(QDir(notesFolder()).filePath("2026-03-05_1507_recording.wav")),
                  recorded);
        EXPECT_TRUE(
            log.contains(Log::Level::Info, "ProcessingJob",
                         "Recording kept in the notes folder as 2026-03-05_1507_recording.wav"));
    } else {
        EXPECT_TRUE(kept.isEmpty());
    }
    // In the last case a folder sits at this path, so isFile() is false there too.
    EXPECT_FALSE(QFileInfo(dailyDocumentPath()).isFile());
}

// Names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Endings, ProcessingJobFailureTest, ::testing::ValuesIn(failureCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProcessingJobTest, KeptRecordingMovesBesideAnEarlierOneOfTheSameMinute) {
    // An empty file already holds the minute's name, so the failed job's recording has to take the
    // -2 name.
    QFile(QDir(notesFolder()).filePath("2026-03-05_1507_recording.wav")).open(QIODevice::WriteOnly);
    ProcessingJob::Inputs in = inputs();
    // A 401 on upload makes the job fail early, and a failed job keeps its recording.
    server.script("POST", "/v2/upload", {status(401)});
    ProcessingJob job(in, services());
    run(job);
    EXPECT_EQ(notesFiles().filter("_recording"),
              (QStringList{"2026-03-05_1507_recording-2.wav", "2026-03-05_1507_recording.wav"}));
    // 0 bytes for the empty file plus 4 s × 16000 Hz × 2 bytes plus the 44-byte header gives
    // 128044 bytes. So the new file holds the whole recording, and the old one kept its own size.
    EXPECT_EQ(QFileInfo(QDir(notesFolder()).filePath("2026-03-05_1507_recording-2.wav")).size(),
              QFileInfo(QDir(notesFolder()).filePath("2026-03-05_1507_recording.wav")).size() +
                  4 * 16000 * 2 + 44);
}

TEST_F(ProcessingJobTest, RecordingStaysInPlaceWhenTheNotesFolderIsGone) {
    ProcessingJob::Inputs in = inputs();
    server.script("POST", "/v2/upload", {status(401)});
    // With the notes folder gone the move fails, and the file stays in the private folder.
    QDir(notesFolder()).removeRecursively();
    ProcessingJob job(in, services());
    run(job);
    EXPECT_EQ(tempFiles(), QStringList{"tallowmere_test.wav"});
    // This error line shows the folder as <private>, while some other log line still carries the
    // full path.
    EXPECT_TRUE(log.contains(Log::Level::Error, "ProcessingJob",
                             "Could not move the recording into the notes folder — it stays at "
                             "<private>/tallowmere_test.wav"));
    EXPECT_TRUE(log.anyContains(in.audioURL));
}

TEST_F(ProcessingJobTest, StructuredNoteIsSavedAndTheRecordingDeleted) {
    ProcessingJob::Inputs in = inputs();
    scriptTranscript(server, conversation(3, 6));
    server.script("POST", "/v1/chat/completions", {chatAnswer(structuredNote)});
    ProcessingJob job(in, services());

    const Completion completion = run(job);

    EXPECT_EQ(completion.location, dailyDocumentPath());
    EXPECT_EQ(completion.title, "Weekly sync");
    // The stage stays at saving after completion.
    EXPECT_EQ(job.stage(), ProcessingStage::saving);
    EXPECT_FALSE(job.errorMessage());
    const QString document = dailyDocument();
    const QString time = DateFormatting::shortTime(clock.now());
    // The header line shows the time, a length of 0m 4s, 2 speakers and the tags from the note's
    // comment. The note's headings drop one level, so "# Weekly sync" becomes "## Weekly sync" and
    // "## Summary" becomes "### Summary".
    EXPECT_TRUE(document.contains("## Weekly sync\n*" + time +
                                  " · 0m 4s · 2 speakers · tags: budget, hiring*\n\n### "
                                  "Summary\nWe agreed"))
        << document.toStdString();
    // The "None" Decisions section is omitted, and a structured note carries no full transcript.
    EXPECT_FALSE(document.contains("Decisions"));
    EXPECT_FALSE(document.contains("Full Transcript"));
    // The index entry holds the title, the time, whole minutes and only the summary's first
    // sentence, without "Then we left."
    EXPECT_TRUE(
        indexText().contains("- **Weekly sync** (" + time + ", 0m) — We agreed on the budget."));
    EXPECT_TRUE(tempFiles().isEmpty());
    EXPECT_TRUE(notesFiles().filter(".wav").isEmpty());
    EXPECT_EQ(events(), QStringList{"transcriptionCompleted channels=1 duration=4 segments=3"});
}

TEST_F(ProcessingJobTest, NoteCutShortByTheModelKeepsTheWholeTranscript) {
    ProcessingJob::Inputs in = inputs();
    const QList<Utterance> said = conversation(4, 5);
    scriptTranscript(server, said);
    // The finish reason "length" marks the answer as cut short.
    server.script("POST", "/v1/chat/completions",
                  {chatAnswer("# Budget\n\n## Summary\nWe talked about mon", "length")});
    ProcessingJob job(in, services());

    run(job);

    const QString document = dailyDocument();
    // The cut note is marked partial, and a full transcript follows the cut text with every
    // utterance in it.
    EXPECT_TRUE(document.contains(" · partial*")) << document.toStdString();
    const qsizetype full = document.indexOf("\n### Full Transcript\n");
    ASSERT_GT(full, document.indexOf("We talked about mon"));
    for (const Utterance &u : said)
        EXPECT_TRUE(document.mid(full).contains(u.text)) << u.text.toStdString();
}

TEST_F(ProcessingJobTest, StructuringFailureSavesTheRawTranscript) {
    ProcessingJob::Inputs in = inputs();
    // With structuring failing, the heading comes from the active meeting's title and the
    // completion carries no title.
    in.activeMeeting = meeting("m1", clock.now(), 30);
    scriptTranscript(server, conversation(2, 5));
    server.script("POST", "/v1/chat/completions",
                  {status(401, R"({"error":{"message":"bad key","type":"auth"}})")});
    ProcessingJob job(in, services());

    const Completion completion = run(job);

    EXPECT_EQ(completion.location, dailyDocumentPath());
    EXPECT_FALSE(completion.title);
    EXPECT_TRUE(dailyDocument().contains("## Meeting m1\n"));
    EXPECT_TRUE(dailyDocument().contains("could not be structured automatically"));
    EXPECT_TRUE(tempFiles().isEmpty());
    EXPECT_TRUE(notesFiles().filter(".wav").isEmpty());
}

TEST_F(ProcessingJobTest, ThreeMeetingsWithTheSecondFailingGiveThreeSections) {
    ProcessingJob::Inputs in = inputs();
    const QDateTime start = clock.now();
    // Three 10-minute meetings starting at 0, 600 and 1200 s. Each utterance, given in ms, falls
    // inside one of them: 60–120 s, 660–720 s and 1260–1320 s.
    in.allMeetings = {meeting("a", start, 10), meeting("b", start.addSecs(600), 10),
                      meeting("c", start.addSecs(1200), 10)};
    scriptTranscript(server, {{"A", "first meeting words", 60000, 120000},
                              {"B", "second meeting words", 660000, 720000},
                              {"A", "third meeting words", 1260000, 1320000}});
    // Chat answers go out in order, one per meeting, so the middle meeting gets the 401.
    server.script("POST", "/v1/chat/completions",
                  {chatAnswer("# Alpha\n\n## Summary\nOne."),
                   status(401, R"({"error":{"message":"bad key","type":"auth"}})"),
                   chatAnswer("# Gamma\n\n## Summary\nThree.")});
    ProcessingJob job(in, services());

    const Completion completion = run(job);

    // The completion reports the first meeting's title.
    EXPECT_EQ(completion.title, "Alpha");
    const QString document = dailyDocument();
    const qsizetype alpha = document.indexOf("## Alpha\n");
    const qsizetype second = document.indexOf("## Meeting b\n");
    const qsizetype gamma = document.indexOf("## Gamma\n");
    EXPECT_TRUE(alpha > 0 && second > alpha && gamma > second) << document.toStdString();
    // The failed middle section keeps the calendar's name and is marked unstructured.
    EXPECT_TRUE(document.mid(second, gamma - second).contains("unstructured"));
    EXPECT_TRUE(document.contains("attendees: Ana, Bo"));
    EXPECT_EQ(job.stage(), ProcessingStage::saving);
    EXPECT_TRUE(log.contains(Log::Level::Info, "ProcessingJob",
                             "Multi-meeting split: 3 meetings detected"));
}

TEST_F(ProcessingJobTest, NoSpeechWithKeptAudioReportsTheRecording) {
    // These inputs come from keptRecordingInputs(), so the recording already sits in the notes
    // folder.
    const ProcessingJob::Inputs in = keptRecordingInputs();
    const QString kept = in.audioURL;
    scriptTranscript(server, {});
    ProcessingJob job(in, services());

    const Completion completion = run(job);

    // With no speech and kept audio, the job reports the recording itself as its location instead
    // of an error.
    EXPECT_EQ(completion.location, kept);
    EXPECT_FALSE(job.errorMessage());
    EXPECT_TRUE(QFileInfo::exists(kept));
}

TEST_F(ProcessingJobTest, CopiesOfAKeptRecordingStayInThePrivateFolder) {
    const ProcessingJob::Inputs in = keptRecordingInputs();
    const QString kept = in.audioURL;
    scriptTranscript(server, conversation(2, 5));
    server.script("POST", "/v1/chat/completions", {chatAnswer(structuredNote)});
    // The upload waits while the test looks at what the processing made meanwhile.
    server.holdAnswers();
    // Releases the held answers if an assertion returns early, so the job can still finish.
    auto release = qScopeGuard([&] { server.releaseAnswers(); });
    ProcessingJob job(in, services());
    Completion completion;
    job.setOnComplete([&](std::optional<QString> location, std::optional<QString>) {
        ++completion.calls;
        completion.location = location;
    });
    auto task = job.run();

    // Waits until the upload has been sent, which is the point where the test inspects the trimmed
    // copies.
    ASSERT_TRUE(pumpUntil([&] { return !server.requests("POST", "/v2/upload").isEmpty(); }, 60000));
    EXPECT_EQ(QDir(notesFolder()).entryList({"*.wav", "*.m4a"}, QDir::Files),
              QStringList{"2026-03-05_1507_recording.wav"})
        << "nothing beside the kept recording, where a crash would leave it";
    const QDir privateFolder(PrivateTempDirectory::path());
    const QStringList copies{"2026-03-05_1507_recording.trimmed.m4a",
                             "2026-03-05_1507_recording.trimmed.wav"};
    // Both trimmed copies sit in the private folder under the kept recording's base name, readable
    // and writable by the owner alone.
    EXPECT_EQ(privateFolder.entryList({"2026-03-05_1507_*"}, QDir::Files, QDir::Name), copies);
    for (const QString &copy : copies)
        EXPECT_EQ(QFileInfo(privateFolder.filePath(copy)).permissions(),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)
            << copy.toStdString();

    // Dismissed so the answers are released once, here, and not again when the scope ends.
    release.dismiss();
    server.releaseAnswers();
    ASSERT_TRUE(pumpUntil([&] { return completion.calls > 0; }, 120000));
    settle();
    EXPECT_TRUE(completion.location);
    // The copies are removed once the job finishes, while the kept recording remains.
    EXPECT_EQ(privateFolder.entryList({"2026-03-05_1507_*"}, QDir::Files), QStringList());
    EXPECT_TRUE(QFileInfo::exists(kept));
}

} // namespace
