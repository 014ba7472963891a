#pragma once

#include <QString>

#include <stdexcept>

// A transport failure: no connection, host not found, time-out, a connection dropped
// before the whole answer arrived. `code` is the QNetworkReply::NetworkError value.
class NetworkError final : public std::runtime_error {
  public:
    NetworkError(int code, const QString &description, bool timedOut = false)
        : std::runtime_error(description.toStdString())
        , m_code(code)
        , m_timedOut(timedOut) {}

    int code() const { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }
    // The other side did not answer within the request's transfer time-out.
    bool timedOut() const { return m_timedOut; }

  private:
    int m_code;
    bool m_timedOut;
};
