/*
 * Tests RecordingPipeline from start to stop through fakes: a capture backend that gets PCM on
 * demand, a calendar store, and a microphone authorisation whose answer each test sets. The
 * fixture's clock drives the tick count and the 8-second life of error states. record() feeds one
 * second of audio per tick before stopping, and a stopped recording that is long enough becomes a
 * job listed in activeJobs() until it reports. Tests check state, the files in the private and
 * notes folders, events and logs.
 */
#include "RecordingPipeline.h"

#include "DailyNoteManager.h"
#include "FakeAudioCaptureBackend.h"
#include "FakeCalendarStore.h"
#include "FileSystemCalls.h"
#include "SmallTmpfs.h"
#include "UnprivilegedChild.h"
#include "WavTestFile.h"
#include "WorkflowTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <sys/stat.h>

using namespace WorkflowTest;
using namespace std::chrono_literals;

namespace {

// Each access request is counted and sets the status from grants, so a test sets current and
// grants before each start.
class FakeMicrophone final : public MicrophoneAuthorization {
  public:
    Status status() const override { return current; }
    QCoro::Task<bool> requestAccess() override {
        ++requests;
        current = grants ? Status::Authorized : Status::Denied;
        co_return grants;
    }
    Status current = Status::Authorized;
    bool grants = true;
    int requests = 0;
};

int modeOf(const QString &path) {
    // Returns permission bits only. A failed stat leaves info zeroed, which gives 0.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return static_cast<int>(info.st_mode & 0777);
}

class RecordingPipelineTest : public WorkflowFixture {
  public:
    RecordingPipelineTest() { pipeline.setSettings(settings.get()); }
    // Jobs still running, after a failed assertion too, would outlive the clock and server.
    ~RecordingPipelineTest() override { jobsDone(); }

    // Records `seconds` ticks of a voice on the microphone, then stops.
    void record(int seconds) {
        pipeline.startRecording();
        ASSERT_TRUE(pipeline.isRecording());
        for (int s = 0; s < seconds; ++s) {
            // pcm's first argument is the chunk length in seconds, as the sync test's
            // tenth-of-a-second chunks show. Each tick gets one chunk and one clock second.
            backend.deliver(mic, pcm(1, 3000));
            clock.advance(1s);
        }
        // Lets the pipeline take in the delivered audio before the stop.
        settle();
        pipeline.stopRecording();
    }

    bool jobsDone() {
        // True once every job has reported within the pump bound. The destructor calls it too.
        return pumpUntil([this] { return pipeline.activeJobs().isEmpty(); }, 120000);
    }

    FakeAudioCaptureBackend backend;
    std::shared_ptr<FakeCalendarStore> calendar = std::make_shared<FakeCalendarStore>();
    FakeMicrophone microphone;
    // Declared after the fakes it refers to, so it is built after them and destroyed before them.
    RecordingPipeline pipeline{{backend, calendar, microphone, services()}};
};

TEST_F(RecordingPipelineTest, MinimumIsCountedInTicks) {
    pipeline.startRecording();
    // 4900 ms counts as four whole ticks, with the fraction ignored. Stopping then makes no job
    // and deletes the file.
    clock.advance(4900ms); // four ticks
    EXPECT_EQ(pipeline.recordingDuration(), 4);
    pipeline.stopRecording();
    EXPECT_EQ(pipeline.state(), RecordingState::idle());
    EXPECT_TRUE(pipeline.activeJobs().isEmpty());
    EXPECT_TRUE(tempFiles().isEmpty());

    scriptTranscript(server, {});
    // Five ticks are enough for a job, and the duration resets to 0 once stopped.
    record(5);
    EXPECT_EQ(pipeline.activeJobs().size(), 1);
    EXPECT_EQ(pipeline.recordingDuration(), 0);
    EXPECT_TRUE(jobsDone());
    // The too-short recording still logged its start, and the empty transcript ends as noteFailed.
    EXPECT_EQ(events(), (QStringList{"recordingStarted hasMeeting=false systemAudio=false",
                                     "recordingStarted hasMeeting=false systemAudio=false",
                                     "transcriptionCompleted channels=1 duration=5 segments=0",
                                     "noteFailed"}));
}

TEST_F(RecordingPipelineTest, RefusedStartsLeaveNoTrace) {
    pipeline.setAutoModeActive(true);
    pipeline.toggleRecording();
    EXPECT_EQ(pipeline.state(), RecordingState::idle());
    EXPECT_TRUE(log.contains(Log::Level::Info, "Pipeline",
                             "Manual recording blocked — auto mode is active"));

    pipeline.setAutoModeActive(false);
    // Without settings the start is refused before the backend is touched.
    pipeline.setSettings(nullptr);
    pipeline.startRecording();
    EXPECT_FALSE(pipeline.isRecording());
    EXPECT_EQ(backend.startCount(mic), 0);

    pipeline.setSettings(settings.get());
    pipeline.startRecording();
    // A second start or stop in the same state changes nothing and is not reported as a failure.
    pipeline.startRecording();
    EXPECT_EQ(backend.startCount(mic), 1);
    pipeline.stopRecording();
    pipeline.stopRecording();
    EXPECT_EQ(pipeline.state(), RecordingState::idle());
    EXPECT_TRUE(events().filter("recordingFailed").isEmpty());
}

TEST_F(RecordingPipelineTest, DeniedMicrophoneShowsItsMessageForEightSeconds) {
    microphone.current = MicrophoneAuthorization::Status::Denied;
    pipeline.startRecording();
    EXPECT_EQ(pipeline.state(), RecordingState::error("Microphone access denied — check System "
                                                      "Settings > Privacy"));
    // The error lasts through 7999 ms and clears at 8000 ms.
    clock.advance(7999ms);
    EXPECT_EQ(pipeline.state().kind, RecordingState::Case::error);
    clock.advance(1ms);
    EXPECT_EQ(pipeline.state(), RecordingState::idle());
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(RecordingPipelineTest, UndecidedMicrophoneAsksThenStartsOnlyWhenGranted) {
    microphone.current = MicrophoneAuthorization::Status::NotDetermined;
    // The first attempt asks and is refused, so the pipeline stays idle and records no event.
    microphone.grants = false;
    pipeline.startRecording();
    settle();
    EXPECT_EQ(pipeline.state(), RecordingState::idle());

    microphone.current = MicrophoneAuthorization::Status::NotDetermined;
    microphone.grants = true;
    const MeetingEvent standup{"s1", "Standup", clock.now(), clock.now().addSecs(900), {}, {}};
    pipeline.startRecording(standup);
    settle();
    EXPECT_TRUE(pipeline.isRecording());
    // Two starts made two requests, and only the granted one, with the meeting passed in, logged a
    // start.
    EXPECT_EQ(microphone.requests, 2);
    EXPECT_EQ(events(), QStringList{"recordingStarted hasMeeting=true systemAudio=false"});
}

TEST_F(RecordingPipelineTest, CaptureThatCannotStartIsReportedAndCleanedUp) {
    backend.failNextStart(mic, "Connection refused");
    pipeline.startRecording();
    EXPECT_EQ(pipeline.state(),
              RecordingState::error("Failed to start recording: Connection refused"));
    // The event carries the raw error while the log hides it as <private>. The temp file made for
    // the start is removed, and the error clears after 8 s.
    EXPECT_EQ(events(), QStringList{"recordingFailed error=Connection refused"});
    EXPECT_TRUE(log.contains(Log::Level::Error, "Pipeline", "Recording failed: <private>"));
    EXPECT_TRUE(tempFiles().isEmpty());
    clock.advance(8s);
    EXPECT_EQ(pipeline.state(), RecordingState::idle());
}

TEST_F(RecordingPipelineTest, RecordingWaitsInAPrivateFolder) {
    pipeline.startRecording();
    const QStringList files = tempFiles();
    ASSERT_EQ(files.size(), 1);
    // The file is named from a lowercase UUID, in a 0700 folder with mode 0600. Stopping this
    // early removes it.
    EXPECT_TRUE(QRegularExpression("^tallowmere_[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\\.wav$")
                    .match(files.first())
                    .hasMatch())
        << files.first().toStdString();
    EXPECT_EQ(modeOf(tempFolder()), 0700);
    EXPECT_EQ(modeOf(QDir(tempFolder()).filePath(files.first())), 0600);
    pipeline.stopRecording();
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(RecordingPipelineTest, SilenceStopFollowsTheSetting) {
    // 0 turns the silence stop off. With 1 minute, 61 quiet one-second chunks pass the limit, even
    // though the clock never moves.
    for (const int minutes : {0, 1}) {
        settings->setSilenceTimeoutMinutes(minutes);
        pipeline.startRecording();
        for (int s = 0; s < 61; ++s)
            backend.deliver(mic, pcm(1, 10));
        settle();
        EXPECT_EQ(pipeline.isRecording(), minutes == 0) << minutes;
        pipeline.stopRecording();
    }
    // Only the 1-minute pass triggered the stop.
    EXPECT_EQ(log.lines("Pipeline").filter("Silence auto-stop triggered").size(), 1);
}

TEST_F(RecordingPipelineTest, KeptAudioGoesToTheNotesFolderEvenWhenTooShort) {
    settings->setKeepAudioEnabled(true);
    pipeline.startRecording();
    // 3 s is below the job minimum, yet keep-audio still puts the file in the notes folder, and no
    // job starts.
    clock.advance(3s);
    pipeline.stopRecording();
    EXPECT_EQ(notesFiles(), QStringList{"2026-03-05_1507_recording.wav"});
    EXPECT_TRUE(tempFiles().isEmpty());
    EXPECT_TRUE(pipeline.activeJobs().isEmpty());
}

TEST_F(RecordingPipelineTest, StoppedRecordingBecomesANoteInTheDaysDocument) {
    scriptTranscript(server, conversation(3, 6));
    server.script("POST", "/v1/chat/completions",
                  {chatAnswer("# Planning\n\n## Summary\nWe planned.\n\n<!-- tags: plan -->")});
    record(6);
    EXPECT_EQ(pipeline.state(), RecordingState::idle());
    ASSERT_TRUE(jobsDone());

    EXPECT_EQ(pipeline.savedNoteCount(), 1);
    EXPECT_TRUE(dailyDocument().contains("## Planning\n"));
    EXPECT_TRUE(indexText().contains("**Planning**"));
    EXPECT_TRUE(tempFiles().isEmpty());
    EXPECT_TRUE(notesFiles().filter(".wav").isEmpty());
    // Both durations are 6, the tick count from record(6).
    EXPECT_EQ(events(), (QStringList{"recordingStarted hasMeeting=false systemAudio=false",
                                     "transcriptionCompleted channels=1 duration=6 segments=3",
                                     "noteCompleted channels=1 duration=6"}));
    EXPECT_TRUE(log.contains(Log::Level::Info, "Pipeline", "Job finished — 0 jobs remaining"));
}

TEST_F(RecordingPipelineTest, NoteThatCouldNotBeWrittenCountsAsFailedAndKeepsTheRecording) {
    scriptTranscript(server, conversation(2, 6));
    server.script("POST", "/v1/chat/completions", {chatAnswer("# Planning\n\nText.")});
    // A folder at the document path makes saving fail. The note counts as failed, and the
    // recording lands in the notes folder.
    QDir().mkpath(dailyDocumentPath());
    record(6);
    ASSERT_TRUE(jobsDone());
    EXPECT_EQ(pipeline.savedNoteCount(), 0);
    EXPECT_EQ(events().last(), "noteFailed");
    EXPECT_EQ(notesFiles().filter("_recording.wav").size(), 1);
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(RecordingPipelineTest, EachJobLeavesTheListWhenItReports) {
    scriptTranscript(server, {});
    // The first upload answer waits 300 ms, so the first job is still running when the second
    // recording stops.
    server.script("POST", "/v2/upload",
                  {{200, R"({"upload_url":"https://cdn.example/u/1"})", "application/json", 300ms},
                   {200, R"({"upload_url":"https://cdn.example/u/1"})"}});
    record(5);
    clock.advance(10s);
    record(5);
    EXPECT_EQ(pipeline.activeJobs().size(), 2);
    EXPECT_NE(pipeline.activeJobs().at(0)->id(), pipeline.activeJobs().at(1)->id());
    ASSERT_TRUE(jobsDone());
    EXPECT_EQ(events().filter("noteFailed").size(), 2);
}

TEST_F(RecordingPipelineTest, ACaptureThatEndsByItselfIsProcessedAndShownAsEndedEarly) {
    scriptTranscript(server, conversation(3, 6));
    server.script("POST", "/v1/chat/completions",
                  {chatAnswer("# Planning\n\n## Summary\nWe planned.\n\n<!-- tags: plan -->")});
    pipeline.startRecording();
    for (int s = 0; s < 6; ++s) {
        backend.deliver(mic, pcm(1, 3000));
        clock.advance(1s);
    }
    settle();
    // The backend ends the capture by itself. The pipeline shows "ended early" but still turns the
    // audio it got into a job.
    backend.endRecording(mic, "Entity killed");
    ASSERT_TRUE(pumpUntil([this] { return !pipeline.isRecording(); }, 5000, 0ms));

    EXPECT_EQ(pipeline.state(), RecordingState::error("Recording ended early: Entity killed"));
    EXPECT_EQ(pipeline.activeJobs().size(), 1);
    ASSERT_TRUE(jobsDone());
    EXPECT_TRUE(dailyDocument().contains("## Planning\n"));
    EXPECT_EQ(pipeline.state(), RecordingState::idle()); // the message went after 8 s
}

TEST_F(RecordingPipelineTest, AKeptRecordingThatCannotBeCreatedFailsTheStartAndOverwritesNothing) {
    // When the helper asks for it, the test reruns in a child process and this one returns. A 0555
    // folder refuses new files only to a process whose privileges do not bypass permission bits.
    if (UnprivilegedChild::mustRunInChild()) {
        UnprivilegedChild::runCurrentTest();
        return;
    }
    settings->setKeepAudioEnabled(true);
    const QString earlier = QDir(notesFolder()).filePath("2026-03-05_1507_recording.wav");
    // An earlier recording already has this minute's name.
    writeRecording(earlier, 1);
    QFile file(earlier);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const QByteArray folder = QFile::encodeName(notesFolder());
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
    // Permissions are restored right after the start, so the checks and cleanup can write again.
    pipeline.startRecording();
    ::chmod(folder.constData(), 0755);

    EXPECT_EQ(pipeline.state(),
              RecordingState::error("Failed to start recording: Could not create a recording file "
                                    "in the notes folder: Permission denied"));
    // The capture never started, the earlier file is unchanged and no new file appeared.
    EXPECT_EQ(backend.startCount(mic), 0);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_EQ(notesFiles(), QStringList{"2026-03-05_1507_recording.wav"});
}

// The cache disk, where recordings wait, fills up during the recording.
TEST_F(RecordingPipelineTest, AFullDiskEndsTheRecordingAtOnceAndKeepsWhatFit) {
    SmallTmpfs disk(200 * 1024);
    REQUIRE_SMALL_TMPFS(disk);
    // Moves the cache, and with it the private folder where recordings wait, onto the small disk.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(disk.path()));
    pipeline.startRecording();
    ASSERT_TRUE(pipeline.isRecording());
    // The loop ends as soon as the pipeline stops the recording itself.
    for (int s = 0; s < 10 && pipeline.isRecording(); ++s) { // 320 KB for a 200 KB disk
        backend.deliver(mic, pcm(1, 3000));
        clock.advance(1s);
        settle();
    }
    EXPECT_FALSE(pipeline.isRecording());
    EXPECT_EQ(pipeline.state(), RecordingState::error("Recording ended early: Failed to write "
                                                      "audio data: No space left on device"));
    ASSERT_TRUE(jobsDone());

    // No service answers here, so the job saves nothing and keeps the recording: every
    // second that fit.
    const QStringList kept = notesFiles().filter("_recording");
    ASSERT_EQ(kept.size(), 1) << notesFiles().join(' ').toStdString();
    const auto wav = WavTestFile::read(QDir(notesFolder()).filePath(kept.first()));
    // The header matches the file, and the data is whole seconds. At 32000 bytes a second, at
    // least 5 s (160044 bytes) must have fit on the 204800-byte disk.
    EXPECT_EQ(wav.fileSize, 44 + static_cast<qint64>(wav.dataSize));
    EXPECT_EQ(wav.frameCount() % 16000, 0u);
    EXPECT_GE(wav.frameCount(), 5u * 16000u);
    // The private folder on the small disk is left with no recording.
    EXPECT_TRUE(QDir(disk.filePath("tallowmere/tmp")).entryList({"*.wav"}, QDir::Files).isEmpty());
}

// The recording's last sync comes after the stop; when it fails the user still hears that
// the recording may not be whole on the disk.
TEST_F(RecordingPipelineTest, ARecordingWhoseEndDoesNotReachTheDiskIsReported) {
    settings->setKeepAudioEnabled(true);
    FileSystemCalls calls;
    // Every fdatasync on a path matching the kept recording's name fails with EIO.
    calls.fail("fdatasync", "_recording.wav", EIO);
    pipeline.startRecording();
    ASSERT_TRUE(pipeline.isRecording());
    for (int s = 0; s < 6; ++s) { // a tenth of a second each: no sync before the last
        backend.deliver(mic, pcm(0.1, 3000));
        clock.advance(1s);
    }
    settle();
    pipeline.stopRecording();

    const RecordingState failed =
        RecordingState::error("Failed to write audio data: Input/output error");
    // The failure arrives after the stop, so the test waits for the state to show it.
    EXPECT_TRUE(pumpUntil([&] { return pipeline.state() == failed; }, 10000, 0ms))
        << pipeline.state().message.toStdString();
    EXPECT_TRUE(log.contains(Log::Level::Error, "AudioCapture",
                             "Failed to write the end of the recording: Failed to write audio "
                             "data: Input/output error"));
    ASSERT_TRUE(jobsDone());
}

} // namespace
