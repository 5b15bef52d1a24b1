#pragma once

#include "Core/Utilities/DescribedError.h"

#include <QString>

// The error of every language-model and embeddings call; its description is the
// only text of it the user sees. Equal when the kind and the payload are equal.
class AIError : public DescribedError {
public:
    enum class Kind {
        http,            // status and the vendor's (redacted) message
        refusal,         // the model's refusal text
        invalidResponse, // a short lower-case reason
        network,         // the transport failure's description
        missingAPIKey,
        invalidAPIKey,
        rateLimited,
        quotaExceeded,
        truncated,
    };

    static AIError http(int status, const QString& message);
    static AIError refusal(const QString& text);
    static AIError invalidResponse(const QString& reason);
    static AIError network(const QString& description);
    static AIError missingAPIKey();
    static AIError invalidAPIKey();
    static AIError rateLimited();
    static AIError quotaExceeded();
    static AIError truncated();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }           // http only, else 0
    const QString& detail() const { return m_detail; } // the text payload; empty for cases without one

    bool operator==(const AIError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_detail == other.m_detail;
    }

private:
    AIError(Kind kind, int status, QString detail, QString description);

    Kind m_kind;
    int m_status = 0;
    QString m_detail;
};
