/*
 * Supplies the desktop implementation behind shared() as a function-local static: links go to the
 * desktop's default handler, and account settings to a settings program launched detached.
 */
#include "Workspace.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace {

class DesktopWorkspace final : public Workspace {
  public:
    bool openUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }

    bool openInternetAccountsSettings() override {
        const QString program =
            QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
        // Report false when the settings program is not on the PATH.
        if (program.isEmpty())
            return false;
        return QProcess::startDetached(program, {QStringLiteral("online-accounts")});
    }
};

} // namespace

Workspace &Workspace::shared() {
    static DesktopWorkspace instance;
    return instance;
}
