#pragma once

#include "MicrophoneAuthorization.h"

// A desktop session outside a sandbox has no per-application microphone permission:
// any client of the sound server may record.
class UnrestrictedMicrophone final : public MicrophoneAuthorization {
  public:
    Status status() const override { return Status::Authorized; }
    QCoro::Task<bool> requestAccess() override { co_return true; }
};
