/*
 * Runs the update check and turns each outcome into a dialog. The convenience constructor builds
 * an Updater from the build's feed URL and version. Its presenter opens a self-deleting message
 * box, adding a download button when a URL comes back. The other constructor takes both parts
 * ready-made. checkForUpdates allows one check at a time, and when it finishes the check clears
 * the busy flag, presents the dialog and emits checkFinished. start() only records that it was
 * called.
 */
#include "UpdateController.h"

#include "BuildInfo.h"
#include "Workspace.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

UpdateController::Presenter messageBoxPresenter(Workspace &workspace) {
    // The workspace is captured by reference, so it must outlive every message box that is still
    // open.
    return [&workspace](const UpdateController::Dialog &dialog) {
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Tallowmere"),
                                    dialog.text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        if (dialog.downloadUrl.isValid()) {
            // Given AcceptRole, so clicking it opens the URL and also closes the box.
            auto *download = box->addButton(QStringLiteral("download"), QMessageBox::AcceptRole);
            QObject::connect(download, &QPushButton::clicked, box,
                             [&workspace, url = dialog.downloadUrl] { workspace.openUrl(url); });
        }
        box->open();
    };
}

} // namespace

UpdateController::UpdateController(QNetworkAccessManager &network, Workspace &workspace,
                                   QObject *parent)
    : UpdateController(Updater(network, QUrl(QString::fromUtf8(BuildInfo::updateFeedUrl)),
                               QString::fromUtf8(BuildInfo::version)),
                       messageBoxPresenter(workspace), parent) {}

UpdateController::UpdateController(Updater updater, Presenter presenter, QObject *parent)
    : QObject(parent)
    , m_updater(std::move(updater))
    , m_presenter(std::move(presenter)) {}

void UpdateController::start() {
    m_started = true;
}

void UpdateController::checkForUpdates() {
    // A second click while a check runs waits for the first one's dialog.
    if (m_checking)
        return;
    m_checking = true;
    // The returned task is not awaited: the coroutine suspends at the network check, and this call
    // returns at once.
    runCheck();
}

QCoro::Task<> UpdateController::runCheck() {
    const QPointer<UpdateController> self(this);
    const Updater::CheckResult result = co_await m_updater.checkForUpdates();
    // If the controller was destroyed while the check was running, nothing is shown and no signal
    // is emitted.
    if (!self)
        co_return;
    // The flag is cleared before the dialog is presented, so a new check can start while that
    // dialog is still open.
    m_checking = false;
    m_presenter(dialogFor(result, m_updater.currentVersion()));
    Q_EMIT checkFinished();
}

UpdateController::Dialog UpdateController::dialogFor(const Updater::CheckResult &result,
                                                     const QString &currentVersion) {
    switch (result.outcome) {
    case Updater::Outcome::UpdateAvailable:
        return {
            QStringLiteral("tallowmere %1 is available — you have %2.\n%3")
                .arg(result.newest.version, currentVersion, result.newest.downloadUrl.toString()),
            result.newest.downloadUrl};
    case Updater::Outcome::UpToDate:
        return {QStringLiteral("tallowmere %1 is the newest version.").arg(currentVersion), {}};
    case Updater::Outcome::NoFeed:
        return {QStringLiteral("this build of tallowmere has no update feed, so it cannot check "
                               "for updates."),
                {}};
    case Updater::Outcome::NetworkFailure:
        return {QStringLiteral("could not reach the update feed: %1").arg(result.detail), {}};
    case Updater::Outcome::MalformedFeed:
        // A malformed feed, like any outcome not listed above, falls through to the generic "could
        // not be read" text.
        break;
    }
    return {QStringLiteral("the update feed could not be read: %1").arg(result.detail), {}};
}
