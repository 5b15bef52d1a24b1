/*
 * Builds the error for a lane that gave up reconnecting, choosing its text by channel.
 */
#include "Features/Transcription/ReconnectionError.h"

// Must stay non-explicit, since gaveUp's braced returns convert through it.
ReconnectionError::ReconnectionError(AudioChannel channel, int attempts, QString description)
    : DescribedError(std::move(description))
    , m_channel(channel)
    , m_attempts(attempts)
{
}

ReconnectionError ReconnectionError::gaveUp(AudioChannel channel, int attempts)
{
    if (channel == AudioChannel::me)
        return {channel, attempts,
                QStringLiteral("Microphone captions stopped: could not reconnect to Deepgram after %1 attempts.")
                    .arg(attempts)};
    // Every channel except me ends here; 8 attempts gives "after 8 attempts."
    return {channel, attempts,
            QStringLiteral("Lost the connection to Deepgram and could not reconnect after %1 attempts.").arg(attempts)};
}
