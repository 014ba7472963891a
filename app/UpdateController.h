#pragma once

#include "Updater.h"

#include <QObject>

#include <functional>

class QNetworkAccessManager;
class Workspace;

// Owner of the update check behind the menu's "check for updates". Every outcome,
// failures included, ends in a dialog.
class UpdateController final : public QObject {
    Q_OBJECT

  public:
    struct Dialog {
        QString text;
        QUrl downloadUrl; // set when a newer release can be fetched
    };
    using Presenter = std::function<void(const Dialog &)>;

    // The build's feed and version, shown in message boxes.
    UpdateController(QNetworkAccessManager &network, Workspace &workspace,
                     QObject *parent = nullptr);
    UpdateController(Updater updater, Presenter presenter, QObject *parent = nullptr);

    void start();
    bool isStarted() const { return m_started; }
    void checkForUpdates();

    static Dialog dialogFor(const Updater::CheckResult &result, const QString &currentVersion);

  Q_SIGNALS:
    void checkFinished();

  private:
    QCoro::Task<> runCheck();

    Updater m_updater;
    Presenter m_presenter;
    bool m_started = false;
    bool m_checking = false;
};
