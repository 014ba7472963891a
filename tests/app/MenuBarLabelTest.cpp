#include "MenuBarLabel.h"

#include "Theme.h"

#include <QSignalSpy>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace {

void expectSameColour(const QColor &actual, const QColor &expected) {
    // Premultiplied pixels lose a little of a translucent colour.
    EXPECT_NEAR(actual.red(), expected.red(), 3);
    EXPECT_NEAR(actual.green(), expected.green(), 3);
    EXPECT_NEAR(actual.blue(), expected.blue(), 3);
}

QColor dotPixel(const QImage &image) {
    return image.pixelColor(MenuBarLabel::iconSize + MenuBarLabel::dotGap +
                                MenuBarLabel::dotSize / 2,
                            MenuBarLabel::iconSize / 2);
}

void advancePulse(MenuBarLabel &label, int ms) {
    auto *animation = label.findChild<QVariantAnimation *>();
    ASSERT_NE(animation, nullptr);
    animation->setCurrentTime(ms);
}

} // namespace

TEST(MenuBarLabel, ShowsTheDotThatTheStateCallsFor) {
    struct Case {
        bool recording;
        bool processing;
        int width;
        std::optional<QColor> dot;
    };
    const int withDot = MenuBarLabel::iconSize + MenuBarLabel::dotGap + MenuBarLabel::dotSize;
    const Case cases[] = {
        {false, false, MenuBarLabel::iconSize, std::nullopt},
        {true, false, withDot, Theme::systemRed()},
        {false, true, withDot, Theme::systemOrange()},
        {true, true, withDot, Theme::systemRed()},
    };
    for (const Case &c : cases) {
        MenuBarLabel label;
        label.setRecording(c.recording);
        label.setProcessing(c.processing);
        const QImage image = label.render();
        SCOPED_TRACE(testing::Message() << c.recording << c.processing);
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), MenuBarLabel::iconSize);
        if (c.dot) {
            expectSameColour(dotPixel(image), *c.dot);
        }
    }
}

TEST(MenuBarLabel, IconIsTheTintedArtwork) {
    MenuBarLabel label(QColor(10, 200, 30));
    const QImage image = label.render();
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 128) {
                expectSameColour(image.pixelColor(x, y), QColor(10, 200, 30));
                ++tinted;
            }
    EXPECT_GT(tinted, 20) << "the artwork did not render";
}

TEST(MenuBarLabel, RecordingDotPulsesFromDimToFullAndBack) {
    MenuBarLabel label;
    label.setRecording(true);
    EXPECT_NEAR(label.dotOpacity(), 0.3, 0.01);
    advancePulse(label, MenuBarLabel::pulseHalfPeriodMs);
    EXPECT_NEAR(label.dotOpacity(), 1.0, 0.05);
    advancePulse(label, 2 * MenuBarLabel::pulseHalfPeriodMs - 1);
    EXPECT_NEAR(label.dotOpacity(), 0.3, 0.05);
}

TEST(MenuBarLabel, EndOfRecordingShowsTheSteadyProcessingDotAtOnce) {
    MenuBarLabel label;
    label.setProcessing(true);
    label.setRecording(true);
    advancePulse(label, MenuBarLabel::pulseHalfPeriodMs);
    QSignalSpy changed(&label, &MenuBarLabel::changed);
    label.setRecording(false);
    EXPECT_EQ(changed.count(), 1);
    expectSameColour(dotPixel(label.render()), Theme::systemOrange());
    EXPECT_EQ(label.dotOpacity(), 1.0);
    // A new recording starts its pulse dim again.
    label.setRecording(true);
    EXPECT_NEAR(label.dotOpacity(), 0.3, 0.01);
}
