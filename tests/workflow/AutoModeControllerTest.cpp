/*
 * Drives the auto mode controller through whole calls with a fake capture backend, a fake device
 * monitor and the fixture's clock and scripted server. Each test moves the controller through
 * listening, recording, cooldown and disabled by marking the default input device as in use,
 * delivering audio chunks and advancing the clock, then checks the state, log lines, temp files
 * and the daily document. The fixture's helpers are meant to be used in call order: callStarts,
 * then talk and silence, then callEnds. Finished processing runs are counted through the
 * processingFinished signal, so a test can pump until a run is done.
 */
#include "AutoModeController.h"

#include "FakeAudioCaptureBackend.h"
#include "FakeCalendarStore.h"
#include "FakeInputDeviceMonitor.h"
#include "WorkflowTestSupport.h"

using namespace WorkflowTest;
using namespace std::chrono_literals;
using State = AutoModeController::State;

namespace {

class AutoModeControllerTest : public WorkflowFixture {
  public:
    AutoModeControllerTest() {
        // Settings must be attached before enable(), which reads the API keys from them.
        controller.setSettings(settings.get());
        settings->setSilenceTimeoutMinutes(10); // manual recordings only
        // A 120-minute cap stays far above any tick count used here, except in the test that
        // lowers it.
        settings->setAutoModeMaxRecordingMinutes(120);
        // Counts finished runs; the tests wait on this counter because processing ends
        // asynchronously, after the state has already left recording.
        QObject::connect(&controller, &AutoModeController::processingFinished, &controller,
                         [this] { ++processingRuns; });
    }

    // The call application opens the microphone; three seconds later auto mode records.
    void callStarts() {
        // Marking the device as running stands for another application opening the microphone;
        // recording starts only after the 3 s that follow, as the 2999 ms step in the second test
        // shows.
        devices.setRunning(devices.defaultDevice, true);
        clock.advance(3s);
        settle();
    }
    // Someone talks for `seconds` timer ticks.
    void talk(int seconds) {
        // Each chunk is delivered before the clock moves, so after n ticks
        // currentRecordingDuration reads n (40 ticks give 40).
        for (int s = 0; s < seconds; ++s) {
            backend.deliver(mic, pcm(1, 3000));
            clock.advance(1s);
        }
        settle();
    }
    // Releasing the device matters after a stop: otherwise, once cooldown ends, the held
    // microphone starts a new recording.
    void callEnds() { devices.setRunning(devices.defaultDevice, false); }
    void silence(int seconds) {
        // No clock advance here: the silence timeout counts delivered silent chunks, so 59 keep
        // recording and the 60th stops it.
        for (int s = 0; s < seconds; ++s)
            backend.deliver(mic, pcm(1, 0));
        settle();
    }
    void scriptNote(const QString &title) {
        // The chat answer's first heading becomes the note's "## title" heading in the daily
        // document.
        scriptTranscript(server, conversation(4, 8));
        server.script("POST", "/v1/chat/completions",
                      {chatAnswer("# " + title + "\n\n## Summary\nDone.")});
    }

    FakeAudioCaptureBackend backend;
    FakeInputDeviceMonitor devices;
    std::shared_ptr<FakeCalendarStore> calendar = std::make_shared<FakeCalendarStore>();
    // Declared after backend, devices and calendar because members are built in declaration order
    // and the controller is handed them at construction.
    AutoModeController controller{{backend, devices, calendar, services()}};
    int processingRuns = 0;
};

TEST_F(AutoModeControllerTest, EnablingNeedsBothKeys) {
    // With this key empty, enable() logs an error and leaves the state disabled.
    settings->setAssemblyAIAPIKey("");
    controller.enable();
    EXPECT_EQ(controller.state(), State::disabled);
    EXPECT_TRUE(
        log.contains(Log::Level::Error, "AutoMode", "Cannot enable auto mode — no API key"));

    settings->setAssemblyAIAPIKey("aai-test-key");
    // Enabling or disabling twice logs only once each, so both calls act only on a real change.
    controller.enable();
    controller.enable();
    EXPECT_EQ(controller.state(), State::listening);
    EXPECT_EQ(log.lines("AutoMode").filter("Auto mode enabled").size(), 1);
    controller.disable();
    controller.disable();
    EXPECT_EQ(log.lines("AutoMode").filter("Auto mode disabled").size(), 1);
}

TEST_F(AutoModeControllerTest, CallIsRecordedUntilSixtySecondsOfSilenceThenSaved) {
    scriptNote("Customer call");
    controller.enable();
    devices.setRunning(devices.defaultDevice, true);
    // One millisecond short of the 3 s delay: still listening.
    clock.advance(2999ms);
    EXPECT_EQ(controller.state(), State::listening);
    clock.advance(1ms);
    settle();
    ASSERT_EQ(controller.state(), State::recording);
    // The temp file exists as soon as recording starts, before any audio arrives.
    ASSERT_EQ(tempFiles().size(), 1);
    EXPECT_TRUE(tempFiles().first().startsWith("tallowmere_auto_"));

    talk(40);
    EXPECT_EQ(controller.currentRecordingDuration(), 40);
    silence(59);
    EXPECT_EQ(controller.state(), State::recording);
    silence(1);
    EXPECT_EQ(controller.state(), State::cooldown);
    EXPECT_TRUE(log.contains(Log::Level::Info, "AutoMode",
                             "Auto mode silence timeout — stopping recording"));
    // Without this the microphone is still held when cooldown ends and a second recording would
    // begin.
    callEnds();

    ASSERT_TRUE(pumpUntil([this] { return processingRuns == 1; }, 120000));
    EXPECT_EQ(controller.state(), State::listening);
    EXPECT_TRUE(dailyDocument().contains("## Customer call\n"));
    // The metadata line ends with " · auto*", which marks notes made by auto mode.
    EXPECT_TRUE(dailyDocument().contains(" · auto*"));
    EXPECT_TRUE(tempFiles().isEmpty());
    // After a saved note neither the temp file nor a kept copy of the audio remains.
    EXPECT_TRUE(notesFiles().filter(".wav").isEmpty());
    EXPECT_TRUE(events().isEmpty()); // auto mode sends no usage events
}

TEST_F(AutoModeControllerTest, RecordingUnderThirtyTicksIsDiscarded) {
    // 29 ticks fall below the threshold and are discarded; 30 pass, so exactly one upload is made
    // across both rounds.
    for (const int ticks : {29, 30}) {
        scriptTranscript(server, {});
        controller.enable();
        callStarts();
        ASSERT_EQ(controller.state(), State::recording);
        talk(ticks);
        silence(60);
        EXPECT_EQ(controller.state(), State::cooldown);
        callEnds();
        ASSERT_TRUE(pumpUntil([this] { return tempFiles().isEmpty(); }));
        // Disabling resets the controller so the second round starts from the same state.
        controller.disable();
    }
    EXPECT_TRUE(
        log.contains(Log::Level::Info, "AutoMode", "Auto recording too short (29s) — discarding"));
    EXPECT_EQ(log.lines("AutoMode").filter("Auto recording too short").size(), 1);
    EXPECT_EQ(server.requests("POST", "/v2/upload").size(), 1);
}

TEST_F(AutoModeControllerTest, MaximumDurationStopsEvenWhilePeopleTalk) {
    scriptTranscript(server, {});
    settings->setAutoModeMaxRecordingMinutes(1);
    controller.enable();
    callStarts();
    talk(59);
    // Talking keeps the silence timeout away, so only the cap can stop this recording: 60 ticks
    // reach the 1-minute limit.
    EXPECT_EQ(controller.state(), State::recording);
    talk(1);
    EXPECT_EQ(controller.state(), State::cooldown);
    EXPECT_TRUE(log.contains(Log::Level::Info, "AutoMode",
                             "Auto mode max duration (1min) reached — stopping"));
    callEnds();
    // The run outlives the test's clock otherwise.
    ASSERT_TRUE(pumpUntil([this] { return processingRuns == 1; }, 120000));
}

TEST_F(AutoModeControllerTest, NoLimitBelowOneMinute) {
    // Zero turns the cap off: 200 ticks of talk would exceed any cap of one minute or more.
    settings->setAutoModeMaxRecordingMinutes(0);
    controller.enable();
    callStarts();
    talk(200);
    EXPECT_EQ(controller.state(), State::recording);
    controller.disable();
    EXPECT_EQ(controller.state(), State::disabled);
    EXPECT_EQ(controller.currentRecordingDuration(), 0);
    // Disabling while recording discards the audio and resets the duration to 0 instead of
    // processing it.
    EXPECT_TRUE(tempFiles().isEmpty()); // switched off while recording: discarded
}

TEST_F(AutoModeControllerTest, CooldownListensAgainOnlyWhileStillCoolingDown) {
    controller.enable();
    callStarts();
    talk(5);
    silence(60);
    ASSERT_EQ(controller.state(), State::cooldown);
    // Cooldown lasts 5 s: at 4999 ms it still holds, and the next millisecond returns to
    // listening.
    clock.advance(4999ms);
    EXPECT_EQ(controller.state(), State::cooldown);
    clock.advance(1ms);
    EXPECT_EQ(controller.state(), State::listening);
    // The call still holds the microphone: noticed again once listening.
    clock.advance(3s);
    settle();
    EXPECT_EQ(controller.state(), State::recording);

    talk(5);
    silence(60);
    controller.disable();
    // Cooldown's end no longer brings listening back once the controller has been disabled.
    clock.advance(10s);
    EXPECT_EQ(controller.state(), State::disabled);
}

TEST_F(AutoModeControllerTest, DisablingWhileProcessingLetsTheRunFinish) {
    scriptNote("Late note");
    // The 200 ms delay keeps the upload pending while disable() runs.
    server.script(
        "POST", "/v2/upload",
        {{200, R"({"upload_url":"https://cdn.example/u/1"})", "application/json", 200ms}});
    controller.enable();
    callStarts();
    talk(35);
    silence(60);
    controller.disable();
    ASSERT_TRUE(pumpUntil([this] { return processingRuns == 1; }, 120000));
    // The run completes and saves its note, yet the disabled state is kept.
    EXPECT_EQ(controller.state(), State::disabled);
    EXPECT_TRUE(dailyDocument().contains("## Late note\n"));
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(AutoModeControllerTest, TwoProcessingRunsOverlap) {
    scriptTranscript(server, conversation(4, 8));
    // The first upload answers after 400 ms, long enough for the second recording to start and
    // stop while the first run is still uploading.
    server.script("POST", "/v2/upload",
                  {{200, R"({"upload_url":"https://cdn.example/u/1"})", "application/json", 400ms},
                   {200, R"({"upload_url":"https://cdn.example/u/2"})"}});
    server.script("POST", "/v1/chat/completions",
                  {chatAnswer("# First call\n\n## Summary\nOne."),
                   chatAnswer("# Second call\n\n## Summary\nTwo.")});
    controller.enable();
    callStarts();
    talk(31);
    silence(60);
    // 5 s end cooldown; the 3 s more are the device delay before recording again.
    clock.advance(5s); // cooldown over; the call still holds the microphone
    clock.advance(3s);
    settle();
    ASSERT_EQ(controller.state(), State::recording);
    talk(31);
    silence(60);
    callEnds();
    EXPECT_EQ(processingRuns, 0); // the first run is still uploading
    ASSERT_TRUE(pumpUntil([this] { return processingRuns == 2; }, 120000));
    EXPECT_TRUE(dailyDocument().contains("## First call\n"));
    EXPECT_TRUE(dailyDocument().contains("## Second call\n"));
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(AutoModeControllerTest, CaptureThatCannotStartListensAgain) {
    // The next capture start fails with this message, which appears in the logged error.
    backend.failNextStart(mic, "Connection refused");
    controller.enable();
    callStarts();
    // A failed start returns to listening instead of staying in recording, and leaves no temp
    // file.
    EXPECT_EQ(controller.state(), State::listening);
    EXPECT_TRUE(log.contains(Log::Level::Error, "AutoMode",
                             "Auto recording failed to start: Connection refused"));
    EXPECT_TRUE(tempFiles().isEmpty());
}

} // namespace
