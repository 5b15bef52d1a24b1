#pragma once

// The sizes the assistant's prompts are written within; the preferences fill
// them, a PromptBuilder writes by them.
struct PromptBudgets {
    int transcriptBudgetChars = 0; // recent transcript a prompt may hold
    int projectBudgetChars = 0;    // the project's description and instructions
    int maxOutputTokens = 0;       // output-token limit of each assistant prompt
    int knowledgeBudgetChars = 0;  // retrieved knowledge
    int perSourceChars = 0;        // taken from one knowledge source

    bool operator==(const PromptBudgets&) const = default;
};
