#pragma once

// Sizes the assistant's prompts; the preferences build a fresh one for every request.
struct PromptBuilder {
    int transcriptBudgetChars = 0; // recent transcript a prompt may hold
    int projectBudgetChars = 0;    // the project's description and instructions
    int maxOutputTokens = 0;       // output-token limit of each assistant prompt
    int knowledgeBudgetChars = 0;  // retrieved knowledge
    int perSourceChars = 0;        // taken from one knowledge source

    bool operator==(const PromptBuilder&) const = default;
};
