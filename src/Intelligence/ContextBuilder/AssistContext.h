#pragma once

#include "Core/Models/MeetingLanguage.h"
#include "Core/Models/Project.h"
#include "Core/Models/RetrievedContext.h"
#include "Core/Models/TranscriptLine.h"

#include <optional>
#include <vector>

// The moment the assistant is asked about: what the prompt builder writes the
// context block from.
struct AssistContext {
    std::optional<Project> project; // the running meeting's project, else the selected one
    MeetingLanguage language = MeetingLanguage::english;
    std::vector<TranscriptLine> transcript; // every caption line, oldest first, the user's own included
    TranscriptLine selected;                // the statement to explain or answer
    std::optional<RetrievedContext> knowledge; // absent when retrieval gave nothing or has not run

    bool operator==(const AssistContext&) const = default;
};
