/*
 * Appends AI history rows and sums them up, each through one fixed SQL text run as a coroutine on
 * the shared database. Both operations copy the database pointer into a local before suspending,
 * so neither needs the repository object afterwards.
 */
#include "Persistence/Repositories/AIInteractionRepository.h"

namespace {

// The bindings in insert match these thirteen columns by position alone; a new column needs a
// name, a mark and a binding in the same place.
const QString insertSQL = QStringLiteral(
    "INSERT INTO ai_interactions (id, project_id, meeting_id, interaction_type, input_text, output_json,\n"
    "    output_language, provider, model, input_tokens, output_tokens, latency_ms, created_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
// SUM gives NULL over no rows or only NULL counts, which COALESCE turns into 0.
const QString totalsSQL = QStringLiteral(
    "SELECT COUNT(*) AS n, COALESCE(SUM(input_tokens), 0) AS inp, COALESCE(SUM(output_tokens), 0) AS outp\n"
    "FROM ai_interactions");

} // namespace

QCoro::Task<> AIInteractionRepository::insert(AIInteractionRecord record) const
{
    // An unstorable date throws DatabaseError before anything is queued.
    SQLValues bindings{
        record.id,
        record.projectID,
        record.meetingID,
        toRaw(record.type),
        record.inputText,
        record.outputJSON,
        record.outputLanguage,
        record.provider,
        record.model,
        record.usage.inputTokens,
        record.usage.outputTokens,
        record.latencyMs,
        storedDate(record.createdAt),
    };
    const auto database = db;
    co_await database->execute(insertSQL, std::move(bindings));
}

QCoro::Task<AIInteractionRepository::Totals> AIInteractionRepository::totals() const
{
    const auto database = db;
    const auto rows = co_await database->query(totalsSQL, {});
    Totals totals;
    if (!rows.empty()) {
        const SQLRow& row = rows.front();
        totals.count = row.integer(QStringLiteral("n")).value_or(0);
        totals.inputTokens = row.integer(QStringLiteral("inp")).value_or(0);
        totals.outputTokens = row.integer(QStringLiteral("outp")).value_or(0);
    }
    co_return totals;
}
