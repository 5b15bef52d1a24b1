#pragma once

#include "Core/Protocols/SpeechRecognitionProvider.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Transcription/Deepgram/SpeechProviderError.h"

#include <QByteArray>
#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <atomic>

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

// A speech client without a network, for tests of what drives it. It records what
// it was asked to do in order ("connect", "audio", "close"), can stall its sends
// until released, fail a number of sends, hold its connect back, answer finish with
// a last result, and report what a connection reports (`say`, `lose`).
class FakeSpeechProvider : public SpeechRecognitionProvider {
public:
    std::exception_ptr connectError;                 // thrown by connect when set
    std::optional<TranscriptionEvent> finalOnFinish; // yielded during finish, before `disconnected`
    std::optional<QFuture<void>> connectGate;        // connect waits for it when set
    std::optional<QFuture<void>> finishGate;         // finish waits for it when set
    std::atomic<int> connectCalls = 0;               // connects begun, finished or not

    QCoro::Task<> connect(SpeechConfiguration configuration) override
    {
        ++connectCalls;
        {
            std::lock_guard lock(m_mutex);
            m_configuration = configuration;
        }
        if (connectGate) {
            const QFuture<void> gate = *connectGate;
            co_await SerialExecutor::awaitFuture(gate);
        }
        if (connectError)
            std::rethrow_exception(connectError);
        std::lock_guard lock(m_mutex);
        m_journal.append(QStringLiteral("connect"));
        co_return;
    }

    QCoro::Task<> sendAudio(QByteArray chunk) override
    {
        QFuture<void> parked;
        {
            std::lock_guard lock(m_mutex);
            ++m_attempts;
            if (m_failures > 0) {
                --m_failures;
                throw SpeechProviderError::notConnected();
            }
            if (!m_stalled) {
                record(chunk);
                co_return;
            }
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            parked = promise->future();
            m_parked.push_back({std::move(chunk), std::move(promise)});
        }
        co_await SerialExecutor::awaitFuture(parked);
    }

    QCoro::Task<> finish() override
    {
        if (finishGate) {
            const QFuture<void> gate = *finishGate;
            co_await SerialExecutor::awaitFuture(gate);
        }
        {
            std::lock_guard lock(m_mutex);
            m_journal.append(QStringLiteral("close"));
        }
        if (finalOnFinish)
            m_events.push(SpeechEvent::makeTranscript(*finalOnFinish));
        m_events.push(SpeechEvent::makeDisconnected());
        m_events.finish();
        co_return;
    }

    BoundedStream<SpeechEvent>& events() override { return m_events; }

    // What the service would send: one recognised piece of speech.
    void say(TranscriptionEvent event) { m_events.push(SpeechEvent::makeTranscript(std::move(event))); }
    void reportError(const QString& text) { m_events.push(SpeechEvent::makeProviderError(text)); }
    // The connection dropped with `reason` (its last event).
    void lose(const QString& reason)
    {
        m_events.push(SpeechEvent::makeDisconnected(reason));
        m_events.finish();
    }
    // The connection ended without a reason (a close the client asked for).
    void end()
    {
        m_events.push(SpeechEvent::makeDisconnected());
        m_events.finish();
    }
    bool isClosed() const { return journal().contains(QStringLiteral("close")); }

    // Sends from now on wait until release().
    void stall()
    {
        std::lock_guard lock(m_mutex);
        m_stalled = true;
    }

    // Completes the waiting sends in order; later sends go through at once.
    void release()
    {
        std::vector<Parked> parked;
        {
            std::lock_guard lock(m_mutex);
            m_stalled = false;
            parked.swap(m_parked);
            for (const Parked& p : parked)
                record(p.chunk);
        }
        for (const Parked& p : parked)
            p.promise->finish();
    }

    void failNextSends(int count)
    {
        std::lock_guard lock(m_mutex);
        m_failures = count;
    }

    std::vector<QByteArray> sent() const
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    QStringList journal() const
    {
        std::lock_guard lock(m_mutex);
        return m_journal;
    }
    int attempts() const
    {
        std::lock_guard lock(m_mutex);
        return m_attempts;
    }
    std::size_t parkedCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_parked.size();
    }
    SpeechConfiguration configuration() const
    {
        std::lock_guard lock(m_mutex);
        return m_configuration;
    }

private:
    struct Parked {
        QByteArray chunk;
        std::shared_ptr<QPromise<void>> promise;
    };

    void record(const QByteArray& chunk)
    {
        m_sent.push_back(chunk);
        m_journal.append(QStringLiteral("audio"));
    }

    mutable std::mutex m_mutex;
    BoundedStream<SpeechEvent> m_events{500};
    SpeechConfiguration m_configuration;
    std::vector<QByteArray> m_sent;
    std::vector<Parked> m_parked;
    QStringList m_journal;
    bool m_stalled = false;
    int m_failures = 0;
    int m_attempts = 0;
};
