/*
 * Checks which permission calls log an analytics event by capturing the "Analytics" log lines. A
 * fake audio backend stands in for capture: it reports a format for the default output monitor
 * only when hasMonitor is set, throws when throws is set, and never records. Screen capture counts
 * as granted exactly when a monitor format is reported.
 */
#include "PermissionManager.h"

#include "AudioCaptureBackend.h"
#include "LogCapture.h"
#include "SettingsFixture.h"
#include "UsageAnalytics.h"

#include <gtest/gtest.h>

namespace {

class FakeAudioBackend final : public AudioCaptureBackend {
  public:
    // Throwing is checked before hasMonitor, so throws wins when both are set.
    std::optional<AudioFormat> sourceFormat(AudioSourceKind source) override {
        if (throws)
            throw AudioBackendError(QStringLiteral("server gone"));
        if (source == AudioSourceKind::DefaultOutputMonitor && hasMonitor)
            return AudioFormat{48000, 2, AudioSampleType::Float32};
        return std::nullopt;
    }
    std::unique_ptr<AudioRecording> startRecording(AudioSourceKind, const AudioFormat &,
                                                   AudioRecordingCallbacks) override {
        // Recording is never expected here, so any call fails.
        throw AudioBackendError(QStringLiteral("not in this test"));
    }
    bool hasMonitor = false;
    bool throws = false;
};

QStringList events(const LogCapture &log) {
    return log.lines(QStringLiteral("Analytics"));
}

} // namespace

TEST(PermissionManager, MicrophoneIsAuthorisedAndOnlyTheRequestSendsAnEvent) {
    FakeAudioBackend audio;
    RecordingWorkspace workspace;
    PermissionManager permissions(audio, UsageAnalytics::shared(), workspace);
    LogCapture log;
    EXPECT_FALSE(permissions.microphoneGranted());
    // Checking the microphone grants it without an event; only requestMicrophone, awaited through
    // QCoro::waitFor, logs one. Opening screen capture settings adds none.
    permissions.checkMicrophone();
    EXPECT_TRUE(permissions.microphoneGranted());
    EXPECT_TRUE(events(log).isEmpty());
    EXPECT_TRUE(QCoro::waitFor(permissions.requestMicrophone()));
    EXPECT_EQ(events(log),
              QStringList{QStringLiteral("Event permissionResult granted=true type=microphone")});
    permissions.openScreenCaptureSettings();
    EXPECT_EQ(events(log).size(), 1);
}

TEST(PermissionManager, EveryScreenCaptureProbeSendsItsOutcome) {
    FakeAudioBackend audio;
    RecordingWorkspace workspace;
    PermissionManager permissions(audio, UsageAnalytics::shared(), workspace);
    LogCapture log;
    QCoro::waitFor(permissions.checkScreenCapture());
    EXPECT_FALSE(permissions.screenCaptureGranted());
    audio.throws = true;
    // The probe that meets a thrown error still logs an outcome, as not granted.
    QCoro::waitFor(permissions.checkScreenCapture());
    EXPECT_FALSE(permissions.screenCaptureGranted());
    audio.throws = false;
    audio.hasMonitor = true;
    QCoro::waitFor(permissions.checkScreenCapture());
    EXPECT_TRUE(permissions.screenCaptureGranted());
    EXPECT_EQ(
        events(log),
        (QStringList{QStringLiteral("Event permissionResult granted=false type=screenCapture"),
                     QStringLiteral("Event permissionResult granted=false type=screenCapture"),
                     QStringLiteral("Event permissionResult granted=true type=screenCapture")}));
}
