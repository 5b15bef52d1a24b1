/*
 * Keeps running totals and maxima for one audio lane behind a single mutex. The record functions
 * update them from their own threads, and snapshot copies the whole set under the same lock, so
 * the numbers in one log line belong together.
 */
#include "Transcription/SendStats.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double slowSendMs = 250;

QString wholeMs(double milliseconds)
{
    // Cuts rather than rounds: a send of 250.4 ms counts as slow yet prints as 250.
    return QString::number(qint64(std::trunc(milliseconds)));
}
} // namespace

void SendStats::recordProduced(bool dropped, Clock::time_point now)
{
    std::lock_guard lock(m_stateLock);
    double gapMs = 0;
    // The first chunk has no predecessor and so leaves the gap at 0.
    if (m_lastProduced)
        gapMs = std::chrono::duration<double, std::milli>(now - *m_lastProduced).count();
    m_lastProduced = now;
    ++m_state.produced;
    if (dropped)
        ++m_state.dropped;
    // Chunks still waiting, with this one and its drop already counted: 10 produced, 2 dropped and
    // 5 sent leave 3.
    const qint64 backlog = m_state.produced - m_state.dropped - m_state.sent;
    m_state.maxBacklog = std::max(m_state.maxBacklog, backlog);
    m_state.maxProducerGapMs = std::max(m_state.maxProducerGapMs, gapMs);
}

void SendStats::recordSent(double milliseconds)
{
    std::lock_guard lock(m_stateLock);
    ++m_state.sent;
    m_state.maxSendMs = std::max(m_state.maxSendMs, milliseconds);
    if (milliseconds > slowSendMs)
        ++m_state.slowSends;
}

void SendStats::recordSendError()
{
    std::lock_guard lock(m_stateLock);
    // Leaves sent alone, so the failed chunk stays in the backlog.
    ++m_state.sendErrors;
}

SendStats::Snapshot SendStats::snapshot() const
{
    std::lock_guard lock(m_stateLock);
    return m_state;
}

QString SendStats::Snapshot::description() const
{
    QString text = QStringLiteral("produced=%1 sent=%2 dropped=%3 maxBacklog=%4 slowSends(>250ms)=%5 maxSend=%6ms maxCaptureGap=%7ms")
                       .arg(produced)
                       .arg(sent)
                       .arg(dropped)
                       .arg(maxBacklog)
                       .arg(slowSends)
                       .arg(wholeMs(maxSendMs), wholeMs(maxProducerGapMs));
    if (sendErrors > 0)
        text += QStringLiteral(" sendErrors=%1").arg(sendErrors);
    return text;
}
