/*
 * Runs one structuring request in a coroutine that does not let exceptions escape: any exception
 * from structure() becomes text in failure, and note stays empty.
 */
#include "StructuringAttempt.h"

#include "ErrorText.h"

QCoro::Task<StructuringAttempt> StructuringAttempt::run(OpenAIStructuringService &structuring,
                                                        QString text, double durationSeconds,
                                                        std::optional<QString> meetingTitle) {
    StructuringAttempt attempt;
    try {
        attempt.note = co_await structuring.structure(std::move(text), durationSeconds,
                                                      std::move(meetingTitle));
    } catch (...) {
        attempt.failure = ErrorText::of(std::current_exception());
    }
    co_return attempt;
}
