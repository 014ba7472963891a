/*
 * Drives the whole application through ShellFixture's fakes for the clock, keychain, audio,
 * calendar, workspace and tray. Each test writes stored settings, calls start(), then checks what
 * launch, settings changes, the hotkey, meeting prompts, quit and the menu window do. Calls to
 * ::settle() between steps let queued work run, because the app applies settings changes one turn
 * later. f.pass() moves the fixture clock forward. The last tests cover the window shown without a
 * tray and the popup placement arithmetic.
 */
#include "TallowmereApp.h"

#include "AppCoordinator.h"
#include "AppDelegate.h"
#include "CalendarFixtures.h"
#include "MeetingPromptView.h"
#include "MenuBarExtra.h"
#include "MenuBarLabel.h"
#include "MenuBarView.h"
#include "OnboardingWindowController.h"
#include "RecentNotesList.h"
#include "ShellFixture.h"
#include "WorkflowTestSupport.h"

#include <QDir>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The application in a desktop with a tray. Settings written before start() are the
// stored ones it starts with; later changes go through its own settings object.
struct AppFixture : ShellFixture {
    // Stays null until start(); the destructor skips all teardown in that case.
    std::unique_ptr<TallowmereApp> app;

    // A tray is on by default; window tests switch it off before start().
    AppFixture() { trayAvailable = true; }
    // Teardown order: stop any recording, let its jobs finish, then destroy the app and settle, so
    // the pipeline is idle when the app goes away.
    ~AppFixture() {
        if (!app)
            return;
        app->pipeline().stopRecording();
        finishJobs(app->pipeline());
        app.reset();
        ::settle();
    }
    void start() {
        app = makeApp();
        app->launch();
        ::settle();
    }
    AppSettings &appSettings() { return app->settings(); }
    RecordingPipeline &pipeline() { return app->pipeline(); }
    AutoModeController &autoMode() { return app->autoMode(); }
    MeetingMonitor &monitor() { return app->coordinator().meetingMonitor(); }
    void openMenu() {
        app->menuBarExtra().openPopup();
        ::settle();
    }
    // A meeting that the monitor's next check finds due.
    void scheduleMeeting(const QString &id) {
        // Starts 30 seconds after the fixture clock's now and lasts 1800 seconds; the monitor only
        // reads the fake calendar once calendar use is enabled.
        CalendarEvent event = calendarEvent(id, clock.now().addSecs(30), clock.now().addSecs(1800));
        calendar->calendar << event;
    }
};

using AutoState = AutoModeController::State;

} // namespace

// After a login nobody clicks the tray icon: everything must run from launch.
TEST(TallowmereApp, EverythingRunsFromLaunchWithoutOpeningTheMenu) {
    AppFixture f;
    f.settings.setCalendarEnabled(true);
    f.giveKeys();
    f.settings.setAutoModeEnabled(true);
    f.start();
    // Launch alone must do all the work: the menu window is never opened here.
    EXPECT_FALSE(f.app->menuBarExtra().window()->isVisible());
    ASSERT_TRUE(f.app->hasSetUp());
    // The key monitor was started exactly once.
    EXPECT_EQ(f.keys->starts, 1);
    EXPECT_TRUE(f.monitor().isPolling());
    EXPECT_EQ(f.autoMode().state(), AutoState::listening);
    EXPECT_TRUE(f.pipeline().autoModeActive());
    EXPECT_TRUE(f.app->updateController().isStarted());
    // Launch writes this file into the notes folder.
    EXPECT_TRUE(QDir(f.settings.saveLocationPath()).exists(QStringLiteral("CLAUDE.md")));

    // From here changes go through the app's live settings object, not the stored one used before
    // start().
    f.appSettings().setAutoModeEnabled(false);
    ::settle();
    EXPECT_EQ(f.autoMode().state(), AutoState::disabled);
    EXPECT_FALSE(f.pipeline().autoModeActive());
}

TEST(TallowmereApp, TheWiringRunsOnceHoweverOftenItIsAskedFor) {
    AppFixture f;
    f.settings.setAutoModeEnabled(true); // no keys: auto mode refuses with a log line
    f.start();
    const QString refusal = QStringLiteral("Cannot enable auto mode — no API key");
    // The refusal is logged once at launch; the loop below must not add another.
    ASSERT_EQ(f.log.lines(QStringLiteral("AutoMode")).filter(refusal).size(), 1);

    // Keys alone leave auto mode off until its setting changes.
    f.appSettings().setOpenAIAPIKey(QStringLiteral("sk-test"));
    f.appSettings().setAssemblyAIAPIKey(QStringLiteral("aai-test"));
    ::settle();
    // Opening and closing the menu and calling setUp() twice more would repeat the wiring if it
    // were not guarded.
    for (int i = 0; i < 2; ++i) {
        f.openMenu();
        f.app->menuBarExtra().closePopup();
        f.app->setUp();
        ::settle();
    }
    EXPECT_EQ(f.log.lines(QStringLiteral("AutoMode")).filter(refusal).size(), 1);
    // Keys arrived but the auto-mode setting did not change, so nothing re-enables it.
    EXPECT_EQ(f.autoMode().state(), AutoState::disabled) << "no second enable";
    EXPECT_EQ(f.keys->starts, 1) << "no second key monitor";
}

TEST(TallowmereApp, LaunchDeletesTheLegacyKeychainEntries) {
    AppFixture f;
    f.giveKeys();
    using Key = KeychainManager::Key;
    // Legacy entries are stored before launch. The keys put there by giveKeys() must survive the
    // cleanup.
    ASSERT_TRUE(f.keychain.save(QStringLiteral("dg-old"), Key::deepgramAPIKey).succeeded);
    ASSERT_TRUE(f.keychain.save(QStringLiteral("cl-old"), Key::claudeAPIKey).succeeded);
    f.start();
    EXPECT_EQ(f.keychain.read(Key::deepgramAPIKey), std::nullopt);
    EXPECT_EQ(f.keychain.read(Key::claudeAPIKey), std::nullopt);
    EXPECT_EQ(f.keychain.read(Key::openAIAPIKey), QStringLiteral("sk-test"));
    EXPECT_EQ(f.keychain.read(Key::assemblyAIAPIKey), QStringLiteral("aai-test"));
}

TEST(TallowmereApp, OnboardingShowsAtLaunchWhenItIsNotComplete) {
    AppFixture f;
    f.settings.setHasCompletedOnboarding(false);
    f.start();
    ASSERT_NE(f.app->onboardingController().window(), nullptr);
    EXPECT_TRUE(f.app->onboardingController().window()->isVisible());
    EXPECT_FALSE(f.app->menuBarExtra().window()->isVisible());
}

TEST(TallowmereApp, HotkeyTogglesARecordingFromLaunch) {
    AppFixture f;
    f.start();
    // The same hotkey starts and then stops; the label follows the pipeline each time.
    f.pressHotkey();
    ::settle();
    EXPECT_TRUE(f.pipeline().isRecording());
    EXPECT_TRUE(f.app->menuLabel().isRecording());
    f.pressHotkey();
    ::settle();
    EXPECT_FALSE(f.pipeline().isRecording());
    EXPECT_FALSE(f.app->menuLabel().isRecording());
}

TEST(TallowmereApp, AutoModeOnWithoutKeysSetsTheFlagAndRefusesManualStarts) {
    AppFixture f;
    f.settings.setAutoModeEnabled(true);
    f.start();
    // Without keys the controller stays disabled, yet the pipeline's auto-mode flag is set, and
    // that flag alone blocks the manual toggle.
    EXPECT_EQ(f.autoMode().state(), AutoState::disabled);
    EXPECT_TRUE(f.pipeline().autoModeActive());
    f.pipeline().toggleRecording();
    EXPECT_FALSE(f.pipeline().isRecording());
    EXPECT_TRUE(
        f.log.anyContains(QStringLiteral("Manual recording blocked — auto mode is active")));
    EXPECT_EQ(f.pipeline().state().kind, RecordingState::Case::idle) << "nothing is shown";
}

TEST(TallowmereApp, SettingsChangesAreAppliedOneTurnLater) {
    AppFixture f;
    f.giveKeys();
    f.start();
    f.appSettings().setAutoModeEnabled(true);
    // Checked before settling: the setter alone changes nothing.
    EXPECT_EQ(f.autoMode().state(), AutoState::disabled) << "not in the same turn";
    ::settle();
    EXPECT_EQ(f.autoMode().state(), AutoState::listening);
    EXPECT_TRUE(f.pipeline().autoModeActive());

    // Off and on again before the handler runs: nothing to do.
    f.appSettings().setAutoModeEnabled(false);
    // Off and on within one turn: the handler sees only the final value, so listening continues.
    f.appSettings().setAutoModeEnabled(true);
    ::settle();
    EXPECT_EQ(f.autoMode().state(), AutoState::listening);

    // Other settings leave monitoring and auto mode alone.
    f.appSettings().setSpeakerName(QStringLiteral("Ada"));
    ::settle();
    EXPECT_EQ(f.autoMode().state(), AutoState::listening);
    // Calendar use was never enabled in this test, so polling stays off until the setting below.
    EXPECT_FALSE(f.monitor().isPolling());

    f.appSettings().setCalendarEnabled(true);
    ::settle();
    EXPECT_TRUE(f.monitor().isPolling());
}

TEST(TallowmereApp, LabelShowsProcessingOnlyForManualJobs) {
    AppFixture f;
    f.giveKeys();
    f.start();
    f.pipeline().toggleRecording();
    // A short manual recording. After the stop the label shows processing until finishJobs()
    // drains the jobs.
    f.pass(6);
    f.pipeline().stopRecording();
    EXPECT_FALSE(f.app->menuLabel().isRecording());
    EXPECT_TRUE(f.app->menuLabel().isProcessing());
    f.finishJobs(f.pipeline());
    EXPECT_FALSE(f.app->menuLabel().isProcessing());
}

TEST(TallowmereApp, MeetingPromptAcceptStartsARecordingAndOpensTheLink) {
    AppFixture f;
    f.settings.setCalendarEnabled(true);
    f.scheduleMeeting(QStringLiteral("standup"));
    f.start();
    // Lets the monitor run a check that finds the meeting due 30 seconds ahead.
    f.pass(1);
    ASSERT_TRUE(f.monitor().isShowingPrompt());
    MeetingPromptPanel *panel = f.app->coordinator().meetingPromptController().panel();
    ASSERT_NE(panel, nullptr);
    // Clicks accept in the prompt itself rather than calling the coordinator.
    panel->findChild<MeetingPromptView *>()->acceptButton()->click();
    ::settle();
    EXPECT_TRUE(f.pipeline().isRecording());
    EXPECT_FALSE(f.monitor().isShowingPrompt());
    ASSERT_EQ(f.workspace.opened.size(), 1);
    EXPECT_EQ(f.workspace.opened.first().host(), QStringLiteral("zoom.us"));
}

TEST(TallowmereApp, AcceptWhilePipelineRefusesStillHandlesTheMeeting) {
    AppFixture f;
    f.settings.setCalendarEnabled(true);
    // Auto mode on without keys: the pipeline will refuse the recording that accepting asks for.
    f.settings.setAutoModeEnabled(true); // no keys: the pipeline refuses manual starts
    f.scheduleMeeting(QStringLiteral("review"));
    f.start();
    f.pass(1);
    const std::optional<MeetingEvent> meeting = f.monitor().upcomingMeeting();
    ASSERT_TRUE(meeting);
    // Accepted directly through the coordinator, skipping the panel.
    f.app->coordinator().acceptMeeting(*meeting);
    ::settle();
    EXPECT_FALSE(f.pipeline().isRecording());
    EXPECT_FALSE(f.monitor().isShowingPrompt());
    // The link still opens although no recording started.
    EXPECT_EQ(f.workspace.opened.size(), 1);
    // Handled: the next check does not raise it again.
    f.pass(31);
    EXPECT_FALSE(f.monitor().isShowingPrompt());
}

TEST(TallowmereApp, AcceptingAMeetingWithoutALinkRecordsAndOpensNothing) {
    AppFixture f;
    f.start();
    // The last field is std::nullopt, so the meeting carries no link to open.
    MeetingEvent meeting{QStringLiteral("1:1"),
                         QStringLiteral("One to one"),
                         f.clock.now(),
                         f.clock.now().addSecs(1800),
                         {QStringLiteral("a"), QStringLiteral("b")},
                         std::nullopt};
    f.app->coordinator().acceptMeeting(meeting);
    // No settle needed: accepting starts the recording in the same call.
    EXPECT_TRUE(f.pipeline().isRecording());
    EXPECT_TRUE(f.workspace.opened.isEmpty());
}

TEST(TallowmereApp, SwitchingTheCalendarOffClosesAShownPrompt) {
    AppFixture f;
    f.settings.setCalendarEnabled(true);
    f.scheduleMeeting(QStringLiteral("sync"));
    f.start();
    f.pass(1);
    ASSERT_NE(f.app->coordinator().meetingPromptController().panel(), nullptr);
    f.appSettings().setCalendarEnabled(false);
    ::settle();
    EXPECT_FALSE(f.monitor().isPolling());
    EXPECT_FALSE(f.monitor().isShowingPrompt());
    // Polls for up to 2000 ms of real time, since the panel fades before it closes.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return f.app->coordinator().meetingPromptController().panel() == nullptr; }, 2000))
        << "the panel fades out and closes";
}

TEST(TallowmereApp, PipelineGoingIdleForgetsTheUpcomingMeeting) {
    AppFixture f;
    f.settings.setCalendarEnabled(true);
    f.scheduleMeeting(QStringLiteral("planning"));
    f.start();
    f.pass(1);
    ASSERT_TRUE(f.monitor().upcomingMeeting());
    // Makes the next start fail, putting the pipeline in its error state.
    f.audio.failNextStart(mic, QStringLiteral("busy"));
    f.pipeline().startRecording();
    ASSERT_EQ(f.pipeline().state().kind, RecordingState::Case::error);
    EXPECT_TRUE(f.monitor().upcomingMeeting()) << "an error state keeps it";
    // Gives the error time to clear to idle; only that idle state makes the monitor drop the
    // meeting.
    f.pass(8);
    EXPECT_EQ(f.pipeline().state().kind, RecordingState::Case::idle);
    EXPECT_FALSE(f.monitor().upcomingMeeting());
}

TEST(TallowmereApp, QuitQueuesTheStopsAndRemovesTheHotkey) {
    AppFixture f;
    f.giveKeys();
    f.start();
    f.appSettings().setAutoModeEnabled(true);
    ::settle();
    ASSERT_EQ(f.autoMode().state(), AutoState::listening);
    // Clears the pipeline's flag so the manual toggle below is not refused.
    f.pipeline().setAutoModeActive(false); // so a manual recording runs beside it
    f.pipeline().toggleRecording();
    ASSERT_TRUE(f.pipeline().isRecording());
    // The hotkey is removed at once (stops == 1), while stopping the recording and auto mode waits
    // for the next settle.
    f.app->appDelegate().applicationWillTerminate();
    EXPECT_TRUE(f.pipeline().isRecording()) << "queued, not run at once";
    EXPECT_EQ(f.keys->stops, 1);
    ::settle();
    EXPECT_FALSE(f.pipeline().isRecording());
    EXPECT_EQ(f.autoMode().state(), AutoState::disabled);
}

// A quit or a crash in the middle of a recording leaves it in the private folder.
TEST(TallowmereApp, RecordingCutOffByAnEarlierRunIsKeptInTheNotesFolder) {
    AppFixture f;
    f.settings.setSystemAudioEnabled(false);
    {
        // An earlier run is simulated by a pipeline that gets 32000 bytes of mic audio and is
        // destroyed mid-recording in this inner scope.
        const std::unique_ptr<RecordingPipeline> earlierRun = f.makePipeline();
        earlierRun->startRecording();
        ASSERT_TRUE(earlierRun->isRecording());
        f.audio.deliver(mic, QByteArray(32000, '\x11'));
        ::settle();
    }
    f.start();
    const QDir notes(f.settings.saveLocationPath());
    // Recovery runs after launch, so the test waits up to 5 seconds for a *_recording.wav in the
    // notes folder.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !notes.entryList({QStringLiteral("*_recording.wav")}).isEmpty(); }, 5000));
    EXPECT_TRUE(f.log.anyContains(QStringLiteral("Found 1 recording(s) left by an earlier run")));
}

TEST(TallowmereApp, FooterLinksLeaveThePopupAndOpenTheirWindows) {
    AppFixture f;
    f.start();
    f.openMenu();
    ASSERT_TRUE(f.app->menuBarExtra().window()->isVisible());
    f.app->menuContent().settingsButton()->click();
    EXPECT_FALSE(f.app->menuBarExtra().window()->isVisible());
    ASSERT_NE(f.app->settingsController().window(), nullptr);
    EXPECT_TRUE(f.app->settingsController().window()->isVisible());
}

TEST(MenuBarExtra, WithoutATrayTheMenuIsANormalWindowAndClosingItQuits) {
    AppFixture f;
    f.trayAvailable = false;
    f.start();
    QWidget *window = f.app->menuBarExtra().window();
    EXPECT_FALSE(f.app->menuBarExtra().isInTray());
    ASSERT_TRUE(window->isVisible());
    EXPECT_FALSE(f.app->menuBarExtra().isPopup());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tallowmere"));
    EXPECT_TRUE(f.app->hasSetUp()) << "the content appeared";
    window->close();
    EXPECT_EQ(f.quitRequests, 1);
}

// The window stays open: it follows every save itself, and auto mode counts none.
TEST(MenuBarExtra, TheWindowWithoutATrayListsTheNoteAutoModeSaved) {
    using namespace WorkflowTest;
    AppFixture f;
    f.trayAvailable = false;
    // A local HTTP server scripted with a transcript and one chat answer; setKeepsBodies(false) is
    // set before scripting.
    LocalHttpServer server;
    server.setKeepsBodies(false);
    scriptTranscript(server, conversation(4, 8));
    server.script("POST", "/v1/chat/completions",
                  {chatAnswer(QStringLiteral("# Customer call\n\n## Summary\nDone."))});
    f.services = ProcessingServices(f.clock, server.baseUrl(), server.baseUrl());
    f.giveKeys();
    f.settings.setSystemAudioEnabled(false);
    f.settings.setAutoModeEnabled(true);
    f.start();
    ASSERT_EQ(f.autoMode().state(), AutoState::listening);
    const RecentNotesList &list = *f.app->menuContent().recentNotes();
    ASSERT_TRUE(list.notes().isEmpty());

    // Marking the default input device as running starts auto mode's recording after three clock
    // steps.
    f.inputDevices.setRunning(f.inputDevices.defaultDevice, true);
    f.pass(3);
    ASSERT_EQ(f.autoMode().state(), AutoState::recording);
    // Forty audio chunks, each followed by a clock step, then sixty more without steps before the
    // device stops.
    for (int second = 0; second < 40; ++second) {
        f.audio.deliver(mic, pcm(1, 3000));
        f.pass(1);
    }
    for (int second = 0; second < 60; ++second)
        f.audio.deliver(mic, pcm(1, 0));
    f.inputDevices.setRunning(f.inputDevices.defaultDevice, false);
    // Polls and back-offs wait on the clock; the compressor runs in real time.
    QElapsedTimer elapsed;
    elapsed.start();
    // Bounded by 60 s of real time; each pass moves the fake clock 1 s so clock-driven polls and
    // back-offs advance while real-time work finishes.
    while (list.notes().isEmpty() && elapsed.elapsed() < 60000) {
        QTest::qWait(10);
        f.clock.advance(std::chrono::seconds(1));
    }
    ASSERT_EQ(list.notes().size(), 1);
    QFile document(list.notes().first().url.toLocalFile());
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    EXPECT_TRUE(document.readAll().contains("Customer call"));
    // The note reached the list although the pipeline's manual save count stays 0.
    EXPECT_EQ(f.pipeline().savedNoteCount(), 0) << "not a manual save";
}

TEST(MenuBarExtra, ATrayThatGoesAwayBringsTheWindowUp) {
    ShellFixture f;
    f.trayAvailable = true;
    auto app = f.makeApp();
    app->launch();
    EXPECT_TRUE(app->menuBarExtra().isInTray());
    EXPECT_FALSE(app->menuBarExtra().window()->isVisible());
    f.trayAvailable = false;
    // Waits one trayCheckInterval so the periodic tray check sees the change.
    f.pass(static_cast<int>(MenuBarExtra::trayCheckInterval.count()));
    EXPECT_FALSE(app->menuBarExtra().isInTray());
    EXPECT_TRUE(app->menuBarExtra().window()->isVisible());
    EXPECT_FALSE(app->menuBarExtra().isPopup());

    // Back again: the icon returns and closing the window no longer quits.
    f.trayAvailable = true;
    f.pass(static_cast<int>(MenuBarExtra::trayCheckInterval.count()));
    EXPECT_TRUE(app->menuBarExtra().isInTray());
    app->menuBarExtra().window()->close();
    // With the tray back, closing only hides the window and no quit is requested.
    EXPECT_EQ(f.quitRequests, 0);
}

TEST(MenuBarExtra, PopupSitsUnderTheIconAndStaysOnScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize popup(320, 300);
    const struct {
        QRect icon;
        QPoint expected;
    } cases[] = {
        {QRect(600, 1, 22, 22), QPoint(450, 27)},    // centred under it
        {QRect(1257, 1, 22, 22), QPoint(960, 27)},   // right edge
        {QRect(2, 1, 22, 22), QPoint(0, 27)},        // left edge
        {QRect(600, 777, 22, 22), QPoint(450, 473)}, // a tray at the bottom: above
    };
    // Expected x: Qt's centre of 600..621 is 610, and 610 − 160 = 450. For 1257 the popup would
    // overflow 1280, so it is clamped to 1280 − 320 = 960. For 2 it would go negative, so it is
    // clamped to 0. Expected y fits a 4-pixel gap: 1 + 22 + 4 = 27 below the icon, and 777 − 300 −
    // 4 = 473 above it.
    for (const auto &c : cases)
        EXPECT_EQ(MenuBarExtra::popupPosition(c.icon, popup, screen), c.expected) << c.icon.x();
}
