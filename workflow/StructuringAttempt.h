#pragma once

#include "OpenAIStructuringService.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// One request for a structured note: the note, or why there is none. A failed request
// still ends in a saved transcript, so it is a value here and not an exception.
struct StructuringAttempt {
    std::optional<OpenAIStructuringService::StructuredNote> note;
    QString failure; // empty when there is a note

    static QCoro::Task<StructuringAttempt> run(OpenAIStructuringService &structuring, QString text,
                                               double durationSeconds,
                                               std::optional<QString> meetingTitle);
};
