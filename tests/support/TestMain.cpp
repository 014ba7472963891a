#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test binary runs with an application object, so timers, event loops and
// queued calls behave as in the application.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
