#pragma once

#include "Core/Utilities/CancellationToken.h"
#include "Intelligence/Models/LLMResponse.h"
#include "Intelligence/Models/StructuredPrompt.h"

#include <QCoroTask>
#include <QString>

// A language-model client. Clients are cheap, made per request or run from the key
// and model, and keep no state between calls.
class LLMProvider {
public:
    virtual ~LLMProvider() = default;

    virtual QString providerName() const = 0; // recorded with each AI history entry
    virtual QString model() const = 0;        // the model the client was made with

    // Sends one prompt and returns the answer. Throws AIError; OperationCancelled
    // when `token` is cancelled; JSONSyntaxError when the prompt's schema text is
    // not JSON at all. Transient failures have been retried once already, and a
    // success has been counted by the usage meter under the prompt's name.
    virtual QCoro::Task<LLMResponse> generate(StructuredPrompt prompt, CancellationToken token) = 0;
};
