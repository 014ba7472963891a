#include "Log.h"

#include <QCoreApplication>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    Logger("App").info("Starting");
    return app.exec();
}
