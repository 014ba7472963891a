/*
 * Registers a Log sink on construction that appends each record under the mutex, and removes it on
 * destruction. Every query works on a copy from records(), so sinks on other threads can keep
 * appending while a query loops.
 */
#include "LogCapture.h"

#include <QMutexLocker>

LogCapture::LogCapture()
    : m_sinkId(Log::addSink([this](const Log::Record &record) {
        QMutexLocker lock(&m_mutex);
        m_records.append(record);
    })) {}

LogCapture::~LogCapture() {
    Log::removeSink(m_sinkId);
}

QList<Log::Record> LogCapture::records() const {
    QMutexLocker lock(&m_mutex);
    return m_records;
}

QStringList LogCapture::lines(const QString &category) const {
    QStringList out;
    for (const Log::Record &record : records())
        if (category.isEmpty() || record.category == category)
            out.append(record.persistedText);
    return out;
}

bool LogCapture::contains(Log::Level level, const QString &category,
                          const QString &persistedText) const {
    for (const Log::Record &record : records())
        if (record.level == level && record.category == category &&
            record.persistedText == persistedText)
            return true;
    return false;
}

// Searches both texts, so a value that appears only in the revealed form is still found.
bool LogCapture::anyContains(const QString &needle) const {
    for (const Log::Record &record : records())
        if (record.persistedText.contains(needle) || record.revealedText.contains(needle))
            return true;
    return false;
}
