#pragma once

#include <QCoroTask>

#include <exception>

// Awaits `task` and keeps its error in `error` instead of throwing it on, so a
// caller can look at the outcome after checking what changed while it waited.
// Name the returned task before awaiting it: GCC 12 destroys a temporary inside a
// co_await expression twice.
//
//     std::exception_ptr error;
//     auto starting = settle(source->start(...), error);
//     co_await std::move(starting);
inline QCoro::Task<> settle(QCoro::Task<> task, std::exception_ptr& error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}
