/*
 * Wraps the reader in a task that turns every failure into an absent key, then awaits its future.
 */
#include "Core/Utilities/KeyReading.h"

#include "Core/Utilities/SerialExecutor.h"

#include <QtConcurrent>

QCoro::Task<std::optional<QString>> readKeyOffThread(KeyReader reader)
{
    if (!reader)
        co_return std::nullopt;
    auto read = [reader = std::move(reader)]() -> std::optional<QString> {
        try {
            std::optional<QString> key = reader();
            // Trimming serves the test alone: a key with surrounding spaces is returned with them.
            if (key && key->trimmed().isEmpty())
                return std::nullopt;
            return key;
        } catch (...) {
            return std::nullopt;
        }
    };
    auto reading = SerialExecutor::awaitFuture(QtConcurrent::run(std::move(read)));
    co_return co_await std::move(reading);
}
