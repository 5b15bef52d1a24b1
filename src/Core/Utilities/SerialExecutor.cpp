/*
 * Runs queued jobs one by one on a single thread that lasts as long as the object. Callers append
 * to a queue under the mutex and wake the loop, which takes jobs from the front; the destructor
 * sets the stop flag and joins.
 */
#include "Core/Utilities/SerialExecutor.h"

#include <QThread>
#include <future>

SerialExecutor::SerialExecutor(QString name)
{
    // Cut to 15 characters, "brennovale.database" shows as "brennovale.data".
    m_thread = std::thread([this, name] {
        // Names show up in debuggers and thread lists ("brennovale.database").
        pthread_setname_np(pthread_self(), name.left(15).toUtf8().constData());
        loop();
    });
}

SerialExecutor::~SerialExecutor()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialExecutor::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialExecutor::drain()
{
    // A job that waited here would block the very thread that has to run the marker job below.
    if (isCurrentThread())
        return;
    std::promise<void> done;
    auto finished = done.get_future();
    post([&done] { done.set_value(); });
    finished.wait();
}

void SerialExecutor::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // stopping and nothing left
            // Moved out so that it runs without the lock: a job can then post to this executor
            // without deadlocking.
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // post() promises to swallow; submit() catches its own.
        }
    }
}
