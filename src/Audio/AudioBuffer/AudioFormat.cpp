#include "Audio/AudioBuffer/AudioFormat.h"

int AudioFormat::bytesPerSample(SampleType type)
{
    switch (type) {
    case SampleType::uint8:
        return 1;
    case SampleType::int16:
        return 2;
    case SampleType::int24:
        return 3;
    case SampleType::int24in32:
    case SampleType::int32:
    case SampleType::float32:
        return 4;
    }
    return 0;
}

bool AudioFormat::isValid() const
{
    // The upper bounds keep nonsense from a broken stream description from
    // reaching the resampler.
    return sampleRate > 0 && sampleRate <= 1'000'000 && channels > 0 && channels <= 32
        && bytesPerSample(sampleType) > 0;
}
