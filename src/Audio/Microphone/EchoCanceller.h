#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace webrtc {
class AudioProcessing;
}

// Removes from the microphone signal what the speakers played (the far end), with
// WebRTC's audio processing. Both signals are 16 kHz mono float; it works in 10 ms
// frames, so up to 9.9 ms of each signal waits for the next call. Not thread-safe:
// both signals are fed from the same audio thread.
class EchoCanceller {
public:
    static constexpr int sampleRate = 16000;

    // Throws a DescribedError when the processing cannot be set up.
    EchoCanceller();
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // What the speakers play.
    void addFarEnd(const float* samples, std::size_t count);
    // Microphone samples in; the cleaned samples of every whole frame appended to `out`.
    void process(const float* samples, std::size_t count, std::vector<float>& out);

private:
    std::unique_ptr<webrtc::AudioProcessing> m_processing;
    std::vector<float> m_farPending;
    std::vector<float> m_nearPending;
};
