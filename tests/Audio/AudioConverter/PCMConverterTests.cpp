/*
 * Tests the conversion of captured audio in many sample formats, rates and channel counts to
 * 16-bit mono at 16 kHz, and the loudness measure used on the result. Helpers turn a signal, given
 * as a function of channel and time, into raw bytes of a format. These go through a converter in
 * buffers as a capture would deliver them, and the output is judged by loudness, zero crossings
 * and sample count, since a resampler's exact samples can't be foretold. Where no resampling is
 * needed the tests compare exact samples. A converter keeps state between buffers, so the tests
 * create their own.
 */
#include "Audio/AudioConverter/PCMConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

namespace {

using SampleType = AudioFormat::SampleType;

// Writes one sample as a source of the given type would deliver it. The integer types hold the
// value to -1 to 1 first; float32 is written as it is, which lets a test send 1.5 or an undefined
// number.
void appendSample(QByteArray& out, float value, SampleType type)
{
    auto put = [&out](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof(v)); };
    const double clamped = std::clamp(double(value), -1.0, 1.0);
    switch (type) {
    case SampleType::uint8:
        // Unsigned 8-bit audio has its silence at 128, not 0: -1.0 becomes 1, 0.0 becomes 128 and
        // 1.0 becomes 255.
        out.append(char(uint8_t(std::lround(clamped * 127.0 + 128.0))));
        break;
    case SampleType::int16:
        put(int16_t(std::lround(clamped * 32767.0)));
        break;
    case SampleType::int24: {
        const int32_t v = int32_t(std::lround(clamped * 8388607.0));
        // Packed 24-bit samples take three bytes, lowest byte first, with no padding between them.
        out.append(char(v & 0xff)).append(char((v >> 8) & 0xff)).append(char((v >> 16) & 0xff));
        break;
    }
    case SampleType::int24in32:
        // The mask clears the top byte, so -1 is stored as 0x00ffffff. A converter has to take the
        // sign from bit 23; reading the whole 32 bits would turn negative samples into large
        // positive ones.
        put(int32_t(std::lround(clamped * 8388607.0)) & 0x00ffffff);
        break;
    case SampleType::int32:
        put(int32_t(std::llround(clamped * 2147483647.0)));
        break;
    case SampleType::float32:
        put(value);
        break;
    }
}

// `frames` frames whose channel c holds channelSignal(c, t) at time t in seconds.
AudioBuffer makeBuffer(const AudioFormat& format, qsizetype firstFrame, qsizetype frames,
                       const std::function<float(int, double)>& channelSignal)
{
    AudioBuffer buffer{format, {}};
    for (qsizetype i = 0; i < frames; ++i) {
        // Time counts from `firstFrame`, so buffers made one after the other continue the same
        // wave. A jump at each buffer's edge would add clicks and false zero crossings.
        const double t = double(firstFrame + i) / format.sampleRate;
        for (int c = 0; c < format.channels; ++c)
            appendSample(buffer.data, channelSignal(c, t), format.sampleType);
    }
    return buffer;
}

std::vector<int16_t> samplesOf(const QByteArray& bytes)
{
    // The division drops an odd last byte. Copying the bytes avoids reading them through a pointer
    // that may not be aligned for 16-bit values.
    std::vector<int16_t> samples(std::size_t(bytes.size() / 2));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

QByteArray bytesOf(const std::vector<int16_t>& samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2));
}

float sine(double t, double frequency = 440.0, double amplitude = 0.5)
{
    return float(amplitude * std::sin(2.0 * std::numbers::pi * frequency * t));
}

// Feeds one second of a signal in 10 ms buffers and returns everything produced.
QByteArray convertSecond(PCMConverter& converter, const AudioFormat& format,
                         const std::function<float(int, double)>& signal)
{
    QByteArray all;
    // At 48000 Hz this is 480 frames, and the loop sends 100 such buffers.
    const auto perBuffer = qsizetype(format.sampleRate / 100);
    for (qsizetype first = 0; first < qsizetype(format.sampleRate); first += perBuffer) {
        // A call may give no bytes when the input so far doesn't complete any output, which isn't
        // an error here.
        if (auto bytes = converter.convert(makeBuffer(format, first, perBuffer, signal)))
            all += *bytes;
    }
    return all;
}

TEST(PCMConverterTest, SixteenKilohertzMono16BitPassesThroughUnchanged)
{
    PCMConverter converter(16000);
    const AudioFormat format{16000, 1, SampleType::int16};
    // Both ends of the 16-bit range are included, so that a detour through another scale that
    // loses or clips a step would show.
    std::vector<int16_t> samples{0, 1, -1, 32767, -32768, 1234, -4321};
    const auto out = converter.convert(AudioBuffer{format, bytesOf(samples)});
    ASSERT_TRUE(out);
    EXPECT_EQ(samplesOf(*out), samples);
}

struct FormatCase {
    const char* name;
    AudioFormat format;
};

// GoogleTest finds this function by its argument's type and prints the name, where it would
// otherwise print the bytes of the structure.
void PrintTo(const FormatCase& item, std::ostream* out)
{
    *out << item.name;
}

class PCMConverterFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Every format the server may deliver becomes 16 kHz mono: the same tone at the
// same loudness and pitch, about one second of samples per second of input.
TEST_P(PCMConverterFormatTest, ToneKeepsLevelPitchAndDuration)
{
    const AudioFormat format = GetParam().format;
    PCMConverter converter(16000);
    const QByteArray out = convertSecond(converter, format, [](int, double t) { return sine(t); });
    const auto samples = samplesOf(out);

    // The resampler holds back a few milliseconds of history; nothing is invented.
    EXPECT_LE(samples.size(), 16000u);
    // The lower bound leaves room for 2000 samples, or 125 ms, still held in the resampler when
    // the input ends.
    EXPECT_GE(samples.size(), 14000u);

    // Skip the resampler's start-up ramp.
    const std::vector<int16_t> steady(samples.begin() + 2000, samples.end());
    // The level of a sine is its amplitude divided by the square root of two, here 0.5 / 1.414 =
    // 0.354. Channels that carry the same tone keep that level when averaged.
    const float level = PCMConverter::level(bytesOf(steady));
    EXPECT_NEAR(level, 0.5f / std::numbers::sqrt2_v<float>, 0.01f);

    // A sine changes its sign twice in each period, so 440 Hz gives 880 changes per second. The
    // tolerance of 15 allows an error of 7.5 Hz in pitch, far less than a wrongly assumed sample
    // rate would cause.
    int crossings = 0;
    for (std::size_t i = 1; i < steady.size(); ++i)
        crossings += (steady[i - 1] < 0) != (steady[i] < 0);
    const double seconds = double(steady.size()) / 16000.0;
    EXPECT_NEAR(crossings / seconds, 880.0, 15.0);
}

// The case names become parts of test names, which may hold only letters and digits, hence
// spellings such as `Float44k1Mono`.
INSTANTIATE_TEST_SUITE_P(
    Formats, PCMConverterFormatTest,
    ::testing::Values(FormatCase{"Float48kStereo", {48000, 2, SampleType::float32}},
                      FormatCase{"Float44k1Mono", {44100, 1, SampleType::float32}},
                      FormatCase{"Int16At48kStereo", {48000, 2, SampleType::int16}},
                      FormatCase{"Int16At8kMono", {8000, 1, SampleType::int16}},
                      FormatCase{"Int24At96kStereo", {96000, 2, SampleType::int24}},
                      FormatCase{"Int24in32At32kMono", {32000, 1, SampleType::int24in32}},
                      FormatCase{"Int32At22k05SixChannels", {22050, 6, SampleType::int32}},
                      FormatCase{"UInt8At11k025Mono", {11025, 1, SampleType::uint8}},
                      FormatCase{"Float16kStereo", {16000, 2, SampleType::float32}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PCMConverterTest, ChannelsAreMixedByAveraging)
{
    struct Case {
        const char* name;
        std::function<float(int, double)> signal;
        float expectedLevel;
    };
    // A tone on one of two channels is averaged with silence, so 0.354 becomes 0.177. Adding the
    // channels instead would double the level of equal ones and could overflow loud input.
    const float toneLevel = 0.5f / std::numbers::sqrt2_v<float>;
    const std::vector<Case> cases{
        {"opposite phases cancel", [](int c, double t) { return c == 0 ? sine(t) : -sine(t); }, 0.0f},
        {"one channel alone is halved", [](int c, double t) { return c == 0 ? sine(t) : 0.0f; }, toneLevel / 2},
        {"equal channels keep their level", [](int, double t) { return sine(t); }, toneLevel},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        PCMConverter converter(16000);
        const auto samples = samplesOf(convertSecond(converter, {48000, 2, SampleType::float32}, item.signal));
        // Ensures that skipping the first 2000 samples stays inside the data and leaves enough to
        // measure.
        ASSERT_GT(samples.size(), 4000u);
        const std::vector<int16_t> steady(samples.begin() + 2000, samples.end());
        EXPECT_NEAR(PCMConverter::level(bytesOf(steady)), item.expectedLevel, 0.01f);
    }
}

TEST(PCMConverterTest, ConverterIsKeptWhileTheFormatStaysAndRebuiltWhenItChanges)
{
    PCMConverter converter(16000);
    const AudioFormat stereo{48000, 2, SampleType::float32};
    const AudioFormat mono{44100, 1, SampleType::int16};
    auto tone = [](int, double t) { return sine(t); };

    // The second buffer has the same format and must go on with the converter of the first,
    // because a rebuild would throw away the resampler's history. Going back to stereo at the end
    // counts as a third build: converters of earlier formats aren't kept.
    ASSERT_TRUE(converter.convert(makeBuffer(stereo, 0, 4800, tone)));
    ASSERT_TRUE(converter.convert(makeBuffer(stereo, 4800, 4800, tone)));
    EXPECT_EQ(converter.converterBuilds(), 1);

    ASSERT_TRUE(converter.convert(makeBuffer(mono, 0, 4410, tone)));
    EXPECT_EQ(converter.converterBuilds(), 2);
    EXPECT_EQ(converter.inputFormat(), mono);

    ASSERT_TRUE(converter.convert(makeBuffer(stereo, 0, 4800, tone)));
    EXPECT_EQ(converter.converterBuilds(), 3);
}

TEST(PCMConverterTest, EmptyInputGivesNothing)
{
    const AudioFormat format{48000, 2, SampleType::float32};
    PCMConverter converter(16000);

    // Raw bytes with no whole frame never reach the converter.
    EXPECT_FALSE(converter.convert(format, nullptr, 0));
    // A stereo float frame takes 2 * 4 = 8 bytes, so three bytes hold no whole frame.
    EXPECT_FALSE(converter.convert(format, "\x01\x02\x03", 3));
    EXPECT_EQ(converter.converterBuilds(), 0);
    EXPECT_FALSE(converter.inputFormat());

    // An empty buffer still announces its format.
    EXPECT_FALSE(converter.convert(AudioBuffer{format, {}}));
    EXPECT_EQ(converter.converterBuilds(), 1);
    EXPECT_EQ(converter.inputFormat(), format);
}

TEST(PCMConverterTest, FormatsThatCannotBeConvertedGiveNothing)
{
    const std::vector<AudioFormat> formats{
        {0, 1, SampleType::int16},
        {-16000, 1, SampleType::int16},
        {16000, 0, SampleType::int16},
        {48000, 64, SampleType::float32},
    };
    // The data isn't empty: even with 64 channels of four bytes it holds 4096 / 256 = 16 frames.
    // The refusal can therefore only come from the format.
    for (const auto& format : formats) {
        SCOPED_TRACE(format.sampleRate);
        PCMConverter converter(16000);
        EXPECT_FALSE(converter.convert(AudioBuffer{format, QByteArray(4096, '\0')}));
    }
}

TEST(PCMConverterTest, RawBytesIgnoreATrailingPartialFrame)
{
    PCMConverter converter(16000);
    const AudioFormat format{16000, 2, SampleType::int16};
    // Five samples of two bytes make two whole stereo frames and a half one: (100 + 300) / 2 =
    // 200, (-200 - 400) / 2 = -300, and the 7 is dropped.
    const std::vector<int16_t> interleaved{100, 300, -200, -400, 7};
    const QByteArray bytes = bytesOf(interleaved);
    const auto out = converter.convert(format, bytes.constData(), bytes.size());
    ASSERT_TRUE(out);
    EXPECT_EQ(samplesOf(*out), (std::vector<int16_t>{200, -300}));
}

TEST(PCMConverterTest, LoudInputIsClippedNotWrapped)
{
    PCMConverter converter(16000);
    const AudioFormat format{16000, 1, SampleType::float32};
    QByteArray bytes;
    // Values beyond full scale must stop at 32767 and -32768, since wrapping would turn the
    // loudest peaks into the opposite sign. The undefined value has to become silence.
    for (float value : {1.5f, -1.5f, 1.0f, -1.0f, std::nanf("")})
        appendSample(bytes, value, SampleType::float32);
    const auto out = converter.convert(AudioBuffer{format, bytes});
    ASSERT_TRUE(out);
    EXPECT_EQ(samplesOf(*out), (std::vector<int16_t>{32767, -32768, 32767, -32768, 0}));
}

TEST(PCMConverterTest, Level)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        float expected;
        float tolerance;
    };
    auto repeated = [](std::vector<int16_t> pattern, int times) {
        std::vector<int16_t> all;
        for (int i = 0; i < times; ++i)
            all.insert(all.end(), pattern.begin(), pattern.end());
        return bytesOf(all);
    };
    // With no tolerance for 32767, full scale is 32767 and not 32768. By that measure -32768 would
    // come out slightly above 1, so it has to be capped. 16384 / 32767 is just over 0.5, which is
    // why that case has a tolerance.
    const std::vector<Case> cases{
        {"no bytes", {}, 0.0f, 0.0f},
        {"one byte", QByteArray(1, '\x7f'), 0.0f, 0.0f},
        {"silence", QByteArray(3200, '\0'), 0.0f, 0.0f},
        {"full scale", repeated({32767}, 100), 1.0f, 0.0f},
        {"most negative is capped", repeated({-32768}, 100), 1.0f, 0.0f},
        {"half scale alternating", repeated({16384, -16384}, 100), 0.5f, 0.001f},
        {"trailing odd byte ignored", repeated({32767}, 10) + QByteArray(1, '\0'), 1.0f, 0.0f},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_NEAR(PCMConverter::level(item.bytes), item.expected, item.tolerance);
        EXPECT_LE(PCMConverter::level(item.bytes), 1.0f);
    }
}

} // namespace
