#pragma once

#include "Core/Utilities/RawEnum.h"

// The spoken language of a meeting and a project's default.
enum class MeetingLanguage { english, bangla };

template <>
struct RawEnumTraits<MeetingLanguage> {
    static constexpr std::array cases{
        std::pair{MeetingLanguage::english, "en"},
        std::pair{MeetingLanguage::bangla, "bn"},
    };
};
