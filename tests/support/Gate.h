#pragma once

#include <QFuture>
#include <QPromise>

#include <memory>

// Holds back a step of the code under test until the test opens it: a fake
// awaits `future()`, the test calls `open()`. Opening twice is harmless.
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

private:
    std::shared_ptr<QPromise<void>> m_promise = std::make_shared<QPromise<void>>();
};
