/*
 * Checks the text and download link UpdateController::dialogFor builds for every Updater outcome.
 * It also checks that a controller given an empty feed URL starts only once and shows a single
 * no-feed dialog when asked to check.
 */
#include "UpdateController.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(UpdateController, EveryOutcomeEndsInAClearDialog) {
    using O = Updater::Outcome;
    const Updater::Release release{QStringLiteral("0.3.0"),
                                   QUrl(QStringLiteral("https://example.org/t-0.3.0.tar.gz"))};
    const struct {
        Updater::CheckResult result;
        const char *text;
        bool offersDownload;
    } cases[] = {
        {{O::UpdateAvailable, release, {}},
         "tallowmere 0.3.0 is available — you have 0.1.0.\nhttps://example.org/t-0.3.0.tar.gz",
         true},
        {{O::UpToDate, release, {}}, "tallowmere 0.1.0 is the newest version.", false},
        {{O::NoFeed, {}, {}},
         "this build of tallowmere has no update feed, so it cannot check for updates.",
         false},
        {{O::NetworkFailure, {}, QStringLiteral("Connection refused")},
         "could not reach the update feed: Connection refused",
         false},
        {{O::MalformedFeed, {}, QStringLiteral("not an RSS feed")},
         "the update feed could not be read: not an RSS feed",
         false},
    };
    for (const auto &c : cases) {
        const auto dialog = UpdateController::dialogFor(c.result, QStringLiteral("0.1.0"));
        EXPECT_EQ(dialog.text, QString::fromUtf8(c.text));
        EXPECT_EQ(dialog.downloadUrl.isValid(), c.offersDownload);
    }
}

TEST(UpdateController, CheckWithoutAFeedPresentsItsDialogAndStartsOnce) {
    QNetworkAccessManager network;
    QList<UpdateController::Dialog> shown;
    UpdateController controller(Updater(network, QUrl(), QStringLiteral("0.1.0")),
                                [&](const UpdateController::Dialog &d) { shown << d; });
    EXPECT_FALSE(controller.isStarted());
    controller.start();
    // A second start() leaves the controller simply started.
    controller.start();
    EXPECT_TRUE(controller.isStarted());
    QSignalSpy finished(&controller, &UpdateController::checkFinished);
    controller.checkForUpdates();
    // The spy exists before the check, so a check that finished synchronously is already recorded;
    // the test only waits otherwise.
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(2000));
    }
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("no update feed")));
}
