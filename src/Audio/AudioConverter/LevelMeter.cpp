/*
 * Keeps the peak level until 8000 samples have passed, then reports and resets it.
 */
#include "Audio/AudioConverter/LevelMeter.h"

#include "Audio/AudioConverter/PCMConverter.h"

#include <algorithm>
#include <utility>

std::optional<float> LevelMeter::add(const QByteArray& bytes)
{
    const qsizetype samples = bytes.size() / 2;
    if (samples == 0)
        return std::nullopt;
    m_peak = std::max(m_peak, PCMConverter::level(bytes));
    m_samples += samples;
    if (m_samples < samplesPerReport)
        return std::nullopt;
    // Carries the surplus: 8100 samples leave 100, so reports do not drift.
    m_samples %= samplesPerReport;
    return std::exchange(m_peak, 0.0f);
}
