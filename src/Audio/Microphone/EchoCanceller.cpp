/*
 * Runs microphone audio through WebRTC's echo canceller in frames of 160 samples. addFarEnd shows
 * the processor what is being played, and process cleans the microphone signal against it; each
 * collects its input in a pending vector, uses up the whole frames and keeps the rest. Both work
 * on the same m_processing, so far-end audio has to be fed as it is played, alongside the
 * microphone.
 */
#include "Audio/Microphone/EchoCanceller.h"

#include "Core/Utilities/DescribedError.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace {

constexpr std::size_t frameSamples = EchoCanceller::sampleRate / 100;
// Speaker to microphone on a desktop: playback and capture buffering. The
// delay-agnostic mode corrects it; this is only the starting point.
constexpr int assumedDelayMs = 60;

} // namespace

EchoCanceller::EchoCanceller()
{
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    m_processing.reset(webrtc::AudioProcessing::Create(config));
    if (!m_processing)
        throw DescribedError(QStringLiteral("the echo canceller could not be created"));
    // In order: microphone in, cleaned signal out, far end in, far end out.
    const webrtc::ProcessingConfig streams{{webrtc::StreamConfig(sampleRate, 1), webrtc::StreamConfig(sampleRate, 1),
                                            webrtc::StreamConfig(sampleRate, 1), webrtc::StreamConfig(sampleRate, 1)}};
    if (m_processing->Initialize(streams) != webrtc::AudioProcessing::kNoError
        || m_processing->echo_cancellation()->Enable(true) != webrtc::AudioProcessing::kNoError
        || m_processing->high_pass_filter()->Enable(true) != webrtc::AudioProcessing::kNoError)
        throw DescribedError(QStringLiteral("the echo canceller could not be set up"));
    m_processing->echo_cancellation()->enable_drift_compensation(false);
    m_processing->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression);
}

// Defined here because unique_ptr needs the complete AudioProcessing type to delete it, and the
// header only forward-declares it.
EchoCanceller::~EchoCanceller() = default;

void EchoCanceller::addFarEnd(const float* samples, std::size_t count)
{
    m_farPending.insert(m_farPending.end(), samples, samples + count);
    const webrtc::StreamConfig config(sampleRate, 1);
    std::size_t used = 0;
    float frame[frameSamples];
    for (; m_farPending.size() - used >= frameSamples; used += frameSamples) {
        const float* source = m_farPending.data() + used;
        // The call also writes the far end back out; that copy goes into a scratch frame and is
        // not used.
        float* destination = frame;
        m_processing->ProcessReverseStream(&source, config, config, &destination);
    }
    // Keeps the partial frame: of 400 samples, 320 are used and 80 wait.
    m_farPending.erase(m_farPending.begin(), m_farPending.begin() + std::ptrdiff_t(used));
}

void EchoCanceller::process(const float* samples, std::size_t count, std::vector<float>& out)
{
    m_nearPending.insert(m_nearPending.end(), samples, samples + count);
    const webrtc::StreamConfig config(sampleRate, 1);
    std::size_t used = 0;
    for (; m_nearPending.size() - used >= frameSamples; used += frameSamples) {
        const std::size_t at = out.size();
        out.resize(at + frameSamples);
        const float* source = m_nearPending.data() + used;
        // Taken after the resize, which may move the vector's storage.
        float* destination = out.data() + at;
        // WebRTC wants the delay set anew before each ProcessStream call while echo cancellation
        // is on.
        m_processing->set_stream_delay_ms(assumedDelayMs);
        if (m_processing->ProcessStream(&source, config, config, &destination) != webrtc::AudioProcessing::kNoError)
            std::copy(source, source + frameSamples, destination); // better unprocessed than lost
    }
    m_nearPending.erase(m_nearPending.begin(), m_nearPending.begin() + std::ptrdiff_t(used));
}
