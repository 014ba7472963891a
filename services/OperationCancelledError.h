/*
 * An exception with a fixed message reporting a cancelled operation.
 */
#pragma once

#include <stdexcept>

class OperationCancelledError final : public std::runtime_error {
  public:
    OperationCancelledError()
        : std::runtime_error("The operation was cancelled") {}
};
