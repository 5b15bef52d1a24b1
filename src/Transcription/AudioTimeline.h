#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

// When a piece of audio was captured: `run` numbers an unbroken stretch of capture
// (a new capture source, or audio that came after a gap), `sequence` counts the
// chunks of the lane, `capturedAtMs` is when the chunk's first sample was captured
// (milliseconds since the epoch).
struct AudioStamp {
    std::uint64_t run = 0;
    std::uint64_t sequence = 0;
    double capturedAtMs = 0;
    double durationMs = 0;

    // Whether `next` is the audio right after this one, with nothing left out.
    bool isFollowedBy(const AudioStamp& next) const { return next.run == run && next.sequence == sequence + 1; }
};

// Dates the buffers of one capture source by the audio's own clock: a run begins
// when its first buffer was captured, and every later byte lies as far in as the
// audio before it. Sound cards and the audio server deliver in bursts, so the
// arrival time of a buffer says little; the amount of audio says exactly how much
// time passed, as long as none was missing. When a buffer was captured is what the
// audio server says, when the source passes that on, but never after it arrived;
// otherwise its arrival, less its length. A new run begins with a new recording of
// the source (it recorded anew after the audio server came back, or after a
// restart), and with audio captured later than the clock allows by more than
// `gapLimit` (a device that hung). Audio the server kept for a capture thread that
// was held up (a busy machine) was captured in time, so it continues its run
// however late it arrives.
//
// Used by one capture thread at a time; `runs` numbers the runs of all the sources
// of a lane.
class CaptureClock {
public:
    static constexpr std::chrono::milliseconds gapLimit{500};

    struct Position {
        std::uint64_t run = 0;
        double capturedAtMs = 0; // when the buffer's first sample was captured
    };

    CaptureClock(int bytesPerSecond, std::shared_ptr<std::atomic<std::uint64_t>> runs)
        : m_bytesPerSecond(bytesPerSecond)
        , m_runs(std::move(runs))
    {
    }

    // A buffer of `bytes` of the source's recording `recording` arrived at `nowMs`,
    // its first sample captured at `capturedAtMs` when the source knows (both in
    // milliseconds since the epoch).
    Position arrived(qint64 bytes, double nowMs, std::uint64_t recording = 0,
                     std::optional<double> capturedAtMs = std::nullopt);

    double durationMs(qint64 bytes) const { return double(bytes) * 1000.0 / m_bytesPerSecond; }

private:
    const int m_bytesPerSecond;
    const std::shared_ptr<std::atomic<std::uint64_t>> m_runs;
    std::optional<std::uint64_t> m_run;
    std::uint64_t m_recording = 0;
    double m_runStartMs = 0;
    qint64 m_runBytes = 0;
};

// Where the audio sent on one speech connection was captured. The service times
// what it hears by the audio it has received on the connection, so a time it
// reports belongs on the meeting's timeline at the capture time of the audio found
// that far into what was sent. A connection made after a loss is first sent the
// audio queued meanwhile, seconds old; and audio that was never sent (dropped from
// a full queue, not captured during a pause or an audio-server restart) leaves a
// jump the service cannot see. So the timeline keeps, for every place where the
// sent audio does not follow on from the audio before it, how far into the
// connection that is and when that audio was captured.
//
// The lane's sender notes each chunk before sending it (its own thread); the GUI
// thread asks where a reported time belongs.
class ConnectionTimeline {
public:
    // Jumps kept; the oldest go first (the service reports on recent audio).
    static constexpr std::size_t maxJumps = 1000;

    // `connectedAtMs`: when the connection was made (milliseconds since the epoch);
    // what the service reports before any audio was sent counts from there.
    explicit ConnectionTimeline(qint64 connectedAtMs);

    // Before the chunk goes out; a chunk tried again counts once.
    void noteSending(const AudioStamp& audio);

    // What to add to a time the service reported, `serviceSeconds` into the
    // connection, for the time the audio there was captured: milliseconds since
    // the epoch.
    double originMs(double serviceSeconds) const;

    // Where a result belongs that the service reports from `startSeconds`, with
    // its speech from `speechSeconds`. A service times its results back to back,
    // so the first result after a jump (a resume, a reconnection's backlog, audio
    // dropped) may begin in the audio before it, though what was said in it lies
    // after. Such a result is put where its speech was captured and begins with
    // its first word; any other result is placed by its start, as `originMs`.
    struct Placement {
        double originMs;     // to add to the service's times, as `originMs`
        double startSeconds; // the result's start, on the service's time
    };
    Placement place(double startSeconds, double speechSeconds) const;

private:
    struct Jump {
        double serviceMs;
        double capturedAtMs;
    };
    // The last jump at or before the time, or none before any audio; under the lock.
    const Jump* jumpAt(double serviceSeconds) const;
    mutable std::mutex m_mutex;
    const qint64 m_connectedAtMs;
    std::deque<Jump> m_jumps;
    double m_sentMs = 0; // audio noted so far
    std::optional<AudioStamp> m_last;
};
