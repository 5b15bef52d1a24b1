#pragma once

#include "Audio/AudioBuffer/AudioBuffer.h"
#include "Audio/AudioBuffer/AudioFormat.h"

#include <QByteArray>

#include <optional>
#include <vector>

struct soxr;

// Turns captured PCM of any format into the one format the speech service is
// opened for: 16-bit signed little-endian samples, one channel, at the sample rate
// given (16000 from every caller). Channels are mixed down by averaging; the rate is
// converted with libsoxr, whose state is kept across calls while the input format
// stays the same, so consecutive buffers join without clicks.
//
// Not thread-safe: each capture source calls its own converter from one thread.
class PCMConverter {
public:
    explicit PCMConverter(double sampleRate);
    ~PCMConverter();
    PCMConverter(const PCMConverter&) = delete;
    PCMConverter& operator=(const PCMConverter&) = delete;

    // Raw bytes as the audio server delivers them. No whole frame → nothing, without
    // looking at the format at all.
    std::optional<QByteArray> convert(const AudioFormat& format, const char* data, qsizetype byteCount);

    // A buffer of frames. A new input format replaces the converter first; then an
    // empty buffer, or a format that cannot be converted, gives nothing.
    std::optional<QByteArray> convert(const AudioBuffer& buffer);

    // Loudness of converted bytes from 0 to 1: the root mean square of the 16-bit
    // samples as fractions of full scale. A trailing odd byte is ignored.
    static float level(const QByteArray& bytes);

    double outputSampleRate() const { return m_outputRate; }
    // The input format the current converter was made for.
    const std::optional<AudioFormat>& inputFormat() const { return m_inputFormat; }
    // How many converters were made so far (one per change of input format).
    int converterBuilds() const { return m_builds; }

private:
    std::optional<QByteArray> convertFrames(const char* data, qsizetype frames);
    // Makes a new converter when `format` differs from the current one.
    void useFormat(const AudioFormat& format);
    void releaseResampler();

    double m_outputRate;
    std::optional<AudioFormat> m_inputFormat;
    bool m_hasConverter = false;
    soxr* m_resampler = nullptr; // none when the input is already at the output rate
    int m_builds = 0;
    std::vector<float> m_mono;     // reused per buffer
    std::vector<float> m_resampled; // reused per buffer
};
