#pragma once

#include "Core/Models/AudioChannel.h"
#include "Core/Utilities/DescribedError.h"

// A lane whose speech connection could not be made again after it was lost. The
// text says which captions stopped: the meeting's (system audio) or the user's own
// (microphone).
class ReconnectionError : public DescribedError {
public:
    static ReconnectionError gaveUp(AudioChannel channel, int attempts);

    AudioChannel channel() const { return m_channel; }
    int attempts() const { return m_attempts; }

private:
    ReconnectionError(AudioChannel channel, int attempts, QString description);
    AudioChannel m_channel;
    int m_attempts;
};
