/*
 * Turns PCM in a valid AudioFormat layout into 16-bit mono at one output rate, and measures the
 * loudness of such bytes. Both convert overloads pass through useFormat, which rebuilds the soxr
 * resampler when the input format changes, and then convertFrames, which mixes to floats in
 * m_mono, resamples into m_resampled if a resampler exists, and quantizes. Resampler history
 * carries over from buffer to buffer, so the buffers of one stream have to arrive in order and
 * through the same instance.
 */
#include "Audio/AudioConverter/PCMConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using SampleType = AudioFormat::SampleType;

// Copied with memcpy because packed sample data need not be aligned for T.
template <typename T>
T readLE(const unsigned char* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T)); // the supported machines are little-endian
    return value;
}

float decodeSample(const unsigned char* p, SampleType type)
{
    switch (type) {
    case SampleType::uint8:
        return (float(p[0]) - 128.0f) / 128.0f;
    case SampleType::int16:
        return float(readLE<int16_t>(p)) / 32768.0f;
    case SampleType::int24: {
        // The three bytes fill the top of the word, so the shift back down extends the sign: FF FF
        // FF becomes FFFFFF00 and then -1.
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return float(v) / 8388608.0f;
    }
    case SampleType::int24in32: {
        // Shifting up first drops the unused fourth byte, whatever it holds, and puts the sign bit
        // on top.
        int32_t v = int32_t(readLE<uint32_t>(p) << 8) >> 8;
        return float(v) / 8388608.0f;
    }
    case SampleType::int32:
        return float(double(readLE<int32_t>(p)) / 2147483648.0);
    case SampleType::float32: {
        float f = readLE<float>(p);
        return std::isfinite(f) ? f : 0.0f;
    }
    }
    return 0.0f;
}

// Mixes interleaved frames down to one channel of floats.
void mixToMono(const char* data, qsizetype frames, const AudioFormat& format, std::vector<float>& out)
{
    out.resize(std::size_t(frames));
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const int channels = format.channels;
    const int sampleBytes = AudioFormat::bytesPerSample(format.sampleType);

    if (format.sampleType == SampleType::float32 && channels <= 2) {
        // The usual server format; kept free of per-sample switches so it vectorises.
        float* mono = out.data();
        if (channels == 1) {
            std::memcpy(mono, bytes, std::size_t(frames) * sizeof(float));
        } else {
            for (qsizetype i = 0; i < frames; ++i) {
                float pair[2];
                // One stereo frame is two 4-byte floats, hence the stride of 8.
                std::memcpy(pair, bytes + i * 8, sizeof pair);
                mono[i] = 0.5f * (pair[0] + pair[1]);
            }
        }
        // NaN or infinity would poison the resampler's history for good.
        for (qsizetype i = 0; i < frames; ++i)
            mono[i] = std::abs(mono[i]) <= 3.4e38f ? mono[i] : 0.0f;
        return;
    }
    const float scale = 1.0f / float(channels);
    for (qsizetype i = 0; i < frames; ++i) {
        const unsigned char* frame = bytes + i * qsizetype(channels) * sampleBytes;
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += decodeSample(frame + c * sampleBytes, format.sampleType);
        out[std::size_t(i)] = sum * scale;
    }
}

QByteArray quantize(const float* samples, std::size_t count)
{
    QByteArray bytes(qsizetype(count * 2), Qt::Uninitialized);
    auto* out = reinterpret_cast<int16_t*>(bytes.data());
    for (std::size_t i = 0; i < count; ++i) {
        // Clamped first, then rounded half away from zero; cheaper than a libm
        // rounding call per sample, and the loop vectorises.
        const float scaled = std::clamp(samples[i] * 32768.0f, -32768.0f, 32767.0f);
        // The cast drops the fraction, so 2.6 becomes 3.1 and then 3, and -2.5 becomes -3. After
        // the clamp the extra half cannot overflow: 32767.5 still gives 32767.
        out[i] = int16_t(scaled + std::copysign(0.5f, scaled));
    }
    return bytes;
}

} // namespace

PCMConverter::PCMConverter(double sampleRate)
    : m_outputRate(sampleRate)
{
}

PCMConverter::~PCMConverter()
{
    releaseResampler();
}

void PCMConverter::releaseResampler()
{
    if (m_resampler) {
        soxr_delete(m_resampler);
        m_resampler = nullptr;
    }
}

void PCMConverter::useFormat(const AudioFormat& format)
{
    if (m_inputFormat == format)
        return;
    releaseResampler();
    m_hasConverter = false;
    // Remembered even if the checks below reject the format, so one that cannot be converted is
    // not tried again for each buffer.
    m_inputFormat = format;
    ++m_builds;
    if (!format.isValid() || !(m_outputRate > 0))
        return;
    if (format.sampleRate != m_outputRate) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        m_resampler = soxr_create(format.sampleRate, m_outputRate, 1, &error, &io, &quality, nullptr);
        if (error || !m_resampler) {
            releaseResampler();
            return;
        }
    }
    m_hasConverter = true;
}

std::optional<QByteArray> PCMConverter::convert(const AudioFormat& format, const char* data, qsizetype byteCount)
{
    const int frameBytes = format.bytesPerFrame();
    // Checked before useFormat, so an empty delivery cannot throw away the resampler's history.
    if (!data || byteCount <= 0 || frameBytes <= 0 || byteCount / frameBytes == 0)
        return std::nullopt;
    useFormat(format);
    return convertFrames(data, byteCount / frameBytes);
}

std::optional<QByteArray> PCMConverter::convert(const AudioBuffer& buffer)
{
    useFormat(buffer.format);
    return convertFrames(buffer.data.constData(), buffer.frameLength());
}

std::optional<QByteArray> PCMConverter::convertFrames(const char* data, qsizetype frames)
{
    if (!m_hasConverter || frames <= 0)
        return std::nullopt;
    mixToMono(data, frames, *m_inputFormat, m_mono);
    if (!m_resampler)
        return quantize(m_mono.data(), m_mono.size());

    // Expected output plus 64 spare for samples held back from earlier buffers: 480 frames from
    // 48000 to 16000 Hz give 160 + 64 = 224.
    const auto capacity = std::size_t(std::ceil(double(frames) * m_outputRate / m_inputFormat->sampleRate)) + 64;
    m_resampled.resize(capacity);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // Never signals the end of input: the resampler keeps its history and serves the
    // next buffer. It normally takes everything in one call; loop in case it does not.
    while (consumed < m_mono.size()) {
        // Keeps room for output on each round; resizing preserves what was already produced.
        if (m_resampled.size() - produced < 64)
            m_resampled.resize(m_resampled.size() * 2);
        std::size_t inDone = 0;
        std::size_t outDone = 0;
        soxr_error_t error = soxr_process(m_resampler, m_mono.data() + consumed, m_mono.size() - consumed, &inDone,
                                          m_resampled.data() + produced, m_resampled.size() - produced, &outDone);
        if (error)
            return std::nullopt;
        consumed += inDone;
        produced += outDone;
        // No progress on either side would otherwise repeat forever.
        if (inDone == 0 && outDone == 0)
            break;
    }
    // Can happen at the start of a stream, while the resampler is still filling its history.
    if (produced == 0)
        return std::nullopt;
    return quantize(m_resampled.data(), produced);
}

float PCMConverter::level(const QByteArray& bytes)
{
    const qsizetype n = bytes.size() / 2;
    if (n == 0)
        return 0.0f;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    float sum = 0.0f;
    for (qsizetype i = 0; i < n; ++i) {
        const float s = float(readLE<int16_t>(p + 2 * i)) / 32767.0f;
        sum += s * s;
    }
    // A sample of -32768 divided by 32767 is slightly more than 1 in size, so the result is
    // capped.
    return std::min(1.0f, std::sqrt(sum / float(n)));
}
