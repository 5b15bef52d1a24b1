#pragma once

#include "Core/Utilities/RawEnum.h"

// The user's review of a meeting record (not what the meeting concluded: that is
// the record's status).
enum class RecordApproval {
    pending,  // waiting for review; replaced whenever the meeting is summarized again
    approved, // kept across re-summarization and published as project knowledge
    rejected, // kept across re-summarization, so the same item is not proposed again
};

template <>
struct RawEnumTraits<RecordApproval> {
    static constexpr std::array cases{
        std::pair{RecordApproval::pending, "pending"},
        std::pair{RecordApproval::approved, "approved"},
        std::pair{RecordApproval::rejected, "rejected"},
    };
};
