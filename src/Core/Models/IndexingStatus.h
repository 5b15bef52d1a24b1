#pragma once

#include "Core/Utilities/RawEnum.h"

// Where a knowledge document stands in indexing, stored in documents.indexing_status.
enum class IndexingStatus {
    pending,
    indexing,
    indexed,
    keywordOnly, // searchable by keywords, without embeddings
    failed,
    missing, // the source file is gone
};

template <>
struct RawEnumTraits<IndexingStatus> {
    static constexpr std::array cases{
        std::pair{IndexingStatus::pending, "pending"},
        std::pair{IndexingStatus::indexing, "indexing"},
        std::pair{IndexingStatus::indexed, "indexed"},
        std::pair{IndexingStatus::keywordOnly, "keyword_only"},
        std::pair{IndexingStatus::failed, "failed"},
        std::pair{IndexingStatus::missing, "missing"},
    };
};
