#pragma once

#include "Log.h"

#include <QList>
#include <QMutex>

// Collects the log records written while it lives.
class LogCapture final {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Log::Record> records() const;
    // Records of one category (all when empty) and level, as persisted.
    QStringList lines(const QString &category = {}) const;
    bool contains(Log::Level level, const QString &category, const QString &persistedText) const;
    // True when any record, persisted or revealed, contains `needle`.
    bool anyContains(const QString &needle) const;

  private:
    mutable QMutex m_mutex;
    QList<Log::Record> m_records;
    int m_sinkId;
};
