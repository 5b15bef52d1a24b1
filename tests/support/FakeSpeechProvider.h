#pragma once

#include "Core/Protocols/SpeechRecognitionProvider.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Transcription/Deepgram/SpeechProviderError.h"

#include <QByteArray>
#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

// A speech client without a network, for tests of what drives it. It records what
// it was asked to do in order ("connect", "audio", "close"), can stall its sends
// until released, fail a number of sends, and answer finish with a last result.
class FakeSpeechProvider : public SpeechRecognitionProvider {
public:
    std::exception_ptr connectError;                 // thrown by connect when set
    std::optional<TranscriptionEvent> finalOnFinish; // yielded during finish, before `disconnected`

    QCoro::Task<> connect(SpeechConfiguration configuration) override
    {
        if (connectError)
            std::rethrow_exception(connectError);
        std::lock_guard lock(m_mutex);
        m_configuration = configuration;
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
