#pragma once

#include <cstdint>

// How captured PCM bytes are laid out: interleaved frames of `channels` samples of
// one little-endian sample type, `sampleRate` frames per second. This is what the
// audio server reports for a stream; it varies with the device.
struct AudioFormat {
    enum class SampleType {
        uint8,     // unsigned 8-bit, 128 is silence
        int16,     // signed 16-bit
        int24,     // signed 24-bit packed in 3 bytes
        int24in32, // signed 24-bit in the low 3 bytes of 4
        int32,     // signed 32-bit
        float32,   // IEEE float, full scale ±1
    };

    double sampleRate = 0;
    int channels = 0;
    SampleType sampleType = SampleType::float32;

    static int bytesPerSample(SampleType type);
    int bytesPerFrame() const { return bytesPerSample(sampleType) * channels; }
    // A positive rate and 1 to 32 channels.
    bool isValid() const;

    bool operator==(const AudioFormat&) const = default;
};
