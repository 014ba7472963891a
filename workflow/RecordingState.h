#pragma once

#include <QDateTime>
#include <QString>

// The manual pipeline's state. While processing jobs run the pipeline is idle.
struct RecordingState {
    enum class Case { idle, recording, error };

    Case kind = Case::idle;
    QDateTime startTime; // recording only
    QString message;     // error only

    static RecordingState idle() { return {}; }
    static RecordingState recording(const QDateTime &startTime) {
        return {Case::recording, startTime, {}};
    }
    static RecordingState error(const QString &message) { return {Case::error, {}, message}; }

    bool operator==(const RecordingState &) const = default;
};
