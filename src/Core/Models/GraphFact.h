#pragma once

#include <QString>

#include <optional>

// One knowledge-graph statement for prompts and display. Lives only in memory.
struct GraphFact {
    QString source;
    QString relationship; // upper-case snake case, such as "USES_TECHNOLOGY"
    QString target;
    QString approval;     // "approved" for a confirmed fact; anything else is unconfirmed
    std::optional<QString> documentName;

    // "API USES_TECHNOLOGY Postgres (approved · Spec)".
    QString text() const;

    bool operator==(const GraphFact&) const = default;
};

size_t qHash(const GraphFact& fact, size_t seed = 0) noexcept;
