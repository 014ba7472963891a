#pragma once

#include "Keychain.h"

#include <chrono>

class Clock;

// The desktop's secret service (gnome-keyring, KWallet) through QtKeychain, never
// falling back to plain-text storage. Keys are stored as text, so `secret-tool lookup`
// prints them; items that `secret-tool store` made and the base64 items of earlier
// versions are read too. Each call waits in a local event loop, bounded by `timeout`,
// so a missing or stuck service fails instead of hanging.
class SecretServiceKeychain final : public Keychain {
  public:
    SecretServiceKeychain(QString service, Clock &clock,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

    ReadResult read(const QString &account) override;
    Outcome write(const QString &account, const QByteArray &data) override;
    Outcome remove(const QString &account) override;

  private:
    ReadResult foreignItem(const QString &account);
    void clearBestEffort(const QString &account, const QString &type);

    QString m_service;
    Clock &m_clock;
    std::chrono::milliseconds m_timeout;
};
