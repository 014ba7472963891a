#pragma once

#include "Keychain.h"

#include <QMap>
#include <QSet>

// Keychain items in memory; accounts can be made to fail their next operations, or
// only their writes and removals.
class InMemoryKeychain final : public Keychain {
  public:
    ReadResult read(const QString &account) override;
    Outcome write(const QString &account, const QByteArray &data) override;
    Outcome remove(const QString &account) override;

    QMap<QString, QByteArray> items;
    QSet<QString> failingAccounts;
    QSet<QString> failingWrites;
};
