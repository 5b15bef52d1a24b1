#pragma once

#include <QByteArray>

#include <optional>

// Turns the stream of converted audio (16 kHz, mono, 16-bit) into a level for the
// meters about twice a second: it keeps the loudest level (PCMConverter::level) of
// the buffers it is given and hands it out once per half second of audio. Counted
// by the audio's duration, not by buffers, so the rate does not depend on how a
// source cuts its audio (10 ms buffers from the system audio, 64 ms from a
// microphone). Not thread-safe: one meter per capture thread.
class LevelMeter {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int samplesPerReport = sampleRate / 2;

    // The loudest level since the last one handed out, when this buffer completes
    // half a second; none otherwise. A buffer longer than that gives one level.
    std::optional<float> add(const QByteArray& bytes);

private:
    qint64 m_samples = 0;
    float m_peak = 0;
};
