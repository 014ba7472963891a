/*
 * Serves read, write and remove from the items map. An account in failingAccounts fails all three
 * with the same locked message, while one in failingWrites fails only write and remove, and its
 * reads still succeed.
 */
#include "InMemoryKeychain.h"

namespace {
const QString failure = QStringLiteral("The keychain is locked");
}

Keychain::ReadResult InMemoryKeychain::read(const QString &account) {
    if (failingAccounts.contains(account))
        return {std::nullopt, failure};
    // A missing item is no error: no data and an empty message.
    if (!items.contains(account))
        return {std::nullopt, {}};
    return {items.value(account), {}};
}

Keychain::Outcome InMemoryKeychain::write(const QString &account, const QByteArray &data) {
    if (failingAccounts.contains(account) || failingWrites.contains(account))
        return {false, failure};
    items.insert(account, data);
    return {true, {}};
}

Keychain::Outcome InMemoryKeychain::remove(const QString &account) {
    if (failingAccounts.contains(account) || failingWrites.contains(account))
        return {false, failure};
    items.remove(account);
    return {true, {}};
}
