/*
 * These tests drive GlobalHotkeyManager through a FakeKeyMonitor that it owns. Calls to press()
 * stand for presses in other applications, and QKeyEvents sent to a QLineEdit stand for presses in
 * this application. The tests expect the callback to run only after settle() lets the event loop
 * turn. A press that is consumed leaves the field empty, and one that is not types "r" into it.
 * The fixture keeps a raw pointer to the fake after handing it to the manager, so that pointer is
 * usable only while the manager lives.
 */
#include "GlobalHotkeyManager.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Delivers presses as the real monitor would, on the GUI thread.
class FakeKeyMonitor final : public GlobalKeyMonitor {
  public:
    // Counts each start and keeps the handler so press() can reach the manager. It returns
    // startProblem, which the last test sets to stand for a monitor that fails to start.
    QString start(Handler handler) override {
        ++starts;
        this->handler = std::move(handler);
        return startProblem;
    }
    // Dropping the handler makes later press() calls reach nothing, and `stops` lets a test check
    // how many times the manager stopped the monitor.
    void stop() override {
        ++stops;
        handler = {};
    }
    // Tests set `rPosition` to move the R position, as the keyboard-map test does with 30.
    quint32 rPositionKeyCode() const override { return rPosition; }
    // Before start or after stop there is no handler, and the press is silently lost.
    void press(quint32 keyCode, bool super, bool shift) {
        if (handler)
            handler({keyCode, super, shift});
    }

    Handler handler;
    QString startProblem;
    quint32 rPosition = GlobalKeyMonitor::evdevRPositionKeyCode;
    int starts = 0;
    int stops = 0;
};

// T is a key code other than R, which the cases use as a non-matching key.
constexpr quint32 R = GlobalHotkeyManager::rPositionKeyCode;
constexpr quint32 T = 28;

struct Fixture {
    FakeKeyMonitor *monitor;
    std::unique_ptr<GlobalHotkeyManager> manager;
    int fired = 0;

    // The raw pointer is taken before ownership moves into the manager, so it dangles once
    // `manager` is reset.
    Fixture() {
        auto owned = std::make_unique<FakeKeyMonitor>();
        monitor = owned.get();
        manager = std::make_unique<GlobalHotkeyManager>(std::move(owned));
        manager->registerCallback([this] { ++fired; });
    }
};

// One pass of the event loop, enough to run whatever the handler or a sent event queued.
void settle() {
    QCoreApplication::processEvents();
}

// The scan code carries the key position and `key` the letter the layout reports, so a case can
// set them apart; the text "r" is what an unconsumed press types.
QKeyEvent keyPress(quint32 scanCode, Qt::KeyboardModifiers modifiers, int key = Qt::Key_R) {
    return QKeyEvent(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, QStringLiteral("r"));
}

} // namespace

TEST(GlobalHotkeyManager, GlobalPressesFireForSuperShiftOnTheRPositionOnly) {
    struct Case {
        quint32 keyCode;
        bool super;
        bool shift;
        bool fires;
    };
    // Only the first case fires; each other case drops a modifier or uses the wrong position.
    const Case cases[] = {
        {R, true, true, true},  {R, true, false, false},  {R, false, true, false},
        {T, true, true, false}, {R, false, false, false},
    };
    for (const Case &c : cases) {
        Fixture f;
        f.monitor->press(c.keyCode, c.super, c.shift);
        EXPECT_EQ(f.fired, 0) << "fires one turn later, not inside the handler";
        settle();
        EXPECT_EQ(f.fired, c.fires ? 1 : 0) << c.keyCode << c.super << c.shift;
    }
}

// Three presses queued before one settle() must give three calls, so presses are neither merged
// nor dropped as repeats.
TEST(GlobalHotkeyManager, EveryMatchingPressFiresOnceIncludingRepeats) {
    Fixture f;
    for (int i = 0; i < 3; ++i)
        f.monitor->press(R, true, true);
    settle();
    EXPECT_EQ(f.fired, 3);
}

TEST(GlobalHotkeyManager, LocalPressIsConsumedAndFires) {
    Fixture f;
    QLineEdit field;
    const struct {
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        int key;
        bool consumed;
    } cases[] = {
        {Qt::MetaModifier | Qt::ShiftModifier, R, Qt::Key_R, true},
        {Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier, R, Qt::Key_R, true},
        {Qt::MetaModifier | Qt::ShiftModifier | Qt::ControlModifier, R, Qt::Key_R, true},
        // The key in the R position counts, whatever letter the layout gives it.
        {Qt::MetaModifier | Qt::ShiftModifier, R, Qt::Key_K, true},
        {Qt::MetaModifier | Qt::ShiftModifier, T, Qt::Key_R, false},
        {Qt::MetaModifier, R, Qt::Key_R, false},
        {Qt::ShiftModifier, R, Qt::Key_R, false},
    };
    // The fixture is shared across cases, so the count accumulates; after the four consumed cases
    // it stays at 4.
    int expectedFired = 0;
    for (const auto &c : cases) {
        field.clear();
        QKeyEvent event = keyPress(c.scanCode, c.modifiers, c.key);
        QCoreApplication::sendEvent(&field, &event);
        settle();
        expectedFired += c.consumed ? 1 : 0;
        EXPECT_EQ(f.fired, expectedFired);
        // The field is cleared before each case, so it is empty exactly when the press was
        // consumed.
        EXPECT_EQ(field.text().isEmpty(), c.consumed) << int(c.modifiers) << c.scanCode;
    }
}

// Where the keyboard map puts the R position elsewhere, that key counts, in other
// applications and in ours, and the usual code of R does not.
TEST(GlobalHotkeyManager, RPositionIsTheOneTheKeyboardMapReports) {
    constexpr quint32 moved = 30;
    Fixture f;
    f.monitor->rPosition = moved;
    f.monitor->press(R, true, true);
    f.monitor->press(moved, true, true);
    settle();
    // Only the press at the moved code fires; the one at R does not.
    EXPECT_EQ(f.fired, 1);

    QLineEdit field;
    for (const quint32 scanCode : {R, moved}) {
        QKeyEvent event = keyPress(scanCode, Qt::MetaModifier | Qt::ShiftModifier);
        QCoreApplication::sendEvent(&field, &event);
    }
    settle();
    EXPECT_EQ(f.fired, 2);
    // The press at R is not consumed and types "r", while the press at the moved code fires, which
    // brings `fired` to 2.
    EXPECT_EQ(field.text(), QStringLiteral("r")) << "only the press at the usual code arrives";
}

TEST(GlobalHotkeyManager, UnregisterStopsFiringAndSwallowingAndIsSafeTwice) {
    Fixture f;
    f.manager->unregister();
    f.manager->unregister();
    // A second unregister must not stop the monitor again.
    EXPECT_EQ(f.monitor->stops, 1);
    f.monitor->press(R, true, true);
    QLineEdit field;
    QKeyEvent event = keyPress(R, Qt::MetaModifier | Qt::ShiftModifier);
    QCoreApplication::sendEvent(&field, &event);
    settle();
    EXPECT_EQ(f.fired, 0);
    EXPECT_EQ(field.text(), QStringLiteral("r"));
}

TEST(GlobalHotkeyManager, PressQueuedBeforeTheManagerIsGoneDoesNothing) {
    Fixture f;
    f.monitor->press(R, true, true);
    // The press is queued while the manager lives, and its deferred call must not reach the
    // callback after the manager is destroyed.
    f.manager.reset();
    settle();
    EXPECT_EQ(f.fired, 0);
}

TEST(GlobalHotkeyManager, WithoutAnXServerTheLocalShortcutStillWorks) {
    auto owned = std::make_unique<FakeKeyMonitor>();
    // start() reports a problem here, yet the press inside the application must still fire.
    owned->startProblem = QStringLiteral("no X display");
    GlobalHotkeyManager manager(std::move(owned));
    int fired = 0;
    manager.registerCallback([&] { ++fired; });
    QLineEdit field;
    QKeyEvent event = keyPress(R, Qt::MetaModifier | Qt::ShiftModifier);
    QCoreApplication::sendEvent(&field, &event);
    settle();
    EXPECT_EQ(fired, 1);
}
