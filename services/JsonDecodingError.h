#pragma once

#include <QString>

#include <stdexcept>

// A body that is not the JSON record it should be: not JSON, a required key missing,
// or a value of the wrong type.
class JsonDecodingError final : public std::runtime_error {
  public:
    explicit JsonDecodingError(const QString &detail)
        : std::runtime_error(("The data couldn't be read: " + detail).toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};
