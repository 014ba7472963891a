#pragma once

#include <QMap>
#include <QString>

// Usage events with their string parameters. They are written to the log (category
// "Analytics") and never leave the machine.
class UsageAnalytics final {
  public:
    using Parameters = QMap<QString, QString>;

    static UsageAnalytics &shared();

    // The application's identifier at the analytics service; no user identifier.
    void initialize(const QString &applicationId);
    bool isInitialized() const { return !m_applicationId.isEmpty(); }

    void send(const QString &eventName, const Parameters &parameters = {}) const;

  private:
    QString m_applicationId;
};
