#include "Theme.h"

#include <QApplication>

#include <gtest/gtest.h>

// Widget tests need a QApplication with the interface's fonts and palette.
int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    Theme::loadFonts(Theme::defaultFontDirectory());
    Theme::apply();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
