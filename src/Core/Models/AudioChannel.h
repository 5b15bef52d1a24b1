#pragma once

#include "Core/Utilities/RawEnum.h"

#include <QString>

#include <optional>

// Where a transcript line came from.
enum class AudioChannel {
    remote, // system audio: the other participants
    me,     // the user's microphone
};

template <>
struct RawEnumTraits<AudioChannel> {
    static constexpr std::array cases{
        std::pair{AudioChannel::remote, "remote"},
        std::pair{AudioChannel::me, "me"},
    };
};

// The label beside a transcript line, also used in transcripts sent to the
// language model: "You", "Speaker" or "Speaker N" (speaker 0 is "Speaker 1").
QString speakerLabel(AudioChannel channel, std::optional<int> speaker);
