/*
 * Exercises the menu bar popup using a fixture that wires a real recording pipeline, auto mode
 * controller and update controller to a scripted local HTTP server and a manual clock. Each test
 * drives state through the pipeline, the settings or the view's own buttons, then reads the view's
 * glyphs, texts, colours and visibility through its accessors. Several tests render the window
 * with Legibility::picture, save it as an artefact and check that each listed text contrasts with
 * what lies behind it. The fixture's destructor unwinds whatever a test left running, so a test
 * may end mid-recording or with answers still held.
 */
#include "MenuBarView.h"

#include "DesktopSupport.h"
#include "Legibility.h"
#include "LocalHttpServer.h"
#include "RecentNotesList.h"
#include "ShellFixture.h"
#include "Theme.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Rich buttons keep their glyph and their caption in child QLabels named "glyph" and "text". The
// findChild result is dereferenced without a check, so a missing child crashes the test instead of
// failing it.
QString buttonText(const QPushButton *button, const char *part) {
    return button->findChild<QLabel *>(QString::fromLatin1(part))->text();
}

// State colours are read from the label's palette, taking the WindowText role as the colour of its
// text.
QColor textColour(const QLabel *label) {
    return label->palette().color(QPalette::WindowText);
}

// Members are built in declaration order. The server exists before jobServices takes its base URL
// for both endpoints, and pipeline, autoMode and updates exist before the view is given references
// to them. Reordering these would hand the view objects that are not yet built.
struct MenuFixture : ShellFixture {
    // Answers nothing it is not scripted to; a test may hold its answers to keep jobs going.
    LocalHttpServer server;
    ProcessingServices jobServices{clock, server.baseUrl(), server.baseUrl()};
    std::unique_ptr<RecordingPipeline> pipeline = makePipeline(jobServices);
    std::unique_ptr<AutoModeController> autoMode = makeAutoMode();
    std::unique_ptr<UpdateController> updates = makeUpdateController();
    // Counts calls to the settings action given to the view; quitRequests is counted the same way
    // by the quit action.
    int settingsOpened = 0;
    MenuBarView view{{*pipeline, settings, *autoMode, *updates},
                     {[this] { ++settingsOpened; }, [this] { ++quitRequests; }},
                     clock,
                     workspace};

    // The view is shown at construction because isVisible checks on its children are only true
    // inside a shown window.
    MenuFixture() { view.show(); }
    // Teardown order matters. Held answers are released first so jobs can finish, any recording is
    // stopped so it becomes a job, auto mode is disabled, and then all jobs are awaited before the
    // members are destroyed.
    ~MenuFixture() {
        server.releaseAnswers();
        if (pipeline->isRecording())
            pipeline->stopRecording();
        autoMode->disable();
        finishJobs(*pipeline);
    }

    // The status text must be visible as well. In the error state it is hidden behind the error
    // text, so this check only fits the non-error states.
    void expectStatus(const QString &glyph, const QColor &glyphColour, const QString &text) {
        EXPECT_EQ(view.statusGlyph()->text(), glyph);
        EXPECT_EQ(textColour(view.statusGlyph()), glyphColour);
        EXPECT_EQ(view.statusText()->text(), text);
        EXPECT_TRUE(view.statusText()->isVisible());
    }
    void expectMainButton(const QString &glyph, const QString &text) {
        EXPECT_EQ(buttonText(view.mainButton(), "glyph"), glyph);
        EXPECT_EQ(buttonText(view.mainButton(), "text"), text);
    }
    // Starts a manual recording, then advances the manual clock by the given number of seconds.
    void record(int seconds) {
        pipeline->toggleRecording();
        ASSERT_TRUE(pipeline->isRecording());
        pass(seconds);
    }
    // Both API keys are given first; the tests show that auto mode cannot be switched on without
    // them.
    void listen() {
        giveKeys();
        autoMode->enable();
        ASSERT_EQ(autoMode->state(), AutoModeController::State::listening);
    }
    // Writes <day>.md into the current save location, creating the folder if needed. The file
    // closes when it leaves scope, so its contents are on disk before the view reads the folder.
    void writeNote(const QString &day, const QByteArray &markdown) {
        const QDir notes(settings.saveLocationPath());
        ASSERT_TRUE(notes.mkpath(QStringLiteral(".")));
        QFile file(notes.filePath(day + QStringLiteral(".md")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(markdown);
    }
    // The window as a person sees it, kept as a test artefact; every text stands out.
    void expectLegibleShot(const QString &name, const QStringList &texts,
                           const QHash<QString, double> &minimums = {}) {
        // Sizes the view to its hint for the current content, so the picture shows every row that
        // content adds.
        view.adjustSize();
        const QImage shot = Legibility::picture(&view);
        ASSERT_TRUE(shot.save(DesktopSupport::artifact(name)));
        Legibility::expectLegible(&view, shot, texts, minimums);
    }
};

} // namespace

// Seconds are truncated, not rounded, so 59.99 gives 0:59 and 65.9 gives 1:05. Minutes never roll
// over into hours, so 3725 s is 62 minutes and 5 seconds, shown as 62:05.
TEST(MenuBarView, TimerShowsWholeMinutesAndSeconds) {
    const struct {
        double seconds;
        const char *text;
    } cases[] = {{0, "0:00"}, {5, "0:05"}, {59.99, "0:59"}, {65.9, "1:05"}, {3725, "62:05"}};
    for (const auto &c : cases)
        EXPECT_EQ(MenuBarView::timerText(c.seconds), QLatin1String(c.text)) << c.seconds;
}

TEST(MenuBarView, AtRestOffersTakeNotes) {
    MenuFixture f;
    EXPECT_EQ(f.view.width(), Theme::menuWidth);
    f.expectStatus(QStringLiteral("○"), Theme::withOpacity(Theme::textSecondary(), 0.5),
                   QStringLiteral("ready"));
    EXPECT_FALSE(f.view.timer()->isVisible());
    f.expectMainButton(QStringLiteral("●"), QStringLiteral("take notes"));
    EXPECT_FALSE(f.view.processingBlock()->isVisible());
    EXPECT_TRUE(f.view.autoModeRow()->isVisible());
    EXPECT_FALSE(f.view.autoModeSwitch()->isEnabled()) << "no keys yet";
    EXPECT_EQ(f.view.quitButton()->text(), QStringLiteral("ctrl+q quit"));
}

TEST(MenuBarView, ManualRecordingShowsRecAndItsTimerAndHidesTheAutoModeRow) {
    MenuFixture f;
    f.settings.setSystemAudioEnabled(false);
    f.view.mainButton()->click();
    ASSERT_TRUE(f.pipeline->isRecording());
    // Sixty-five seconds on the manual clock read as 1:05 on the timer.
    f.pass(65);
    f.expectStatus(QStringLiteral("●"), Theme::red(), QStringLiteral("rec"));
    EXPECT_EQ(textColour(f.view.statusText()), Theme::red());
    EXPECT_EQ(f.view.timer()->text(), QStringLiteral("1:05"));
    EXPECT_TRUE(f.view.timer()->isVisible());
    EXPECT_FALSE(f.view.systemAudioWarning()->isVisible()) << "system audio is off";
    f.expectMainButton(QStringLiteral("■"), QStringLiteral("stop"));
    EXPECT_FALSE(f.view.autoModeRow()->isVisible());

    f.view.mainButton()->click();
    EXPECT_FALSE(f.pipeline->isRecording());
    EXPECT_TRUE(f.view.autoModeRow()->isVisible());
}

TEST(MenuBarView, WarnsWhenSystemAudioWasWantedButIsNotCaptured) {
    MenuFixture f;
    f.settings.setSystemAudioEnabled(true);
    // With no monitor format the system audio cannot be captured, even though the setting asks for
    // it, so the warning must show.
    f.audio.setSourceFormat(monitor, std::nullopt); // no output to listen to
    f.record(1);
    EXPECT_TRUE(f.view.systemAudioWarning()->isVisible());
    EXPECT_EQ(f.view.systemAudioWarning()->text(),
              QStringLiteral("mic only — system audio unavailable"));
}

TEST(MenuBarView, ProcessingRowsFollowTheJobs) {
    MenuFixture f;
    f.giveKeys();
    // While answers are held the progress bar stays at the same value for one job and for two.
    // Only the label changes, to a counted text once two jobs exist.
    f.server.holdAnswers(); // both jobs stay at their upload until released
    f.record(6);
    f.pipeline->stopRecording();
    ASSERT_EQ(f.pipeline->activeJobs().size(), 1);
    EXPECT_TRUE(f.view.processingBlock()->isVisible());
    EXPECT_EQ(f.view.processingLabel()->text(), QStringLiteral("transcribing..."));
    EXPECT_EQ(f.view.progressBar()->value(), 330);
    // While jobs run the status glyph becomes an amber ◎, but the text still says "ready" because
    // nothing is recording.
    f.expectStatus(QStringLiteral("◎"), Theme::amber(), QStringLiteral("ready"));

    f.record(6);
    f.pipeline->stopRecording();
    ASSERT_EQ(f.pipeline->activeJobs().size(), 2);
    EXPECT_EQ(f.view.processingLabel()->text(), QStringLiteral("processing 2 notes..."));
    EXPECT_EQ(f.view.progressBar()->value(), 330);

    f.server.releaseAnswers();
    f.finishJobs(*f.pipeline);
    EXPECT_FALSE(f.view.processingBlock()->isVisible());
    EXPECT_EQ(f.view.statusGlyph()->text(), QStringLiteral("○"));
}

TEST(MenuBarView, ErrorMessageIsShownInLowerCaseUntilTheResetClearsIt) {
    MenuFixture f;
    f.audio.failNextStart(mic, QStringLiteral("Device Busy"));
    f.view.mainButton()->click();
    ASSERT_EQ(f.pipeline->state().kind, RecordingState::Case::error);
    EXPECT_EQ(f.view.statusGlyph()->text(), QStringLiteral("✗"));
    EXPECT_TRUE(f.view.errorText()->isVisible());
    EXPECT_FALSE(f.view.statusText()->isVisible());
    // The error text is the pipeline's message in lower case, capped at a height of two lines.
    EXPECT_EQ(f.view.errorText()->text(), f.pipeline->state().message.toLower());
    EXPECT_TRUE(f.view.errorText()->text().startsWith(QStringLiteral("failed to start recording")));
    EXPECT_EQ(textColour(f.view.errorText()), Theme::red());
    EXPECT_LE(f.view.errorText()->maximumHeight(),
              2 * f.view.errorText()->fontMetrics().lineSpacing());

    // Eight seconds on the manual clock is enough here for the error to clear and the ready status
    // to return.
    f.pass(8);
    f.expectStatus(QStringLiteral("○"), Theme::withOpacity(Theme::textSecondary(), 0.5),
                   QStringLiteral("ready"));
}

TEST(MenuBarView, AutoModeListeningOffersToStopIt) {
    MenuFixture f;
    f.settings.setAutoModeEnabled(true);
    f.listen();
    f.expectStatus(QStringLiteral("◌"), Theme::withOpacity(Theme::amber(), 0.6),
                   QStringLiteral("auto scribing"));
    EXPECT_EQ(textColour(f.view.statusText()), Theme::textPrimary());
    f.expectMainButton(QStringLiteral("■"), QStringLiteral("stop auto mode"));
    EXPECT_TRUE(f.view.autoModeSwitch()->isChecked());
    EXPECT_TRUE(f.view.autoModeSwitch()->isEnabled());

    // The button only turns the setting off; the controller is the coordinator's.
    f.view.mainButton()->click();
    EXPECT_FALSE(f.settings.autoModeEnabled());
    // The controller keeps listening, and pressing the button starts no recording either.
    EXPECT_EQ(f.autoMode->state(), AutoModeController::State::listening);
    EXPECT_FALSE(f.pipeline->isRecording());
}

TEST(MenuBarView, AutoRecordingShowsAutoScribingWithItsTimer) {
    MenuFixture f;
    f.listen();
    // Marking the default input device as running for three seconds is what moves auto mode from
    // listening to recording in this test.
    f.inputDevices.setRunning(f.inputDevices.defaultDevice, true);
    f.pass(3);
    ASSERT_EQ(f.autoMode->state(), AutoModeController::State::recording);
    f.pass(75);
    f.expectStatus(QStringLiteral("●"), Theme::red(), QStringLiteral("auto scribing"));
    EXPECT_EQ(textColour(f.view.statusText()), Theme::red());
    // The expected timer text comes from currentRecordingDuration through timerText, because the
    // recording began at some point within the time passed, not exactly at its start.
    EXPECT_EQ(f.view.timer()->text(),
              MenuBarView::timerText(f.autoMode->currentRecordingDuration()));
    EXPECT_TRUE(f.view.timer()->isVisible());
    f.expectMainButton(QStringLiteral("■"), QStringLiteral("stop auto mode"));
}

TEST(MenuBarView, ManualRecordingDuringListeningShowsAutoStatusAndStop) {
    MenuFixture f;
    f.listen();
    // A manual recording made while auto mode listens keeps the listening status but offers a
    // plain "stop" for itself and hides the auto mode row.
    f.record(2);
    f.expectStatus(QStringLiteral("◌"), Theme::withOpacity(Theme::amber(), 0.6),
                   QStringLiteral("auto scribing"));
    f.expectMainButton(QStringLiteral("■"), QStringLiteral("stop"));
    EXPECT_FALSE(f.view.autoModeRow()->isVisible());
    f.view.mainButton()->click();
    EXPECT_FALSE(f.pipeline->isRecording());
}

// One key leaves the switch disabled. With both keys, clicking the switch only flips the setting,
// and the controller stays disabled because nothing here enables it.
TEST(MenuBarView, SwitchWritesTheSettingOnlyWithBothKeys) {
    MenuFixture f;
    f.settings.setOpenAIAPIKey(QStringLiteral("sk-only"));
    EXPECT_FALSE(f.view.autoModeSwitch()->isEnabled());
    f.settings.setAssemblyAIAPIKey(QStringLiteral("aai"));
    ASSERT_TRUE(f.view.autoModeSwitch()->isEnabled());
    f.view.autoModeSwitch()->click();
    EXPECT_TRUE(f.settings.autoModeEnabled());
    EXPECT_EQ(f.autoMode->state(), AutoModeController::State::disabled);
    f.view.autoModeSwitch()->click();
    EXPECT_FALSE(f.settings.autoModeEnabled());
}

TEST(MenuBarView, FooterLinksCallTheirActions) {
    MenuFixture f;
    f.view.settingsButton()->click();
    EXPECT_EQ(f.settingsOpened, 1);
    f.view.updateButton()->click();
    // The update check answers asynchronously, so the test waits up to five seconds for a dialog.
    // With no feed configured, that dialog reports that there is no update feed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.updateDialogs.isEmpty(); }, 5000));
    EXPECT_TRUE(f.updateDialogs.first().text.contains(QStringLiteral("no update feed")));
    f.view.quitButton()->click();
    EXPECT_EQ(f.quitRequests, 1);
}

TEST(MenuBarView, RecentNotesAreReadFromTheNotesFolderWhenShownAndAfterASave) {
    MenuFixture f;
    EXPECT_TRUE(f.view.recentNotes()->notes().isEmpty());
    const QDir notes(f.settings.saveLocationPath());
    ASSERT_TRUE(notes.mkpath(QStringLiteral(".")));
    for (const char *day : {"2026-03-01", "2026-03-02"}) {
        QFile file(notes.filePath(QStringLiteral("%1.md").arg(QLatin1String(day))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# A day\n");
    }
    // Hiding and showing the view makes it read the notes folder again.
    f.view.hide();
    f.view.show();
    EXPECT_EQ(f.view.recentNotes()->notes().size(), 2);

    // Moving the notes folder lists the new one at once.
    f.settings.setSaveLocationPath(f.dir.filePath(QStringLiteral("elsewhere")));
    EXPECT_TRUE(f.view.recentNotes()->notes().isEmpty());
}

TEST(MenuBarView, EveryTextStandsOutInTheWindowsPicture) {
    MenuFixture f;
    f.writeNote(QStringLiteral("2026-03-01"), "# Roadmap Review\n\n## Summary\nPlans.\n");
    f.writeNote(QStringLiteral("2026-03-02"), "# Voice memo\n\nJust words.\n");
    // The files were made just now: the window tells their age from the same moment.
    f.clock.setNow(QDateTime::currentDateTimeUtc().addSecs(3 * 3600));
    f.view.hide();
    f.view.show();
    ASSERT_EQ(f.view.recentNotes()->notes().size(), 2);
    const QStringList footer = {QStringLiteral("⚙"), QStringLiteral("settings"),
                                QStringLiteral("check for updates"), QStringLiteral("ctrl+q quit")};
    // Note titles are checked in lower case, the way the rows display them.
    f.expectLegibleShot(QStringLiteral("menu-notes.png"),
                        footer + QStringList{QStringLiteral("ready"), QStringLiteral("take notes"),
                                             QStringLiteral("recent"),
                                             QStringLiteral("roadmap review"),
                                             QStringLiteral("voice memo"), QStringLiteral("▣"),
                                             QStringLiteral("▢"), QStringLiteral("auto mode")});

    f.giveKeys();
    // Held answers keep both jobs open, so the third picture can show two notes being processed.
    f.server.holdAnswers();
    f.record(6);
    f.expectLegibleShot(QStringLiteral("menu-notes-recording.png"),
                        footer + QStringList{QStringLiteral("rec"), QStringLiteral("0:06"),
                                             QStringLiteral("stop"), QStringLiteral("■")});
    f.pipeline->stopRecording();
    f.record(6);
    f.pipeline->stopRecording();
    ASSERT_EQ(f.pipeline->activeJobs().size(), 2);
    f.expectLegibleShot(QStringLiteral("menu-processing.png"),
                        footer + QStringList{QStringLiteral("◎"), QStringLiteral("ready"),
                                             QStringLiteral("processing 2 notes...")});
    f.server.releaseAnswers();
    f.finishJobs(*f.pipeline);

    f.audio.failNextStart(mic, QStringLiteral("Device Busy"));
    f.view.mainButton()->click();
    ASSERT_EQ(f.pipeline->state().kind, RecordingState::Case::error);
    const QString message = f.view.errorText()->text();
    // The error message gets Legibility::textMinimum as its own contrast minimum, while the glyph
    // keeps the default.
    f.expectLegibleShot(QStringLiteral("menu-error.png"), {QStringLiteral("✗"), message},
                        {{message, Legibility::textMinimum}});
}

TEST(MenuBarView, AutoModeSwitchIsTheThemesSwitch) {
    MenuFixture f;
    f.giveKeys();
    QCheckBox *toggle = f.view.autoModeSwitch();
    // Renders the whole view through Legibility::picture, then grabs only the switch's own image.
    const auto picture = [&] {
        Legibility::picture(&f.view);
        return toggle->grab().toImage();
    };
    // Drawn in the theme's colours: nothing lighter than its primary text, and the
    // accent filling the track only while on.
    const auto count = [](const QImage &image, const std::function<bool(const QColor &)> &test) {
        int pixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                pixels += test(image.pixelColor(x, y));
        return pixels;
    };
    const auto lighterThanText = [](const QColor &pixel) {
        // Any pixel more than 0.02 lighter than the primary text colour counts as too light.
        return pixel.lightnessF() > Theme::textPrimary().lightnessF() + 0.02;
    };
    // A pixel counts as accent when its contrast with amber is below 1.1 and its hue lies within
    // 0.03 of amber's.
    const auto accent = [](const QColor &pixel) {
        return Legibility::contrast(pixel, Theme::amber()) < 1.1 &&
               std::abs(pixel.hueF() - Theme::amber().hueF()) < 0.03;
    };
    const QImage off = picture();
    f.settings.setAutoModeEnabled(true);
    const QImage on = picture();
    EXPECT_EQ(count(off, lighterThanText), 0);
    EXPECT_EQ(count(on, lighterThanText), 0);
    EXPECT_EQ(count(off, accent), 0);
    // Off shows no accent at all; on must show more than 100 accent pixels.
    EXPECT_GT(count(on, accent), 100) << "the track is filled with the accent";
}
