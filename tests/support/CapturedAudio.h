#pragma once

#include "Audio/AudioConverter/PCMConverter.h"
#include "support/AsyncTest.h"
#include "Core/Protocols/AudioCaptureSource.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// Collects what a capture source hands on, from whichever thread it calls.
class CapturedAudio {
public:
    AudioCaptureSource::AudioHandler audioHandler()
    {
        return [this](const QByteArray& bytes) {
            std::lock_guard lock(m_mutex);
            m_bytes += bytes;
            ++m_calls;
        };
    }
    AudioCaptureSource::StopHandler stopHandler()
    {
        return [this](std::exception_ptr error) {
            std::lock_guard lock(m_mutex);
            m_errors.push_back(error);
        };
    }

    QByteArray bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    // What arrived after the first `from` bytes (a size() taken before).
    QByteArray bytesSince(qsizetype from) const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes.mid(from);
    }
    qsizetype size() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes.size();
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::size_t stopCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_errors.size();
    }
    // The description of the first stop error, and whether it is an E.
    template <typename E>
    std::optional<E> firstStopError() const
    {
        std::lock_guard lock(m_mutex);
        if (m_errors.empty())
            return std::nullopt;
        try {
            std::rethrow_exception(m_errors.front());
        } catch (const E& error) {
            return error;
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    mutable std::mutex m_mutex;
    QByteArray m_bytes;
    int m_calls = 0;
    std::vector<std::exception_ptr> m_errors;
};

// The loudest 100 ms piece of 16 kHz 16-bit audio, as PCMConverter::level measures it.
inline float peakLevel(const QByteArray& bytes)
{
    float peak = 0;
    for (qsizetype at = 0; at < bytes.size(); at += 3200)
        peak = std::max(peak, PCMConverter::level(bytes.mid(at, 3200)));
    return peak;
}

// Sample positions where sound begins: the first sample above a quarter of full
// scale after at least `quietSamples` samples below it.
inline std::vector<qsizetype> onsets(const QByteArray& bytes, qsizetype quietSamples)
{
    std::vector<qsizetype> found;
    const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData());
    qsizetype quiet = quietSamples;
    for (qsizetype i = 0; i < bytes.size() / 2; ++i) {
        if (std::abs(int(samples[i])) > 8192) {
            if (quiet >= quietSamples)
                found.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return found;
}

