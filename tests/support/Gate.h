#pragma once

#include "support/AsyncTest.h"

#include <QFuture>
#include <QPromise>

#include <chrono>
#include <memory>

// Holds back a step of the code under test until the test opens it: a fake
// awaits `future()` (or, on a thread that must block, calls `waitOpen()`), the
// test calls `open()`. Opening twice is harmless.
class Gate {
public:
    Gate() { m_promise->start(); }

    QFuture<void> future() const { return m_promise->future(); }
    void open()
    {
        if (!m_promise->future().isFinished())
            m_promise->finish();
    }
    bool isOpen() const { return m_promise->future().isFinished(); }
    // Blocks a thread that holds the step (a pool job, a database job) until the
    // gate opens or `limit` passes; a test that fails before opening it must not
    // leave the thread blocked for ever.
    bool waitOpen(std::chrono::milliseconds limit = std::chrono::seconds(60)) const
    {
        return blockUntilFinished(m_promise->future(), limit);
    }

private:
    std::shared_ptr<QPromise<void>> m_promise = std::make_shared<QPromise<void>>();
};
