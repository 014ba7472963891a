#include "Theme.h"

#include <QApplication>

#include <gtest/gtest.h>

// Widget tests need a QApplication and the interface's fonts.
int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    Theme::loadFonts(Theme::defaultFontDirectory());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
