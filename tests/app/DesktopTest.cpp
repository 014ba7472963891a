#include "GlobalHotkeyManager.h"
#include "MeetingPromptController.h"
#include "MeetingPromptPanel.h"
#include "MenuBarLabel.h"
#include "OnboardingView.h"
#include "OnboardingWindowController.h"
#include "SettingsWindowController.h"

#include "ActivationPolicy.h"
#include "DesktopSupport.h"
#include "ManualClock.h"
#include "NoSoundServer.h"
#include "PermissionManager.h"
#include "RealComponents.h"
#include "SettingsFixture.h"
#include "Theme.h"
#include "UsageAnalytics.h"

#include <QDir>
#include <QFontInfo>
#include <QLabel>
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

// Saves a window's picture and checks that the theme's background is what it shows.
void saveAndCheck(QWidget *window, const QString &name, QPoint backgroundAt = {3, 3}) {
    const QImage shot = window->grab().toImage();
    ASSERT_TRUE(shot.save(artifact(name)));
    EXPECT_EQ(shot.pixelColor(backgroundAt).rgb(), Theme::background().rgb()) << name.toStdString();
    // The one platform symbol is drawn in the system face on purpose.
    for (const QLabel *label : window->findChildren<QLabel *>())
        if (label->text() != QStringLiteral("↗")) {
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
    QObject::connect(&label, &MenuBarLabel::changed, &tray, [&] { tray.setIcon(label.icon()); });
    QSignalSpy activated(&tray, &QSystemTrayIcon::activated);
    tray.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tray.geometry().isValid() && !tray.geometry().isEmpty(); }, 5000));
    label.setRecording(true);
    ASSERT_TRUE(DesktopSupport::clickTrayIconUntil(tray, [&] { return activated.count() >= 1; }));
    EXPECT_EQ(activated[0][0].value<QSystemTrayIcon::ActivationReason>(), QSystemTrayIcon::Trigger);
}

TEST(Desktop, HotkeyFromAnotherClientFiresOncePerPress) {
    REQUIRE_REAL_COMPONENT(RealComponents::displayProblem());
    GlobalHotkeyManager manager;
    int fired = 0;
    manager.registerCallback([&] { ++fired; });
    QTest::qWait(100);
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 5000));
    xdotool({QStringLiteral("key"), QStringLiteral("shift+r"), QStringLiteral("super+r"),
             QStringLiteral("super+shift+t")});
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 2; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(fired, 2);
    manager.unregister();
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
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
    panel->fade()->setCurrentTime(panel->fade()->duration());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(QGuiApplication::focusWindow(), other.windowHandle());
    EXPECT_EQ(panel->geometry().top(), MeetingPromptPanel::topMargin);
    EXPECT_EQ(panel->geometry().left(), (1280 - panel->width()) / 2);
    const QImage shot = panel->grab().toImage();
    ASSERT_TRUE(shot.save(artifact(QStringLiteral("prompt-panel.png"))));
    EXPECT_EQ(shot.pixelColor(40, 55).rgb(), Theme::surface().rgb());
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
        return SettingsView::Platform{[] { return false; }, [] {}, [] { return std::nullopt; },
                                      &workspace};
    });
    settingsWindow.show(f.settings);
    QTest::qWait(100);
    saveAndCheck(settingsWindow.window(), QStringLiteral("settings.png"));

    OnboardingWindowController onboarding(activation,
                                          {[&] {
                                               return std::make_unique<PermissionManager>(
                                                   audio, UsageAnalytics::shared(), workspace);
                                           },
                                           [](QWidget *) { return std::nullopt; }});
    onboarding.showIfNeeded(f.settings);
    QTest::qWait(100);
    for (int step = 0; step < 4; ++step) {
        saveAndCheck(onboarding.window(), QStringLiteral("onboarding-%1.png").arg(step));
        if (step == 1)
            f.settings.setOpenAIAPIKey(QStringLiteral("sk-screenshot"));
        if (step < 3)
            onboarding.view()->forwardButton()->click();
        QTest::qWait(50);
    }
}
