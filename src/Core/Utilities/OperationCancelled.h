#pragma once

#include <exception>

// Thrown by work that stopped because its CancellationToken was cancelled. It is
// deliberately not a DescribedError: a cancelled operation shows the user nothing,
// so a handler that displays DescribedErrors never displays this one.
class OperationCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "the operation was cancelled"; }
};
