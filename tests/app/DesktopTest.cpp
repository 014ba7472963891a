/*
 * Tests that drive a real X display. They check that the tray icon shows, is clicked and stands
 * out of the panel; that the global hotkey fires once for each exact press and stops after
 * unregistering; that the meeting prompt appears at top centre without taking the focus; and that
 * the settings and onboarding windows use the theme with legible Geist Mono text. Each test first
 * requires a display through REQUIRE_REAL_COMPONENT, and pictures are saved with
 * DesktopSupport::artifact.
 */
#include "GlobalHotkeyManager.h"
#include "MeetingPromptController.h"
#include "MeetingPromptPanel.h"
#include "MenuBarLabel.h"
#include "OnboardingView.h"
#include "OnboardingWindowController.h"
#include "SettingsWindowController.h"

#include "ActivationPolicy.h"
#include "DesktopSupport.h"
#include "Legibility.h"
#include "ManualClock.h"
#include "NoSoundServer.h"
#include "PermissionManager.h"
#include "RealComponents.h"
#include "SettingsFixture.h"
#include "SystemClock.h"
#include "Theme.h"
#include "UsageAnalytics.h"

#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

using DesktopSupport::artifact;
using DesktopSupport::xdotool;

namespace {

// Saves a window's picture and checks that the theme's background is what it shows and
// that every text stands out of it.
void saveAndCheck(QWidget *window, const QString &name, QPoint backgroundAt = {3, 3}) {
    // One picture serves as both the saved artefact and the source of every check, so what is
    // saved is exactly what was measured.
    const QImage shot = Legibility::picture(window);
    ASSERT_TRUE(shot.save(artifact(name)));
    EXPECT_EQ(shot.pixelColor(backgroundAt).rgb(), Theme::background().rgb()) << name.toStdString();
    // Placed after the background check, so only the legibility and font failures below carry the
    // picture's name.
    SCOPED_TRACE(name.toStdString());
    Legibility::expectLegible(window, shot, {});
    // The one platform symbol is drawn in the system face on purpose.
    for (const QLabel *label : window->findChildren<QLabel *>())
        if (label->text() != QStringLiteral("↗")) {
            // QFontInfo gives the family that was actually resolved, so a Geist Mono that failed
            // to load shows up here as another family.
            EXPECT_EQ(QFontInfo(label->font()).family(), QStringLiteral("Geist Mono"))
                << label->text().toStdString();
        }
}

} // namespace

TEST(Desktop, TrayShowsTheLabelAndAClickArrives) {
    REQUIRE_REAL_COMPONENT(RealComponents::displayProblem());
    ASSERT_TRUE(DesktopSupport::waitForTrayHost());
    MenuBarLabel label;
    QSystemTrayIcon tray(label.icon());
    // Keeps the tray picture in step with the label, so the setRecording call below swaps the icon
    // that is clicked.
    QObject::connect(&label, &MenuBarLabel::changed, &tray, [&] { tray.setIcon(label.icon()); });
    QSignalSpy activated(&tray, &QSystemTrayIcon::activated);
    tray.show();
    // The geometry stays empty until the tray host has placed the icon, and a click sent before
    // then would land nowhere.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tray.geometry().isValid() && !tray.geometry().isEmpty(); }, 5000));
    label.setRecording(true);
    ASSERT_TRUE(DesktopSupport::clickTrayIconUntil(tray, [&] { return activated.count() >= 1; }));
    // The first emission's first argument is the reason; the left click (button 1) sent by
    // clickTrayIconUntil arrives as Trigger.
    EXPECT_EQ(activated[0][0].value<QSystemTrayIcon::ActivationReason>(), QSystemTrayIcon::Trigger);
}

// Run once on the tray host's light panel and once, by a second registration, on a dark one.
TEST(Desktop, TrayIconStandsOutOfThePanel) {
    REQUIRE_REAL_COMPONENT(RealComponents::displayProblem());
    ASSERT_TRUE(DesktopSupport::waitForTrayHost());
    MenuBarLabel label;
    QSystemTrayIcon tray(label.icon());
    QObject::connect(&label, &MenuBarLabel::changed, &tray, [&] { tray.setIcon(label.icon()); });
    tray.show();
    // Started after show, so the label samples the panel only while the icon is on it, once every
    // panelCheckInterval.
    label.followPanel(tray, SystemClock::shared());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tray.geometry().isValid() && !tray.geometry().isEmpty(); }, 5000));
    const auto picture = [&] {
        const QRect place = tray.geometry();
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
            .toImage();
    };
    // Icon contrast as WCAG asks of graphics that carry meaning.
    constexpr double iconMinimum = 3.0;
    // The label looks at the panel once the tray has embedded the icon.
    (void)QTest::qWaitFor(
        [&] { return Legibility::measure(picture(), picture().rect()).ratio >= iconMinimum; },
        3 * std::chrono::milliseconds(MenuBarLabel::panelCheckInterval).count());
    const QImage shot = picture();
    // Magenta stands in when no panel colour is found, so the name and the comparison at the end
    // still have a colour to use.
    const QColor panel = MenuBarLabel::panelColour(shot).value_or(Qt::magenta);
    const QString name =
        QStringLiteral("tray-on-%1-panel.png")
            .arg(panel.lightnessF() > 0.5 ? QStringLiteral("light") : QStringLiteral("dark"));
    // Enlarged eight times so the small icon can be seen in the artefact.
    ASSERT_TRUE(shot.scaled(shot.size() * 8).save(artifact(name)));
    const Legibility::Measure icon = Legibility::measure(shot, shot.rect());
    EXPECT_GE(icon.ratio, iconMinimum)
        << "ink " << icon.ink.name().toStdString() << " on " << icon.around.name().toStdString();
    // The measured background around the ink must be the panel itself, not some other part of the
    // picture.
    EXPECT_EQ(icon.around, panel);
}

TEST(Desktop, HotkeyFromAnotherClientFiresOncePerPress) {
    REQUIRE_REAL_COMPONENT(RealComponents::displayProblem());
    GlobalHotkeyManager manager;
    int fired = 0;
    manager.registerCallback([&] { ++fired; });
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 5000));
    // Near misses that share keys with the hotkey; none of them may raise the count.
    xdotool({QStringLiteral("key"), QStringLiteral("shift+r"), QStringLiteral("super+r"),
             QStringLiteral("super+shift+t")});
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 2; }, 5000));
    // A further wait, so a second firing from the same press would still be counted before the
    // check.
    QTest::qWait(200);
    EXPECT_EQ(fired, 2);
    manager.unregister();
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
    // After unregister the same press must leave the count at 2.
    QTest::qWait(200);
    EXPECT_EQ(fired, 2);
}

TEST(Desktop, PromptShowsOnTopWithoutTakingTheFocus) {
    REQUIRE_REAL_COMPONENT(RealComponents::displayProblem());
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.resize(400, 300);
    other.show();
    other.activateWindow();
    // Focus has to be on the other window first, so the later check can tell whether the panel
    // took it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QGuiApplication::focusWindow() == other.windowHandle(); }, 5000));

    ManualClock clock;
    MeetingPromptController controller(clock);
    MeetingEvent meeting{QStringLiteral("id"),
                         QStringLiteral("Design Review"),
                         clock.now().addSecs(45),
                         clock.now().addSecs(1800),
                         {QStringLiteral("a"), QStringLiteral("b")},
                         std::nullopt};
    controller.show(
        meeting, [] {}, [] {});
    MeetingPromptPanel *panel = controller.panel();
    // Moves the fade to its end so the panel is fully shown without waiting for the animation.
    panel->fade()->setCurrentTime(panel->fade()->duration());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 5000));
    // Gives the window manager time to hand the focus over, in case the panel would take it.
    QTest::qWait(300);
    EXPECT_EQ(QGuiApplication::focusWindow(), other.windowHandle());
    EXPECT_EQ(panel->geometry().top(), MeetingPromptPanel::topMargin);
    // Centred horizontally on a screen 1280 pixels wide.
    EXPECT_EQ(panel->geometry().left(), (1280 - panel->width()) / 2);
    const QImage shot = panel->grab().toImage();
    ASSERT_TRUE(shot.save(artifact(QStringLiteral("prompt-panel.png"))));
    // A point inside the panel must show the theme's surface colour.
    EXPECT_EQ(shot.pixelColor(40, 55).rgb(), Theme::surface().rgb());
    // A picture of the whole desktop with the prompt on it, kept as an artefact.
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"),
                       artifact(QStringLiteral("desktop-with-prompt.png"))});
}

TEST(Desktop, WindowsAreDrawnInTheThemeWithGeistMono) {
    REQUIRE_REAL_COMPONENT(RealComponents::displayProblem());
    ASSERT_EQ(Theme::fontFamily(), QStringLiteral("Geist Mono"));
    SettingsFixture f;
    NoSoundServer audio;
    RecordingWorkspace workspace;
    ActivationPolicy activation;

    SettingsWindowController settingsWindow(activation, [&](QWidget *) {
        // Stub platform hooks; only the workspace is real.
        return SettingsView::Platform{[] { return false; }, [] {}, [] { return std::nullopt; },
                                      &workspace};
    });
    settingsWindow.show(f.settings);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settingsWindow.window()));
    saveAndCheck(settingsWindow.window(), QStringLiteral("settings.png"));

    OnboardingWindowController onboarding(activation,
                                          {[&] {
                                               return std::make_unique<PermissionManager>(
                                                   audio, UsageAnalytics::shared(), workspace);
                                           },
                                           [](QWidget *) { return std::nullopt; }});
    onboarding.showIfNeeded(f.settings);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(onboarding.window()));
    // Steps 0 to 3 are each captured. Step 2 gets a key in its key field before the forward click,
    // and step 3 is the last and is not left.
    for (int step = 0; step < 4; ++step) {
        saveAndCheck(onboarding.window(), QStringLiteral("onboarding-%1.png").arg(step));
        if (step == 2)
            onboarding.view()->keyField()->setText(QStringLiteral("sk-screenshot"));
        if (step < 3)
            onboarding.view()->forwardButton()->click();
    }
}
