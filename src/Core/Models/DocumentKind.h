#pragma once

#include "Core/Utilities/RawEnum.h"

// The kind of a knowledge document, stored in documents.kind.
enum class DocumentKind {
    markdown,
    text,
    pdf,
    richText, // Word, OpenDocument or RTF
    code,
    table,
    data,
    meeting, // a finished meeting's transcript
    record,  // an approved decision, requirement or action item
};

template <>
struct RawEnumTraits<DocumentKind> {
    static constexpr std::array cases{
        std::pair{DocumentKind::markdown, "markdown"},
        std::pair{DocumentKind::text, "text"},
        std::pair{DocumentKind::pdf, "pdf"},
        std::pair{DocumentKind::richText, "richText"},
        std::pair{DocumentKind::code, "code"},
        std::pair{DocumentKind::table, "table"},
        std::pair{DocumentKind::data, "data"},
        std::pair{DocumentKind::meeting, "meeting"},
        std::pair{DocumentKind::record, "record"},
    };
};
