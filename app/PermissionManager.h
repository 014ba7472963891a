#pragma once

#include <QFutureSynchronizer>
#include <QObject>

#include <qcoro/qcorotask.h>

class AudioCaptureBackend;
class UsageAnalytics;
class Workspace;

// The two permissions onboarding asks about. On Linux the microphone needs no grant;
// system audio is "granted" when the sound server has a default output with a monitor.
class PermissionManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY changed)
    Q_PROPERTY(bool screenCaptureGranted READ screenCaptureGranted NOTIFY changed)

  public:
    PermissionManager(AudioCaptureBackend &audio, UsageAnalytics &analytics, Workspace &workspace,
                      QObject *parent = nullptr);

    bool microphoneGranted() const { return m_microphoneGranted; }
    bool screenCaptureGranted() const { return m_screenCaptureGranted; }

    void checkMicrophone();
    QCoro::Task<bool> requestMicrophone();
    QCoro::Task<> checkScreenCapture();
    void openScreenCaptureSettings();

  Q_SIGNALS:
    void changed();

  private:
    void setMicrophoneGranted(bool granted);
    void setScreenCaptureGranted(bool granted);

    AudioCaptureBackend &m_audio;
    UsageAnalytics &m_analytics;
    Workspace &m_workspace;
    // Destroying it waits for probes still running on a worker thread: they use the
    // audio backend, which only outlives this object.
    QFutureSynchronizer<bool> m_screenCaptureProbes;
    bool m_microphoneGranted = false;
    bool m_screenCaptureGranted = false;
};
