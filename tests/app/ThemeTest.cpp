/*
 * Checks the theme helpers: how weights map to font faces, that fonts resolve to the loaded Geist
 * Mono family at the asked size, the colour tokens, and the fallback when the font directory holds
 * no faces.
 */
#include "Theme.h"

#include "LogCapture.h"

#include <QFontInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Theme, WeightsPickTheFourFaces) {
    using W = Theme::Weight;
    // Nine weights fold onto four faces: everything heavier than Medium maps to Bold and
    // everything lighter than Regular maps to Light.
    const std::pair<W, const char *> cases[] = {
        {W::Bold, "GeistMono-Bold"},       {W::Semibold, "GeistMono-Bold"},
        {W::Heavy, "GeistMono-Bold"},      {W::Black, "GeistMono-Bold"},
        {W::Medium, "GeistMono-Medium"},   {W::Light, "GeistMono-Light"},
        {W::Thin, "GeistMono-Light"},      {W::UltraLight, "GeistMono-Light"},
        {W::Regular, "GeistMono-Regular"},
    };
    for (const auto &[weight, face] : cases)
        EXPECT_EQ(Theme::faceName(weight), QString::fromLatin1(face)) << face;
}

TEST(Theme, FontsResolveToTheLoadedGeistMonoFaces) {
    ASSERT_EQ(Theme::fontFamily(), QStringLiteral("Geist Mono"))
        << "run scripts/setup to fetch the fonts";
    const QFont medium = Theme::font(13, Theme::Weight::Medium);
    const QFontInfo info(medium);
    EXPECT_EQ(info.family(), QStringLiteral("Geist Mono"));
    EXPECT_EQ(info.pixelSize(), 13);
    EXPECT_EQ(info.weight(), QFont::Medium);
    // The resolved weight follows the same folding: Semibold renders Bold and UltraLight renders
    // Light.
    EXPECT_EQ(QFontInfo(Theme::font(10, Theme::Weight::Semibold)).weight(), QFont::Bold);
    EXPECT_EQ(QFontInfo(Theme::font(48, Theme::Weight::UltraLight)).weight(), QFont::Light);
}

TEST(Theme, ColoursAreTheTokens) {
    // 0.094, 0.078 and 0.063 times 255 round to 24, 20 and 16, which is 0x18, 0x14 and 0x10.
    EXPECT_EQ(Theme::background(), QColor::fromRgbF(0.094f, 0.078f, 0.063f));
    EXPECT_EQ(Theme::background().name(), QStringLiteral("#181410"));
    EXPECT_NEAR(Theme::border().alphaF(), 0.08, 0.001);
    // The border is the primary text colour at 8% alpha.
    EXPECT_EQ(Theme::border().rgb(), Theme::textPrimary().rgb());
}

TEST(Theme, MissingFontsFallBackToTheSystemMonospaceFaceWithOneLine) {
    // The font family is shared state for the whole process. It is saved here so the reload at the
    // end can be checked against it.
    const QString loadedFamily = Theme::fontFamily();
    QTemporaryDir empty;
    LogCapture log;
    EXPECT_FALSE(Theme::loadFonts(empty.path()));
    EXPECT_NE(Theme::fontFamily(), QStringLiteral("Geist Mono"));
    EXPECT_FALSE(Theme::fontFamily().isEmpty());
    EXPECT_EQ(log.lines(QStringLiteral("Theme")).size(), 1);
    // Put the real faces back for the other tests.
    EXPECT_EQ(Theme::loadFonts(Theme::defaultFontDirectory()),
              loadedFamily == QStringLiteral("Geist Mono"));
}
