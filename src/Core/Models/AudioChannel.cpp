/*
 * Builds speaker labels; the microphone channel ignores the speaker number.
 */
#include "Core/Models/AudioChannel.h"

QString speakerLabel(AudioChannel channel, std::optional<int> speaker)
{
    if (channel == AudioChannel::me)
        return QStringLiteral("You");
    if (!speaker)
        return QStringLiteral("Speaker");
    // Widened before adding, so the largest int cannot overflow.
    return QStringLiteral("Speaker ") + QString::number(qint64(*speaker) + 1);
}
