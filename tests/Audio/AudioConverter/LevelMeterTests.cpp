/*
 * Checks that a level meter sums up audio of arbitrary buffer sizes into one level per half
 * second, the loudest buffer's. Each test feeds generated 16 kHz samples to a fresh meter and
 * looks at which calls return a level. Expected values come from the same level function that
 * measures single buffers.
 */
#include "Audio/AudioConverter/LevelMeter.h"
#include "Audio/AudioConverter/PCMConverter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// `samples` 16-bit samples alternating +amplitude and -amplitude.
QByteArray tone(qsizetype samples, int16_t amplitude)
{
    std::vector<int16_t> values(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = i % 2 ? int16_t(-amplitude) : amplitude;
    return {reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * 2)};
}

// However a source cuts its audio, levels come twice per second of it.
TEST(LevelMeterTest, GivesALevelPerHalfSecondOfAudioWhateverTheBufferSize)
{
    struct Case {
        const char* source;
        qsizetype bufferSamples;
        int buffers;
        int levels;
    };
    // Half a second is 8000 samples, and what exceeds it must count towards the next one: 125
    // buffers of 1024 are 128000 samples and give 16 levels, while starting from zero after every
    // 8 buffers would give 15. A buffer of 24000 samples still gives one level, not three, as a
    // call returns at most one.
    const Case cases[] = {
        {"system audio, 10 ms", 160, 1000, 20},              // 10 s
        {"microphone at 16 kHz, 64 ms", 1024, 125, 16},      // 8 s
        {"microphone at 44.1 kHz, 23.2 ms", 371, 431, 19},   // 9.99 s
        {"half a second exactly", 8000, 20, 20},             // 10 s
        {"buffers of 1.5 s give one level each", 24000, 5, 5},
        {"less than half a second gives none", 160, 49, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        LevelMeter meter;
        int levels = 0;
        for (int i = 0; i < c.buffers; ++i)
            levels += meter.add(tone(c.bufferSamples, 1000)).has_value();
        EXPECT_EQ(levels, c.levels);
    }
}

TEST(LevelMeterTest, GivesTheLoudestBufferOfEachHalfSecond)
{
    // Five buffers of 1600 samples make half a second. The loud one at the end is the eleventh and
    // opens a third half second that isn't completed, so it must not show in the two levels.
    LevelMeter meter;
    const QByteArray quiet = tone(1600, 100);
    const QByteArray loud = tone(1600, 16384);
    std::vector<float> levels;
    for (const QByteArray* buffer : {&quiet, &loud, &quiet, &quiet, &quiet, // the first half second
                                     &quiet, &quiet, &quiet, &quiet, &quiet,
                                     &loud})
        if (auto level = meter.add(*buffer))
            levels.push_back(*level);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_FLOAT_EQ(levels[0], PCMConverter::level(loud));
    EXPECT_FLOAT_EQ(levels[1], PCMConverter::level(quiet));
    EXPECT_FALSE(meter.add({})); // nothing to measure
}

} // namespace
