#pragma once

#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

// Counters of one transcription lane's audio path: chunks produced by the capture,
// sent, dropped by the full queue, how far the sender fell behind and how long
// sends took. Written by the capture thread and the sender, read by the GUI thread
// for the diagnostics log. Diagnostics only: nothing reacts to these numbers.
class SendStats {
public:
    using Clock = std::chrono::steady_clock;

    struct Snapshot {
        qint64 produced = 0;
        qint64 sent = 0;
        qint64 dropped = 0;
        qint64 maxBacklog = 0;
        qint64 slowSends = 0;
        double maxSendMs = 0;
        double maxProducerGapMs = 0;
        // Sends that failed and were retried. Without this a lane whose sends all
        // fail would look merely idle in the log.
        qint64 sendErrors = 0;

        // The diagnostics text, e.g. "produced=600 sent=598 dropped=0 maxBacklog=3
        // slowSends(>250ms)=1 maxSend=312ms maxCaptureGap=104ms"; " sendErrors=N"
        // follows only when a send failed.
        QString description() const;

        bool operator==(const Snapshot&) const = default;
    };

    SendStats() = default;
    SendStats(const SendStats&) = delete;
    SendStats& operator=(const SendStats&) = delete;

    // A chunk was produced; `dropped` tells whether queueing it discarded an older one.
    void recordProduced(bool dropped) { recordProduced(dropped, Clock::now()); }
    void recordProduced(bool dropped, Clock::time_point now);

    // A chunk was handed to the socket, taking `milliseconds` (above 250 is slow).
    void recordSent(double milliseconds);

    // A send attempt failed; the chunk is retried.
    void recordSendError();

    Snapshot snapshot() const;

private:
    mutable std::mutex m_stateLock;
    Snapshot m_state;
    std::optional<Clock::time_point> m_lastProduced;
};
