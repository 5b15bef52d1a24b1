#pragma once

#include "Core/Protocols/AudioCaptureSource.h"

#include "Core/Utilities/SerialExecutor.h"

#include <QByteArray>
#include <QFuture>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

// A capture source that tests drive by hand: `deliver` hands bytes to the audio
// callback as a capture thread would (call it from any thread), `stopByItself`
// reports a capture that ended on its own.
class FakeCaptureSource : public AudioCaptureSource {
public:
    std::exception_ptr startError;           // thrown by start when set
    std::optional<QFuture<void>> startGate;  // start waits for it when set

    QCoro::Task<void> start(AudioHandler onAudio, StopHandler onStop) override
    {
        ++startCalls;
        if (startGate) {
            const QFuture<void> gate = *startGate;
            co_await SerialExecutor::awaitFuture(gate);
        }
        if (startError)
            std::rethrow_exception(startError);
        std::lock_guard lock(m_mutex);
        m_onAudio = std::move(onAudio);
        m_onStop = std::move(onStop);
        ++starts;
        co_return;
    }

    QCoro::Task<void> stop() override
    {
        // Holding the lock waits for a callback in progress, as the interface promises.
        std::lock_guard lock(m_mutex);
        m_onAudio = nullptr;
        m_onStop = nullptr;
        ++stops;
        co_return;
    }

    // False when the source is not running (nothing was delivered).
    bool deliver(const QByteArray& bytes)
    {
        std::lock_guard lock(m_mutex);
        if (!m_onAudio)
            return false;
        m_onAudio(bytes);
        return true;
    }

    void stopByItself(std::exception_ptr error)
    {
        std::lock_guard lock(m_mutex);
        if (m_onStop)
            m_onStop(error);
        m_onAudio = nullptr;
        m_onStop = nullptr;
    }

    bool isRunning() const
    {
        std::lock_guard lock(m_mutex);
        return bool(m_onAudio);
    }

    std::atomic<int> startCalls = 0; // begun, finished or not
    std::atomic<int> starts = 0;
    std::atomic<int> stops = 0;

private:
    mutable std::mutex m_mutex;
    AudioHandler m_onAudio;
    StopHandler m_onStop;
};
