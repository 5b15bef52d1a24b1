#pragma once

#include "Core/Utilities/DescribedError.h"

// Why a file's text could not be extracted; the description is what the
// document list shows.
class ExtractionError : public DescribedError {
public:
    enum class Kind { unreadable, binary, empty, passwordProtected };

    // "Could not read the file: " followed by `reason`.
    static ExtractionError unreadable(const QString& reason);
    static ExtractionError binary();
    static ExtractionError empty();
    static ExtractionError passwordProtected();

    Kind kind() const { return m_kind; }
    // The reason an unreadable file carries; empty for the other kinds.
    const QString& reason() const { return m_reason; }

    // Same kind and, for `unreadable`, the same reason.
    bool operator==(const ExtractionError& other) const
    {
        return m_kind == other.m_kind && m_reason == other.m_reason;
    }

private:
    ExtractionError(Kind kind, QString reason, QString description);
    Kind m_kind;
    QString m_reason;
};
