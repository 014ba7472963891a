#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Generic-password items of this application, told apart by account.
class Keychain {
  public:
    struct Outcome {
        bool succeeded = false;
        QString errorMessage; // never holds a secret
    };
    struct ReadResult {
        std::optional<QByteArray> data; // absent: no item, or the lookup failed
        QString errorMessage;           // empty when there is no item or it was found
    };

    virtual ~Keychain() = default;

    virtual ReadResult read(const QString &account) = 0;
    // `data` is the key as UTF-8 text.
    virtual Outcome write(const QString &account, const QByteArray &data) = 0;
    virtual Outcome remove(const QString &account) = 0;
};
