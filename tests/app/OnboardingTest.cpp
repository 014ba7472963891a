/*
 * Drives the first-run window through its controller. showIfNeeded opens the window only while
 * onboarding is incomplete and switches the activation policy to Regular while it is open, then
 * back to Accessory once it is finished. The fixture injects a factory that builds a
 * PermissionManager over a silent audio server, and a folder chooser that returns whatever
 * chosenFolder holds, so tests script the "change location" choice. Tests walk the steps with the
 * forward and back buttons, check that the key and name fields write settings as they change, and
 * picture each step to check legibility and spacing.
 */
#include "OnboardingView.h"
#include "OnboardingWindowController.h"

#include "ActivationPolicy.h"
#include "DesktopSupport.h"
#include "Legibility.h"
#include "NoSoundServer.h"
#include "PermissionManager.h"
#include "SettingsFixture.h"
#include "UsageAnalytics.h"

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace {

// The permission factory runs only when the controller calls it. It captures this and uses audio
// and workspace, which are declared before the controller and so outlive it.
struct OnboardingFixture : SettingsFixture {
    NoSoundServer audio;
    RecordingWorkspace workspace;
    ActivationPolicy activation;
    std::optional<QString> chosenFolder;
    OnboardingWindowController controller{activation,
                                          {[this] {
                                               return std::make_unique<PermissionManager>(
                                                   audio, UsageAnalytics::shared(), workspace);
                                           },
                                           [this](QWidget *) { return chosenFolder; }}};

    // Returns the view, or nullptr when onboarding is already complete.
    OnboardingView *show() {
        controller.showIfNeeded(settings);
        return controller.view();
    }
};

} // namespace

TEST(Onboarding, AlreadyCompleteShowsNothing) {
    OnboardingFixture f;
    f.settings.setHasCompletedOnboarding(true);
    EXPECT_EQ(f.show(), nullptr);
    EXPECT_EQ(f.activation.policy(), ActivationPolicy::Policy::Accessory);
}

TEST(Onboarding, WalksTheFourStepsAndFinishes) {
    OnboardingFixture f;
    const QString notes = f.dir.filePath(QStringLiteral("My Notes"));
    OnboardingView *view = f.show();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(f.controller.window()->windowTitle(), QStringLiteral("Welcome to Tallowmere"));
    // The window opens at a size of 480 by 400.
    EXPECT_EQ(f.controller.window()->size(), QSize(480, 400));
    EXPECT_EQ(f.activation.policy(), ActivationPolicy::Policy::Regular);
    f.controller.showIfNeeded(f.settings);
    EXPECT_EQ(f.controller.view(), view) << "a second call does nothing";

    EXPECT_EQ(view->step(), 0);
    EXPECT_FALSE(view->backButton()->isVisibleTo(view));
    EXPECT_EQ(view->forwardButton()->text(), QStringLiteral("continue →"));
    view->forwardButton()->click();
    // Moving to the permissions step checks the microphone, and with the silent server the check
    // grants it.
    EXPECT_TRUE(view->permissions().microphoneGranted()) << "checked when shown";
    EXPECT_TRUE(view->backButton()->isVisibleTo(view));
    view->forwardButton()->click();

    EXPECT_EQ(view->step(), 2);
    EXPECT_FALSE(view->forwardButton()->isEnabled());
    // The key is stored on each edit. Clearing the field keeps the last stored key but disables
    // forward.
    view->keyField()->setText(QStringLiteral("sk-abc"));
    EXPECT_EQ(f.settings.openAIAPIKey(), QStringLiteral("sk-abc")) << "stored with every change";
    EXPECT_TRUE(view->forwardButton()->isEnabled());
    view->keyField()->clear();
    EXPECT_EQ(f.settings.openAIAPIKey(), QStringLiteral("sk-abc"));
    EXPECT_FALSE(view->forwardButton()->isEnabled());
    // The trailing newline is dropped by the time forward is pressed, so "sk-final" is stored.
    view->keyField()->setText(QStringLiteral("sk-final\n"));
    view->nameField()->setText(QStringLiteral("ada"));
    view->forwardButton()->click();
    EXPECT_EQ(f.settings.openAIAPIKey(), QStringLiteral("sk-final"));
    EXPECT_EQ(f.settings.speakerName(), QStringLiteral("ada"));

    EXPECT_EQ(view->step(), 3);
    EXPECT_EQ(view->forwardButton()->text(), QStringLiteral("get started →"));
    f.chosenFolder = std::nullopt;
    f.chosenFolder = notes;
    // The button is found by its caption. The chooser returns the notes path, which becomes the
    // save location at once, but the folder itself is created only on finishing.
    for (QPushButton *button : view->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("change location..."))
            button->click();
    EXPECT_EQ(QDir(f.settings.saveLocationURL().toLocalFile()), QDir(notes));

    view->forwardButton()->click();
    EXPECT_TRUE(f.settings.hasCompletedOnboarding());
    EXPECT_TRUE(QFileInfo(notes).isDir()) << "the notes folder is created";
    // Finishing closes the window and the controller drops it. The policy returns to Accessory
    // only once pending events are processed.
    EXPECT_EQ(f.controller.window(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.activation.policy(), ActivationPolicy::Policy::Accessory);
}

// The items of the step on screen, top to bottom: where each is, and the height it
// asks for.
struct StepItem {
    QRect geometry;
    int preferredHeight;
};
// Lists the current page's layout items, skipping spacers and hidden widgets. Each item's wanted
// height is its height-for-width at its actual width when it supports that, and otherwise its
// size-hint height.
QList<StepItem> stepItems(OnboardingView *view) {
    QWidget *page = view->findChild<QStackedWidget *>()->currentWidget();
    QList<StepItem> items;
    for (int i = 0; i < page->layout()->count(); ++i) {
        QLayoutItem *item = page->layout()->itemAt(i);
        if (item->spacerItem() || (item->widget() && item->widget()->isHidden()))
            continue;
        const QRect geometry = item->geometry();
        items << StepItem{geometry, item->hasHeightForWidth()
                                        ? item->heightForWidth(geometry.width())
                                        : item->sizeHint().height()};
    }
    return items;
}

TEST(Onboarding, EveryStepIsLegibleWithItsItemsSixteenPointsApart) {
    OnboardingFixture f;
    OnboardingView *view = f.show();
    const QStringList texts[] = {
        {QStringLiteral("~"), QStringLiteral("tallowmere"), QStringLiteral("continue →")},
        {QStringLiteral("permissions"), QStringLiteral("microphone"),
         QStringLiteral("screen recording (system audio)"), QStringLiteral("grant"),
         QStringLiteral("✓"), QStringLiteral("← back"),
         QStringLiteral("screen recording is optional — skip to record mic only.")},
        {QStringLiteral("api key"), QStringLiteral("openai api key"), QStringLiteral("sk-..."),
         QStringLiteral("your name (optional)"), QStringLiteral("labels your mic channel")},
        {QStringLiteral("save location"), QStringLiteral("▸"), QStringLiteral("change location..."),
         QStringLiteral("get started →"),
         QStringLiteral("ready. press super+shift+r from any app to start recording.")},
    };
    // Each step is pictured, checked for legibility and spacing, and then advanced. On step 2 a
    // key must be typed first, or forward stays disabled.
    for (int step = 0; step < OnboardingView::stepCount; ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(view->step(), step);
        const QImage shot = Legibility::picture(view);
        ASSERT_TRUE(shot.save(
            DesktopSupport::artifact(QStringLiteral("onboarding-step-%1.png").arg(step))));
        Legibility::expectLegible(view, shot, texts[step]);
        // Items keep their own height, so their texts stand 16 points apart.
        const QList<StepItem> items = stepItems(view);
        for (int i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].geometry.height(), items[i].preferredHeight) << "item " << i;
            if (i > 0) {
                // QRect::bottom() is top + height - 1, so one more is subtracted to get the empty
                // gap. For example, a previous item with top 20 and height 30 has bottom 49, and a
                // next item at top 66 gives 66 - 49 - 1 = 16.
                EXPECT_EQ(items[i].geometry.top() - items[i - 1].geometry.bottom() - 1, 16)
                    << "after item " << i - 1;
            }
        }
        if (step == 2)
            view->keyField()->setText(QStringLiteral("sk-screenshot"));
        if (step < OnboardingView::stepCount - 1)
            view->forwardButton()->click();
    }
}

TEST(Onboarding, ExistingKeyAndNameArePrefilledAndClearingTheNameClearsIt) {
    OnboardingFixture f;
    f.settings.setOpenAIAPIKey(QStringLiteral("sk-existing"));
    f.settings.setSpeakerName(QStringLiteral("grace"));
    OnboardingView *view = f.show();
    view->forwardButton()->click();
    view->forwardButton()->click();
    EXPECT_EQ(view->keyField()->text(), QStringLiteral("sk-existing"));
    // The stored key is shown again, masked in Password echo mode.
    EXPECT_EQ(view->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(view->forwardButton()->isEnabled());
    // Unlike the key, clearing the name field clears the stored name.
    view->nameField()->clear();
    EXPECT_EQ(f.settings.speakerName(), QString());
    view->backButton()->click();
    EXPECT_EQ(view->step(), 1);
}

TEST(Onboarding, ClosingTheWindowItselfKeepsOnboardingPending) {
    OnboardingFixture f;
    f.show();
    // Closing the window directly does not complete onboarding. The controller keeps that window,
    // and showing again returns the same view.
    f.controller.window()->close();
    EXPECT_FALSE(f.settings.hasCompletedOnboarding());
    EXPECT_NE(f.controller.window(), nullptr);
    EXPECT_EQ(f.show(), f.controller.view()) << "the same window is kept";
}
