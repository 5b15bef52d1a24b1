#pragma once

#include "Core/Models/PromptBudgets.h"
#include "Intelligence/Models/StructuredPrompt.h"

#include <QString>

#include <optional>
#include <vector>

// Declared only: the preferences make builders and need none of these.
struct AssistContext;
struct ExplanationResponse;
struct Project;
struct RetrievedContext;
struct SuggestedReply;
enum class ReplyAdjustment;

// Writes the assistant's prompts within fixed character budgets (user-perceived
// characters), redacting every piece of user material on the way; the
// preferences build a fresh one for every request. Pure functions of their
// input and the budgets: no I/O, no failure.
struct PromptBuilder : PromptBudgets {
    // The user message of the explanation and reply prompts: meeting language,
    // project, recent transcript, knowledge and the selected statement, joined
    // by blank lines.
    QString contextBlock(const AssistContext& context) const;
    // The project's name, client, description and instructions, redacted and cut
    // to the project budget.
    QString projectBlock(const Project& project) const;
    // The transcript lines up to the selected one, newest kept first within the
    // budget (the selected line always), without their header.
    QString transcriptBlock(const AssistContext& context) const;
    // The numbered sources within the knowledge budget, then up to 12 graph facts.
    QString knowledgeBlock(const RetrievedContext& knowledge) const;

    // The "explanation" request for the context (its knowledge included).
    StructuredPrompt explanation(const AssistContext& context) const;
    // The "reply" request; with an adjustment and the replies shown before, asks
    // for a new set that differs as the adjustment says.
    StructuredPrompt reply(const AssistContext& context, std::optional<ReplyAdjustment> adjustment,
                           const std::vector<SuggestedReply>& previous) const;
    // The "bangla_explanation" request for a statement and its English explanation.
    StructuredPrompt banglaExplanation(const QString& statement, const ExplanationResponse& explanation) const;

    bool operator==(const PromptBuilder&) const = default;
};
