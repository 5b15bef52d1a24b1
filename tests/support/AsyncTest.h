#pragma once

#include <QCoroTask>

// Runs a coroutine to its end from a test, spinning the event loop meanwhile, and
// returns its result (or rethrows its exception).
template <typename T>
T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}
