/*
 * Tests the meeting prompt. MeetingPromptView is checked for its subtitle wording, its layout and,
 * through Legibility, its rendered contrast. MeetingPromptController is checked for its lifecycle
 * under a ManualClock, whose timers fire only on advance(). The controller's panel fades in on
 * show(). After an answer or a timeout, the panel fades out and is released once the fade ends,
 * and finishFade() jumps any fade to its end.
 */
#include "MeetingPromptController.h"
#include "MeetingPromptPanel.h"
#include "MeetingPromptView.h"

#include "DesktopSupport.h"
#include "Legibility.h"
#include "ManualClock.h"
#include "Theme.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A 30-minute event with a fixed id and title and attendees named "person 0" onward.
MeetingEvent meeting(const QDateTime &start, int attendees = 3) {
    MeetingEvent event;
    event.id = QStringLiteral("m1");
    event.title = QStringLiteral("Weekly Sync With The Platform Team");
    event.startDate = start;
    event.endDate = start.addSecs(1800);
    for (int i = 0; i < attendees; ++i)
        event.attendees << QStringLiteral("person %1").arg(i);
    return event;
}

// Setting the current time to the duration finishes the animation at once, and processing events
// lets the finished handling run. ASSERT_NE returns only from this helper.
void finishFade(MeetingPromptPanel *panel) {
    ASSERT_NE(panel, nullptr);
    panel->fade()->setCurrentTime(panel->fade()->duration());
    QCoreApplication::processEvents();
}

struct PromptFixture {
    ManualClock clock;
    // The controller takes the clock, so its timeout runs only when the test advances the clock.
    MeetingPromptController controller{clock};
    int accepted = 0;
    int dismissed = 0;

    // The meeting starts 600 s after the clock's time, which gives the "in 10 min" subtitle.
    MeetingPromptPanel *show() {
        controller.show(
            meeting(clock.now().addSecs(600)), [this] { ++accepted; }, [this] { ++dismissed; });
        return controller.panel();
    }
    // Needs a current panel; it is null after a fade-out completes.
    MeetingPromptView *view() const { return controller.panel()->findChild<MeetingPromptView *>(); }
};

} // namespace

TEST(MeetingPromptView, SubtitleTellsHowSoonAndHowMany) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // Minutes are floored (119 s and 61 s both show "1 min"). A start 60 s away or closer but
    // still ahead shows "<1 min", and a start at or before now shows "now".
    const struct {
        qint64 msToStart;
        int attendees;
        const char *subtitle;
    } cases[] = {
        {600'000, 3, "in 10 min · 3 attendees"}, {119'000, 2, "in 1 min · 2 attendees"},
        {61'000, 4, "in 1 min · 4 attendees"},   {120'000, 2, "in 2 min · 2 attendees"},
        {60'000, 2, "in <1 min · 2 attendees"},  {59'500, 2, "in <1 min · 2 attendees"},
        {30'000, 2, "in <1 min · 2 attendees"},  {0, 2, "now · 2 attendees"},
        {-120'000, 5, "now · 5 attendees"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MeetingPromptView::subtitle(meeting(now.addMSecs(c.msToStart), c.attendees), now),
                  QString::fromUtf8(c.subtitle));
}

TEST(MeetingPromptView, ShowsTheLowerCasedTitleOnACard) {
    PromptFixture f;
    MeetingPromptPanel *panel = f.show();
    EXPECT_EQ(panel->size(), QSize(MeetingPromptView::width, MeetingPromptView::height));
    // Wrapped labels hold newlines, which become spaces so the text compares with a single line.
    const auto shown = [&](const char *name) {
        return f.view()
            ->findChild<QLabel *>(QString::fromLatin1(name))
            ->text()
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
    };
    EXPECT_EQ(shown("title"), QStringLiteral("weekly sync with the platform team"));
    EXPECT_EQ(shown("subtitle"), QStringLiteral("in 10 min · 3 attendees"));
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST(MeetingPromptView, EveryTextFitsItsCardOrEndsInAnEllipsis) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const struct {
        const char *name;
        const char *title;
        qint64 secondsToStart;
        int attendees;
    } cases[] = {
        {"prompt-short.png", "Design Review", 30, 2},
        {"prompt-long.png",
         "Quarterly Planning For The Platform And Infrastructure Teams With Partners", 600, 12},
    };
    // Each case saves its picture as an artifact and requires both button texts on screen.
    for (const auto &c : cases) {
        MeetingEvent event = meeting(now.addSecs(c.secondsToStart), c.attendees);
        event.title = QString::fromUtf8(c.title);
        MeetingPromptView view(
            event, now, [] {}, [] {});
        view.show();
        const QImage shot = Legibility::picture(&view);
        ASSERT_TRUE(shot.save(DesktopSupport::artifact(QString::fromLatin1(c.name))));
        SCOPED_TRACE(c.name);
        Legibility::expectLegible(&view, shot,
                                  {QStringLiteral("take notes"), QStringLiteral("dismiss")});

        // The title is expected lower-cased.
        const QString full[] = {event.title.toLower(), MeetingPromptView::subtitle(event, now)};
        const char *names[] = {"title", "subtitle"};
        for (int i = 0; i < 2; ++i) {
            const auto *label = view.findChild<QLabel *>(QString::fromLatin1(names[i]));
            const QRect box(label->mapTo(&view, QPoint(0, 0)), label->size());
            const Legibility::Edges cut = Legibility::inkAtEdges(shot, box);
            EXPECT_FALSE(cut.any()) << names[i] << " is cut: top " << cut.top << " bottom "
                                    << cut.bottom << " right " << cut.right;
            // Whole, or a beginning of the text that ends in an ellipsis.
            QString shown = label->text();
            shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
            // U+2026 is the ellipsis. For example, "quarterly planning for the platform and…"
            // passes because, without the ellipsis and trimmed, it begins the full title.
            if (shown.endsWith(QChar(0x2026)))
                EXPECT_TRUE(full[i].startsWith(shown.chopped(1).trimmed())) << shown.toStdString();
            else
                EXPECT_EQ(shown, full[i]);
        }
        // A single newline at most means the title spans no more than two lines.
        EXPECT_LE(
            view.findChild<QLabel *>(QStringLiteral("title"))->text().count(QLatin1Char('\n')), 1)
            << "two lines at most";
    }
}

TEST(MeetingPromptView, TakeNotesSetsItsDotSixPointsBeforeItsLabel) {
    MeetingPromptView view(
        meeting(QDateTime::currentDateTimeUtc()), QDateTime::currentDateTimeUtc(), [] {}, [] {});
    view.show();
    const auto *dot = view.acceptButton()->findChild<QLabel *>(QStringLiteral("glyph"));
    const auto *text = view.acceptButton()->findChild<QLabel *>(QStringLiteral("text"));
    // geometry().right() is inclusive, hence the − 1. A dot at x 0 to 7 and text at 14 give 14 − 7
    // − 1 = 6.
    EXPECT_EQ(text->geometry().left() - dot->geometry().right() - 1, 6);
}

TEST(MeetingPromptController, TakeNotesFadesOutAndAcceptsOnce) {
    PromptFixture f;
    MeetingPromptPanel *panel = f.show();
    finishFade(panel);
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 1.0);
    f.view()->acceptButton()->click();
    EXPECT_EQ(f.accepted, 1);
    EXPECT_EQ(panel->fade()->endValue().toDouble(), 0.0);
    EXPECT_EQ(panel->fade()->duration(), MeetingPromptPanel::fadeOutMs);
    // Until the fade-out finishes, the panel is still reported.
    EXPECT_EQ(f.controller.panel(), panel) << "held until the fade ends";
    finishFade(panel);
    EXPECT_EQ(f.controller.panel(), nullptr);
    // Advancing past the 30 s timeout shows that no late callback follows an answer.
    f.clock.advance(60s);
    EXPECT_EQ(f.accepted, 1);
    EXPECT_EQ(f.dismissed, 0);
}

TEST(MeetingPromptController, DismissRunsOnlyTheDismissCallback) {
    PromptFixture f;
    f.show();
    f.view()->dismissButton()->click();
    f.clock.advance(60s);
    EXPECT_EQ(f.dismissed, 1);
    EXPECT_EQ(f.accepted, 0);
}

TEST(MeetingPromptController, UnansweredPromptDismissesItselfAfterThirtySeconds) {
    PromptFixture f;
    MeetingPromptPanel *panel = f.show();
    // The timeout fires at exactly 30 s, not before.
    f.clock.advance(29s);
    EXPECT_EQ(f.dismissed, 0);
    f.clock.advance(1s);
    EXPECT_EQ(f.dismissed, 1);
    finishFade(panel);
    EXPECT_EQ(f.controller.panel(), nullptr);
    f.clock.advance(60s);
    EXPECT_EQ(f.dismissed, 1);
}

TEST(MeetingPromptController, HidingByTheOwnerRunsNoCallbackThenOrLater) {
    PromptFixture f;
    f.show();
    // dismiss() runs twice without error, runs neither callback and leaves no timer pending.
    f.controller.dismiss();
    f.controller.dismiss();
    f.clock.advance(60s);
    EXPECT_EQ(f.dismissed + f.accepted, 0);
    EXPECT_EQ(f.clock.pendingTimerCount(), 0);
}

TEST(MeetingPromptController, ANewPromptReplacesTheOldOneWithItsOwnTimer) {
    PromptFixture f;
    MeetingPromptPanel *first = f.show();
    f.clock.advance(20s);
    int secondDismissed = 0;
    // The second prompt, shown at 20 s, gets a fresh 30 s timeout. At 40 s, neither prompt has
    // been dismissed, so the first prompt's timer was dropped. At 50 s, only the second prompt's
    // dismiss callback runs.
    f.controller.show(
        meeting(f.clock.now().addSecs(60)), [] {}, [&] { ++secondDismissed; });
    MeetingPromptPanel *second = f.controller.panel();
    ASSERT_NE(second, first);
    // Finishing the old panel's fade must not clear panel() for the new one.
    finishFade(first);
    EXPECT_EQ(f.controller.panel(), second) << "the old panel's fade must not drop the new one";
    f.clock.advance(20s);
    EXPECT_EQ(f.dismissed, 0);
    EXPECT_EQ(secondDismissed, 0);
    f.clock.advance(10s);
    EXPECT_EQ(secondDismissed, 1);
    EXPECT_EQ(f.dismissed, 0);
}
