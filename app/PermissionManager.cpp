/*
 * Tracks the two onboarding permissions as properties, and each emits changed() only when its
 * value really flips. The microphone is reported as granted whenever it is checked or requested.
 * System audio counts as granted when the capture backend, asked on a worker thread, returns a
 * format for the default output monitor. Each request and each screen-capture check sends a
 * "permissionResult" analytics event with the type and the result. Probes are registered with a
 * synchronizer, so destroying the manager waits for any probe that is still running.
 */
#include "PermissionManager.h"

#include "AudioCaptureBackend.h"
#include "UsageAnalytics.h"
#include "Workspace.h"

#include <QPointer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace {

QString text(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Outside a sandbox every application may use the microphone.
constexpr bool microphoneAuthorized = true;

} // namespace

PermissionManager::PermissionManager(AudioCaptureBackend &audio, UsageAnalytics &analytics,
                                     Workspace &workspace, QObject *parent)
    : QObject(parent)
    , m_audio(audio)
    , m_analytics(analytics)
    , m_workspace(workspace) {}

void PermissionManager::checkMicrophone() {
    setMicrophoneGranted(microphoneAuthorized);
}

QCoro::Task<bool> PermissionManager::requestMicrophone() {
    const bool granted = microphoneAuthorized;
    setMicrophoneGranted(granted);
    m_analytics.send(QStringLiteral("permissionResult"),
                     {{QStringLiteral("type"), QStringLiteral("microphone")},
                      {QStringLiteral("granted"), text(granted)}});
    co_return granted;
}

QCoro::Task<> PermissionManager::checkScreenCapture() {
    // The coroutine may resume after this object has been destroyed, and this guard lets it return
    // without touching any member.
    const QPointer<PermissionManager> self(this);
    // The worker lambda captures the backend by reference and not `this`, so the worker thread
    // never reaches into the manager itself.
    AudioCaptureBackend &audio = m_audio;
    // The sound server is asked on a worker thread; it may be slow or gone.
    const QFuture<bool> probe = QtConcurrent::run([&audio] {
        // Any exception from the backend is caught and read as "not granted", so the future always
        // yields a bool.
        try {
            return audio.sourceFormat(AudioSourceKind::DefaultOutputMonitor).has_value();
        } catch (...) {
            return false;
        }
    });
    // Registering the future here makes the synchronizer's destructor block until the probe ends.
    m_screenCaptureProbes.addFuture(probe);
    const bool granted = co_await probe;
    if (!self)
        co_return;
    setScreenCaptureGranted(granted);
    m_analytics.send(QStringLiteral("permissionResult"),
                     {{QStringLiteral("type"), QStringLiteral("screenCapture")},
                      {QStringLiteral("granted"), text(granted)}});
}

void PermissionManager::openScreenCaptureSettings() {
    m_workspace.openScreenCaptureSettings();
}

void PermissionManager::setMicrophoneGranted(bool granted) {
    // Setting the value it already holds emits nothing, so repeated checks do not make QML re-read
    // the properties.
    if (m_microphoneGranted == granted)
        return;
    m_microphoneGranted = granted;
    Q_EMIT changed();
}

void PermissionManager::setScreenCaptureGranted(bool granted) {
    if (m_screenCaptureGranted == granted)
        return;
    m_screenCaptureGranted = granted;
    Q_EMIT changed();
}
