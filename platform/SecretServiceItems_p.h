#pragma once

#include "Keychain.h"

#include <chrono>

class Clock;

// Items of the secret service under a service and an account, whatever schema stored
// them: ours, or the generic one of `secret-tool` and other tools. Each call is bounded
// by `timeout`.
namespace SecretServiceItems {

QString timeoutMessage();

// The secret of one matching item, as stored.
Keychain::ReadResult lookup(const QString &service, const QString &account, Clock &clock,
                            std::chrono::milliseconds timeout);

// Removes every matching item; with `type`, only items carrying that type attribute.
Keychain::Outcome clear(const QString &service, const QString &account, const QString &type,
                        Clock &clock, std::chrono::milliseconds timeout);

} // namespace SecretServiceItems
