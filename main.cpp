#include "AppSettings.h"
#include "Log.h"

#include <QCoreApplication>

#include <csignal>

namespace {

void quitOnSignal(int) { QCoreApplication::quit(); }

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::signal(SIGINT, quitOnSignal);
    std::signal(SIGTERM, quitOnSignal);

    AppSettings settings;
    settings.ensureSaveLocationExists();
    Logger("App").info("Notes folder: %{public}s", {settings.saveLocationURL().toLocalFile()});
    return app.exec();
}
