#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// Runs jobs once their delay has passed, on a thread of its own, in deadline order.
// A job can be cancelled until it starts. Jobs are meant to be short: they hand
// the real work to a serial queue.
class DelayedJobs {
public:
    DelayedJobs()
        : m_thread([this] { loop(); })
    {
    }
    ~DelayedJobs() { shutdown(); }
    DelayedJobs(const DelayedJobs&) = delete;
    DelayedJobs& operator=(const DelayedJobs&) = delete;

    // Returns an id for cancel(); ids are never 0.
    std::uint64_t schedule(std::chrono::milliseconds delay, std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        const std::uint64_t id = ++m_nextID;
        m_jobs.emplace(std::chrono::steady_clock::now() + delay, Entry{id, std::move(job)});
        m_wake.notify_all();
        return id;
    }

    void cancel(std::uint64_t id)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
            if (it->second.id == id) {
                m_jobs.erase(it);
                return;
            }
        }
    }

    // Drops every waiting job and ends the thread; a job already running finishes.
    void shutdown()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_jobs.clear();
        }
        m_wake.notify_all();
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
    }

private:
    struct Entry {
        std::uint64_t id;
        std::function<void()> job;
    };

    void loop()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_jobs.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto deadline = m_jobs.begin()->first;
            if (std::chrono::steady_clock::now() < deadline) {
                m_wake.wait_until(lock, deadline);
                continue;
            }
            auto job = std::move(m_jobs.begin()->second.job);
            m_jobs.erase(m_jobs.begin());
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, Entry> m_jobs;
    std::uint64_t m_nextID = 0;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the rest is ready
};
