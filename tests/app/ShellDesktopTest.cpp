/*
 * End-to-end test of the shell on a real X display with a tray host: it launches the application
 * on ShellFixture's adapters with the real global key monitor, clicks the tray icon until the menu
 * pops up below it, and checks the menu's picture. Another X client then takes the keyboard focus,
 * and super+shift+r sent through xdotool must start and later stop recording through the
 * desktop-wide monitor. The fixture's manual clock drives the recording timer, and the recorded
 * job is run until it ends before the test finishes.
 */
#include "TallowmereApp.h"

#include "DesktopSupport.h"
#include "Legibility.h"
#include "MenuBarExtra.h"
#include "MenuBarView.h"
#include "RealComponents.h"
#include "ShellFixture.h"
#include "Theme.h"

#include <QDir>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using DesktopSupport::artifact;
using DesktopSupport::xdotool;

namespace {

// The menu window's visibility is the condition DesktopSupport::clickTrayIconUntil waits for.
bool clickTrayIconUntilTheMenuOpens(const TallowmereApp &app) {
    return DesktopSupport::clickTrayIconUntil(
        *app.menuBarExtra().trayIcon(), [&] { return app.menuBarExtra().window()->isVisible(); });
}

// Saves the menu window's picture; the theme's background fills it and every text of
// the view is set in GeistMono.
void saveMenuShot(const TallowmereApp &app, const QString &name) {
    QWidget *window = app.menuBarExtra().window();
    const QImage shot = Legibility::picture(window);
    ASSERT_TRUE(shot.save(artifact(name)));
    // Pixels three in from two opposite corners must be the theme background, so the background
    // reaches the window's edges.
    EXPECT_EQ(shot.pixelColor(3, 3).rgb(), Theme::background().rgb()) << name.toStdString();
    EXPECT_EQ(shot.pixelColor(shot.width() - 3, shot.height() - 3).rgb(), Theme::background().rgb())
        << name.toStdString();
    int textPixels = 0;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        // QFontInfo reports the family actually resolved, so a font that fell back to another
        // family fails here.
        EXPECT_EQ(QFontInfo(label->font()).family(), QStringLiteral("Geist Mono"))
            << label->text().toStdString();
        const QImage text = label->grab().toImage();
        for (int y = 0; y < text.height(); ++y)
            for (int x = 0; x < text.width(); ++x)
                textPixels += text.pixelColor(x, y).rgb() != Theme::background().rgb();
    }
    EXPECT_GT(textPixels, 200) << "text is drawn";
    SCOPED_TRACE(name.toStdString());
    Legibility::expectLegible(window, shot,
                              {QStringLiteral("settings"), QStringLiteral("check for updates")});
}

// Once no window of ours holds the focus, the desktop's keys reach the global monitor.
bool waitUntilOurWindowsLoseTheFocus() {
    return QTest::qWaitFor(
        [] {
            const QWindow *focused = QGuiApplication::focusWindow();
            // A focus window that is no longer visible, such as a closed popup, counts as having
            // lost the focus.
            return focused == nullptr || !focused->isVisible();
        },
        5000);
}

// Another X client holding the keyboard focus.
struct OtherClient {
    QProcess process;
    OtherClient() {
        // xmessage gives a small X window whose class name xdotool can search for.
        process.start(QStringLiteral("xmessage"),
                      {QStringLiteral("-name"), QStringLiteral("otherclient"),
                       QStringLiteral("another application")});
        // --sync makes xdotool wait until the window exists and has taken the focus, before the
        // hotkey is sent.
        xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--classname"),
                 QStringLiteral("otherclient"), QStringLiteral("windowfocus"),
                 QStringLiteral("--sync")});
    }
    ~OtherClient() {
        // Killed and reaped on leaving the scope, so the window does not stay on the desktop.
        process.kill();
        process.waitForFinished();
    }
};

} // namespace

TEST(ShellDesktop, TrayClickOpensTheMenuAndTheHotkeyRecordsFromAnotherClient) {
    // Skips unless a display is available, then waits for a tray host so the icon can be placed.
    REQUIRE_REAL_COMPONENT(RealComponents::displayProblem());
    ASSERT_TRUE(DesktopSupport::waitForTrayHost());
    ShellFixture f;
    f.trayAvailable = true;
    // Uses the real X key monitor, so the hotkey has to arrive from the desktop.
    f.watchesDesktopKeys = true;
    std::unique_ptr<TallowmereApp> app = f.makeApp();
    app->launch();
    ASSERT_TRUE(app->menuBarExtra().isInTray());
    // The icon's geometry stays empty until the tray host has placed it, and a click is only
    // attempted after that.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app->menuBarExtra().trayIcon()->geometry().isValid() &&
                   !app->menuBarExtra().trayIcon()->geometry().isEmpty();
        },
        5000));

    ASSERT_TRUE(clickTrayIconUntilTheMenuOpens(*app));
    QWidget *window = app->menuBarExtra().window();
    EXPECT_TRUE(app->menuBarExtra().isPopup());
    EXPECT_TRUE(app->hasSetUp());
    // Under the icon at the top right of the screen.
    const QRect icon = app->menuBarExtra().trayIcon()->geometry();
    // The menu must open below the icon.
    EXPECT_GT(window->geometry().top(), icon.bottom());
    EXPECT_LE(window->geometry().right(), 1279);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    saveMenuShot(*app, QStringLiteral("menu-idle.png"));
    app->menuBarExtra().closePopup();

    {
        OtherClient other;
        ASSERT_TRUE(waitUntilOurWindowsLoseTheFocus());
        xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->pipeline().isRecording(); }, 5000));
        // Advances the manual clock seven seconds, one at a time, so the menu's timer should read
        // 0:07.
        f.pass(7);
        ASSERT_TRUE(clickTrayIconUntilTheMenuOpens(*app));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return app->menuContent().timer()->text() == QStringLiteral("0:07"); }, 5000))
            << app->menuContent().timer()->text().toStdString();
        saveMenuShot(*app, QStringLiteral("menu-recording.png"));
        // A picture of the whole screen is saved for inspection; its result is not checked.
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"),
                           artifact(QStringLiteral("desktop-with-menu.png"))});
        app->menuBarExtra().closePopup();
        // The focus is given back to the other client so the second hotkey again comes through the
        // global monitor.
        xdotool({QStringLiteral("search"), QStringLiteral("--classname"),
                 QStringLiteral("otherclient"), QStringLiteral("windowfocus"),
                 QStringLiteral("--sync")});
        ASSERT_TRUE(waitUntilOurWindowsLoseTheFocus());
        xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app->pipeline().isRecording(); }, 5000));
    }
    // Runs the clock until the recorded job ends against the fixture's unreachable service
    // address.
    f.finishJobs(app->pipeline());
}
