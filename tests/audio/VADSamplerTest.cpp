/*
 * Tests VADSampler, which watches through a fake device monitor whether the default input device
 * is in use, and calls back once the use has lasted 3 s on a manual clock. The tests drive the
 * device state and the clock by hand. They read the log to check the start, the confirmation, the
 * stop and the errors.
 */
#include "VADSampler.h"
#include "FakeInputDeviceMonitor.h"
#include "LogCapture.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class VADSamplerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sampler.setOnVoiceDetected([this] { ++reports; });
    }

    // Declared before the sampler, which holds them, so they outlive it.
    FakeInputDeviceMonitor monitor;
    ManualClock clock;
    LogCapture log;
    VADSampler sampler{monitor, clock};
    int reports = 0;
};

TEST_F(VADSamplerTest, ReportsOnceWhenTheDeviceStaysInUseForThreeSeconds) {
    sampler.start();
    // The fake monitor's default device is 7 unless a test changes it.
    EXPECT_TRUE(
        log.contains(Log::Level::Info, "VAD", "VAD started — monitoring mic activity on device 7"));
    monitor.setRunning(7, true);
    clock.advance(2999ms);
    EXPECT_EQ(reports, 0);
    // The report comes at exactly 3000 ms, not before.
    clock.advance(1ms);
    EXPECT_EQ(reports, 1);
    // A report stops the sampler. It logs the stop right after the confirmation and removes both
    // listeners.
    EXPECT_FALSE(sampler.isRunning());

    const QStringList lines = log.lines("VAD");
    const auto confirmed = lines.indexOf("VAD: Mic confirmed active for 3.000000s — triggering");
    ASSERT_GE(confirmed, 0);
    EXPECT_EQ(lines.indexOf("VAD stopped"), confirmed + 1);
    EXPECT_EQ(monitor.runningListenerCount(7), 0);
    EXPECT_EQ(monitor.defaultDeviceListenerCount(), 0);
    // No further reports once it has stopped.
    clock.advance(10s);
    EXPECT_EQ(reports, 1);
}

TEST_F(VADSamplerTest, UseThatEndsSoonerReportsNothing) {
    sampler.start();
    monitor.setRunning(7, true);
    clock.advance(2s);
    monitor.setRunning(7, false);
    // Ending the use cancels the pending report, and the sampler keeps running for the next use.
    EXPECT_FALSE(sampler.hasPendingActivation());
    clock.advance(5s);
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(sampler.isRunning());
}

TEST_F(VADSamplerTest, EachNewUseRestartsTheWait) {
    sampler.start();
    monitor.setRunning(7, true);
    clock.advance(1s);
    monitor.setRunning(7, false);
    clock.advance(1s);
    monitor.setRunning(7, true);
    // The wait counts from the second use, so the report comes at 5 s on the clock, not at 3 s.
    clock.advance(2999ms);
    EXPECT_EQ(reports, 0);
    clock.advance(1ms);
    EXPECT_EQ(reports, 1);
}

TEST_F(VADSamplerTest, ADeviceAlreadyInUseIsReportedThreeSecondsAfterTheStart) {
    // The device is in use before the start, and no notification is sent.
    monitor.runningDevices.insert(7);
    sampler.start();
    EXPECT_TRUE(log.contains(Log::Level::Info, "VAD",
                             "VAD: Mic already active on start — scheduling activation"));
    clock.advance(3s);
    EXPECT_EQ(reports, 1);
}

TEST_F(VADSamplerTest, DeviceReleasedWhenTheWaitEndsIsIgnored) {
    sampler.start();
    monitor.setRunning(7, true);
    // The device now reads as idle, but no listener heard of it; the sampler rechecks when the 3 s
    // are up.
    monitor.runningDevices.clear(); // released without a notification
    clock.advance(3s);
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(
        log.contains(Log::Level::Info, "VAD", "VAD: Mic no longer active after delay — ignoring"));
}

TEST_F(VADSamplerTest, StopDuringTheWaitReportsNothing) {
    sampler.start();
    monitor.setRunning(7, true);
    sampler.stop();
    // A second stop does nothing: one stop log line, and no timer left behind.
    sampler.stop();
    clock.advance(5s);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(log.lines("VAD").count("VAD stopped"), 1);
    EXPECT_EQ(clock.pendingTimerCount(), 0);
}

TEST_F(VADSamplerTest, FollowsAChangeOfTheDefaultDevice) {
    sampler.start();
    monitor.setDefaultDevice(7); // the same device: ignored
    EXPECT_FALSE(log.anyContains("Default input device changed"));

    monitor.setDefaultDevice(9);
    EXPECT_TRUE(log.contains(Log::Level::Info, "VAD", "VAD: Default input device changed → 9"));
    // The running listener moves from the old device to the new one.
    EXPECT_EQ(monitor.runningListenerCount(7), 0);
    EXPECT_EQ(monitor.runningListenerCount(9), 1);
    monitor.setRunning(9, true);
    clock.advance(3s);
    EXPECT_EQ(reports, 1);
}

TEST_F(VADSamplerTest, WithoutDeviceItWatchesNothingUntilStoppedAndStarted) {
    // 0 means there is no default device.
    monitor.defaultDevice = 0;
    sampler.start();
    sampler.start();
    // The second start adds no log line; only a stop followed by a start looks up the device
    // again, as the later lines show.
    EXPECT_EQ(log.lines("VAD").count("VAD: No default input device found"), 1);
    EXPECT_EQ(monitor.defaultDeviceListenerCount(), 0);

    monitor.defaultDevice = 7;
    sampler.stop();
    sampler.start();
    EXPECT_EQ(monitor.runningListenerCount(7), 1);
}

TEST_F(VADSamplerTest, AListenerThatCannotBeInstalledIsLogged) {
    // Installing the running listener fails with this status.
    monitor.runningListenerFailureStatus = -3;
    sampler.start();
    EXPECT_TRUE(
        log.contains(Log::Level::Error, "VAD", "VAD: Failed to install running listener: -3"));
    EXPECT_FALSE(sampler.listenerInstalled());
    // The failure is logged, and the default-device listener stays installed.
    EXPECT_EQ(monitor.defaultDeviceListenerCount(), 1);
}

TEST_F(VADSamplerTest, ASamplerDestroyedDuringTheWaitIsNeverCalledBack) {
    auto transient = std::make_unique<VADSampler>(monitor, clock);
    transient->setOnVoiceDetected([this] { ++reports; });
    transient->start();
    monitor.setRunning(7, true);
    // Destroyed while the 3 s wait is pending; advancing the clock afterwards must reach no
    // callback.
    transient.reset();
    clock.advance(5s);
    EXPECT_EQ(reports, 0);
}

} // namespace
