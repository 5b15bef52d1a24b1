/*
 * Stores counts of API use in api_usage and sums them for a report. record adds one entry, and
 * keep maintains a single running row through a Tally; both queue their write and return, while
 * summary and reset are awaited. Each of them first takes its own reference through database() and
 * has nothing to do without one, so attach must come before any use that is to be counted.
 */
#include "Persistence/Repositories/UsageMeter.h"

#include "Core/Models/DateCoding.h"

#include <QHash>

// Initialisation of a function-local static is thread-safe, so threads making the first call
// together still get one instance.
UsageMeter& UsageMeter::shared()
{
    // Deliberately never destroyed: audio and network threads may still record
    // while the process exits.
    static UsageMeter* const instance = new UsageMeter();
    return *instance;
}

void UsageMeter::attach(std::shared_ptr<Database> database)
{
    std::lock_guard lock(m_lock);
    m_database = std::move(database);
}

// The returned copy keeps the database alive for the caller even when attach replaces it
// meanwhile; work already begun finishes on the former one.
std::shared_ptr<Database> UsageMeter::database() const
{
    std::lock_guard lock(m_lock);
    return m_database;
}

// The time is taken on the calling thread, so created_at marks the call and not the later moment
// when the queued insert runs.
void UsageMeter::record(Entry entry)
{
    const auto db = database();
    if (!db)
        return;
    // The future is dropped on purpose: a failed insert loses this entry only.
    db->executeDetached(QStringLiteral("INSERT INTO api_usage (service, purpose, model, requests, input_tokens, "
                                       "output_tokens, audio_seconds, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                        {entry.service, entry.purpose, entry.model, entry.requests, entry.inputTokens,
                         entry.outputTokens, entry.audioSeconds, DateCoding::string(QDateTime::currentDateTimeUtc())});
}

// The entry's totals overwrite the row and are not added to it: calls with 10, 20 and 30 audio
// seconds leave one row with 30, not 60.
void UsageMeter::keep(const Tally& tally, Entry entry)
{
    const auto db = database();
    if (!db)
        return;
    // Used only by the INSERT. An UPDATE leaves created_at alone, so summary's `since` goes by
    // when the row was inserted, not by its last change.
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    // The future is dropped on purpose: a failed write loses this update only.
    db->transactionDetached([row = tally.row, entry = std::move(entry), now](Database::Transaction& t) {
        // The lambda shares the id slot, so the slot outlives a Tally dropped before this runs. An
        // empty slot skips the UPDATE, and an UPDATE that changes no row falls through to the
        // INSERT.
        if (*row
            && t.execute(QStringLiteral("UPDATE api_usage SET requests = ?, input_tokens = ?, output_tokens = ?, "
                                        "audio_seconds = ? WHERE id = ?"),
                         {entry.requests, entry.inputTokens, entry.outputTokens, entry.audioSeconds, **row})
                   > 0)
            return;
        t.execute(QStringLiteral("INSERT INTO api_usage (service, purpose, model, requests, input_tokens, "
                                 "output_tokens, audio_seconds, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                  {entry.service, entry.purpose, entry.model, entry.requests, entry.inputTokens, entry.outputTokens,
                   entry.audioSeconds, now});
        // last_insert_rowid() reports the connection's latest insert, so it is read directly after
        // the INSERT and within the same transaction. If no id comes back, the slot is emptied and
        // the next keep inserts again.
        const auto inserted = t.query(QStringLiteral("SELECT last_insert_rowid() AS id"));
        *row = inserted.empty() ? std::nullopt : inserted.front().integer(QStringLiteral("id"));
    });
}

QCoro::Task<std::vector<UsageMeter::Row>> UsageMeter::summary(std::optional<QDateTime> since) const
{
    const auto db = database();
    if (!db)
        co_return std::vector<Row>{};
    QString sql = QStringLiteral("SELECT service, purpose, model, SUM(requests) AS r, SUM(input_tokens) AS i, "
                                 "SUM(output_tokens) AS o,\n       SUM(audio_seconds) AS a FROM api_usage");
    SQLValues bindings;
    // Dates are compared in their stored form, so storedDate must match what record and keep
    // write. A row created exactly at `since` is included.
    if (since) {
        sql += QStringLiteral(" WHERE created_at >= ?");
        bindings.emplace_back(storedDate(*since));
    }
    sql += QStringLiteral(" GROUP BY service, purpose, model ORDER BY service, purpose, model");

    const auto rows = co_await db->query(sql, std::move(bindings));
    co_return decodeRows(rows, [](const SQLRow& row) -> std::optional<Row> {
        const auto service = row.text(QStringLiteral("service"));
        const auto purpose = row.text(QStringLiteral("purpose"));
        const auto model = row.text(QStringLiteral("model"));
        if (!service || !purpose || !model)
            return std::nullopt;
        // The names r, i, o and a are the aliases given to the sums in the SELECT. Row is filled
        // by position, so its field order matters here.
        return Row{*service, *purpose, *model, row.integer(QStringLiteral("r")).value_or(0),
                   row.integer(QStringLiteral("i")).value_or(0), row.integer(QStringLiteral("o")).value_or(0),
                   row.real(QStringLiteral("a")).value_or(0)};
    });
}

// Ids held by tallies are not cleared; keep notices a missing row when its UPDATE changes nothing.
QCoro::Task<> UsageMeter::reset() const
{
    const auto db = database();
    if (!db)
        co_return;
    co_await db->execute(QStringLiteral("DELETE FROM api_usage"));
}

QString UsageMeter::purposeLabel(const QString& purpose)
{
    // Two codes share the label "Meeting summaries", yet summary groups by code, so they remain
    // separate rows in the report.
    static const QHash<QString, QString> labels{
        {QStringLiteral("explanation"), QStringLiteral("Explain")},
        {QStringLiteral("bangla_explanation"), QStringLiteral("Bangla explanation")},
        {QStringLiteral("reply"), QStringLiteral("Reply suggestions")},
        {QStringLiteral("meeting_summary"), QStringLiteral("Meeting summaries")},
        {QStringLiteral("meeting_summary_merge"), QStringLiteral("Meeting summaries")},
        {QStringLiteral("graph_extraction"), QStringLiteral("Knowledge graph")},
        {QStringLiteral("search_query"), QStringLiteral("Query translation")},
        {QStringLiteral("rerank"), QStringLiteral("Reranking")},
        {QStringLiteral("embedding"), QStringLiteral("Embeddings")},
        {QStringLiteral("transcription"), QStringLiteral("Live transcription")},
        {QStringLiteral("transcription_mic"), QStringLiteral("Live transcription (your microphone)")},
    };
    return labels.value(purpose, purpose);
}
