#include "Transcription/AudioTimeline.h"

#include <algorithm>

CaptureClock::Position CaptureClock::arrived(qint64 bytes, double nowMs, std::uint64_t recording,
                                            std::optional<double> capturedAtMs)
{
    // No audio was captured after it arrived: the server's timing, carried on by
    // the local clock, can run ahead for a while when a device's latency changes.
    const double arrivedBy = nowMs - durationMs(bytes);
    const double startedAt = std::min(capturedAtMs.value_or(arrivedBy), arrivedBy);
    const double expectedAt = m_runStartMs + durationMs(m_runBytes);
    // Audio that comes early (a burst) says nothing; audio captured late by more
    // than the limit follows a stretch the source did not deliver.
    if (!m_run || recording != m_recording || startedAt - expectedAt > double(gapLimit.count())) {
        m_recording = recording;
        m_run = ++*m_runs;
        m_runStartMs = startedAt;
        m_runBytes = 0;
    }
    const Position position{*m_run, m_runStartMs + durationMs(m_runBytes)};
    m_runBytes += bytes;
    return position;
}

ConnectionTimeline::ConnectionTimeline(qint64 connectedAtMs)
    : m_connectedAtMs(connectedAtMs)
{
}

void ConnectionTimeline::noteSending(const AudioStamp& audio)
{
    std::lock_guard lock(m_mutex);
    if (m_last && m_last->run == audio.run && m_last->sequence == audio.sequence)
        return; // the same chunk again, after a failed send
    if (!m_last || !m_last->isFollowedBy(audio)) {
        if (m_jumps.size() == maxJumps)
            m_jumps.pop_front();
        m_jumps.push_back({m_sentMs, audio.capturedAtMs});
    }
    m_sentMs += audio.durationMs;
    m_last = audio;
}

const ConnectionTimeline::Jump* ConnectionTimeline::jumpAt(double serviceSeconds) const
{
    if (m_jumps.empty())
        return nullptr;
    // Half a millisecond absorbs the rounding of times the service reports in seconds.
    const double at = serviceSeconds * 1000.0 + 0.5;
    auto after = std::upper_bound(m_jumps.begin(), m_jumps.end(), at,
                                  [](double time, const Jump& jump) { return time < jump.serviceMs; });
    return after == m_jumps.begin() ? &*after : &*std::prev(after);
}

double ConnectionTimeline::originMs(double serviceSeconds) const
{
    return place(serviceSeconds, serviceSeconds).originMs;
}

ConnectionTimeline::Placement ConnectionTimeline::place(double startSeconds, double speechSeconds) const
{
    std::lock_guard lock(m_mutex);
    const Jump* start = jumpAt(startSeconds);
    if (!start)
        return {double(m_connectedAtMs), startSeconds};
    const Jump* speech = speechSeconds > startSeconds ? jumpAt(speechSeconds) : start;
    if (speech == start)
        return {start->capturedAtMs - start->serviceMs, startSeconds};
    // What lies before the first word is quiet on the other side of the jump.
    return {speech->capturedAtMs - speech->serviceMs, speechSeconds};
}
