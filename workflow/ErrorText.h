#pragma once

#include <QString>

#include <exception>

// The words a log line or the user gets for what a step threw.
namespace ErrorText {

// The exception's what(), or "Unknown error" when it is no std::exception.
QString of(const std::exception_ptr &error);

// A capture error's own message, so the user reads what the recorder knows.
QString ofCapture(const std::exception &error);

} // namespace ErrorText
