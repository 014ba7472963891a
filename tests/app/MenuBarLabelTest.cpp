/*
 * Checks the tray label's rendered image and its recording pulse. The image is icon-wide at rest
 * and grows by a gap and a dot while recording or processing, with red winning over orange. The
 * icon must keep a contrast ratio of at least 3 against light, dark and coloured panels, and the
 * panel colour must be read back from the icon's surroundings. Tests set state with setRecording,
 * setProcessing and setPanelColour, then read render(), dotOpacity() or the label's child
 * animation.
 */
#include "MenuBarLabel.h"

#include "Legibility.h"
#include "Theme.h"

#include <QPainter>

#include <QSignalSpy>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace {

// Only red, green and blue are compared, each within 3 levels; alpha is not checked.
void expectSameColour(const QColor &actual, const QColor &expected) {
    // Premultiplied pixels lose a little of a translucent colour.
    EXPECT_NEAR(actual.red(), expected.red(), 3);
    EXPECT_NEAR(actual.green(), expected.green(), 3);
    EXPECT_NEAR(actual.blue(), expected.blue(), 3);
}

// Samples the centre of the dot, at x = iconSize + dotGap + dotSize / 2, past the icon and the gap
// and halfway into the dot, on the middle row of the icon. This is only meaningful when the image
// is wide enough to hold a dot.
QColor dotPixel(const QImage &image) {
    return image.pixelColor(MenuBarLabel::iconSize + MenuBarLabel::dotGap +
                                MenuBarLabel::dotSize / 2,
                            MenuBarLabel::iconSize / 2);
}

// Takes the first QVariantAnimation child as the pulse and sets its absolute time in milliseconds,
// so tests step the pulse without waiting for real time. The ASSERT_NE leaves only this helper,
// not the calling test.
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
    // Recording outranks processing, so when both are set the dot is red. At rest the width is the
    // icon alone and no dot colour is checked.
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

TEST(MenuBarLabel, IconStandsOutOfLightAndDarkPanels) {
    const QColor panels[] = {QColor(220, 218, 214), QColor(255, 255, 255), QColor(32, 32, 32),
                             QColor(0, 0, 0), QColor(60, 90, 160)};
    for (const QColor &panel : panels) {
        MenuBarLabel label;
        label.setPanelColour(panel);
        // The icon as the tray shows it: over the panel.
        QImage onPanel(label.render().size(), QImage::Format_RGB32);
        onPanel.fill(panel);
        QPainter(&onPanel).drawImage(0, 0, label.render());
        // Requiring more than 20 ink pixels stops a blank render from passing, since the contrast
        // ratio alone proves nothing without visible artwork.
        const Legibility::Measure icon = Legibility::measure(onPanel, onPanel.rect());
        EXPECT_GT(icon.inkPixels, 20) << "the artwork did not render";
        EXPECT_GE(icon.ratio, 3.0)
            << panel.name().toStdString() << ": ink " << icon.ink.name().toStdString();
    }
}

TEST(MenuBarLabel, PanelColourIsReadFromTheEdgeOfTheIconsPlace) {
    MenuBarLabel label;
    label.setPanelColour(QColor(230, 230, 230));
    // Drawing the icon at offset 3 inside a 22×22 place leaves a plain three-pixel border of panel
    // colour for panelColour to read. A null image gives nullopt.
    QImage place(22, 22, QImage::Format_RGB32);
    place.fill(QColor(230, 230, 230));
    QPainter(&place).drawImage(3, 3, label.render());
    EXPECT_EQ(MenuBarLabel::panelColour(place), QColor(230, 230, 230));
    EXPECT_EQ(MenuBarLabel::panelColour(QImage()), std::nullopt);
}

TEST(MenuBarLabel, RecordingDotPulsesFromDimToFullAndBack) {
    MenuBarLabel label;
    label.setRecording(true);
    EXPECT_NEAR(label.dotOpacity(), 0.3, 0.01);
    advancePulse(label, MenuBarLabel::pulseHalfPeriodMs);
    EXPECT_NEAR(label.dotOpacity(), 1.0, 0.05);
    // One millisecond short of a full cycle lands just before the loop restarts, so the dot is
    // back near its dim 0.3.
    advancePulse(label, 2 * MenuBarLabel::pulseHalfPeriodMs - 1);
    EXPECT_NEAR(label.dotOpacity(), 0.3, 0.05);
}

TEST(MenuBarLabel, EndOfRecordingShowsTheSteadyProcessingDotAtOnce) {
    MenuBarLabel label;
    label.setProcessing(true);
    label.setRecording(true);
    advancePulse(label, MenuBarLabel::pulseHalfPeriodMs);
    // The spy is created after the pulse has moved, so it counts only what ending the recording
    // emits, which must be exactly one change.
    QSignalSpy changed(&label, &MenuBarLabel::changed);
    label.setRecording(false);
    EXPECT_EQ(changed.count(), 1);
    expectSameColour(dotPixel(label.render()), Theme::systemOrange());
    // Exact equality: the processing dot is shown at full opacity at once, not partway through a
    // pulse.
    EXPECT_EQ(label.dotOpacity(), 1.0);
    // A new recording starts its pulse dim again.
    label.setRecording(true);
    EXPECT_NEAR(label.dotOpacity(), 0.3, 0.01);
}
