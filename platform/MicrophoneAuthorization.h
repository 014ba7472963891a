#pragma once

#include <qcoro/qcorotask.h>

// Whether this application may record the microphone. Main thread.
class MicrophoneAuthorization {
  public:
    enum class Status { NotDetermined, Restricted, Denied, Authorized };

    virtual ~MicrophoneAuthorization() = default;

    virtual Status status() const = 0;
    // Asks the user when the platform has a prompt; true when access is granted.
    virtual QCoro::Task<bool> requestAccess() = 0;
};
