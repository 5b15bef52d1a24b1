#pragma once

#include "Core/Utilities/RawEnum.h"

#include <QString>

// What a reviewable meeting record is.
enum class RecordKind { decision, requirement, actionItem };

template <>
struct RawEnumTraits<RecordKind> {
    static constexpr std::array cases{
        std::pair{RecordKind::decision, "decision"},
        std::pair{RecordKind::requirement, "requirement"},
        std::pair{RecordKind::actionItem, "action_item"},
    };
};

// The word that heads a record's knowledge document and title: "Decision",
// "Requirement", "Action item".
QString displayWord(RecordKind kind);
