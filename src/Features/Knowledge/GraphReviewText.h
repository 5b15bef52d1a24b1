#pragma once

#include "Knowledge/KnowledgeGraph/GraphRepository.h"

#include <QString>

#include <vector>

// What the graph review sheet shows: its filters with their explanations, and
// the two lines and the buttons of a relationship's row.
namespace GraphReviewText {

struct Filter {
    QString label;       // "To review"
    QString status;      // the approval it shows, "proposed"
    QString explanation; // the line under the header
};

// The picker's choices, in order: "To review", "Approved", "Automatic", "Rejected".
const std::vector<Filter>& filters();

// The explanation of a filter value; any value but the first three reads as "Rejected".
QString explanation(const QString& status);

// "Checkout → uses technology → PostgreSQL".
QString relation(const GraphRepository::Edge& edge);
// "Module → Technology · AI · 87% · design.md" (the document only when there is one).
QString detail(const GraphRepository::Edge& edge);
// "AI" for the method "ai", "rule" for any other.
QString methodLabel(const QString& method);

// The row's buttons: approve unless approved, reject unless rejected.
bool offersApprove(const GraphRepository::Edge& edge);
bool offersReject(const GraphRepository::Edge& edge);

inline const QString approveHelp = QStringLiteral("Approve: confirmed project knowledge");
inline const QString rejectHelp = QStringLiteral("Reject: never use this relationship");

} // namespace GraphReviewText
