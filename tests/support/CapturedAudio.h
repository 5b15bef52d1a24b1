#pragma once

#include "Core/Protocols/AudioCaptureSource.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// Collects what a capture source hands on, from whichever thread it calls.
class CapturedAudio {
public:
    AudioCaptureSource::AudioHandler audioHandler()
    {
        return [this](const QByteArray& bytes) {
            std::lock_guard lock(m_mutex);
            m_bytes += bytes;
            ++m_calls;
        };
    }
    AudioCaptureSource::StopHandler stopHandler()
    {
        return [this](std::exception_ptr error) {
            std::lock_guard lock(m_mutex);
            m_errors.push_back(error);
        };
    }

    QByteArray bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::size_t stopCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_errors.size();
    }
    // The description of the first stop error, and whether it is an E.
    template <typename E>
    std::optional<E> firstStopError() const
    {
        std::lock_guard lock(m_mutex);
        if (m_errors.empty())
            return std::nullopt;
        try {
            std::rethrow_exception(m_errors.front());
        } catch (const E& error) {
            return error;
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    mutable std::mutex m_mutex;
    QByteArray m_bytes;
    int m_calls = 0;
    std::vector<std::exception_ptr> m_errors;
};

// Spins the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}
