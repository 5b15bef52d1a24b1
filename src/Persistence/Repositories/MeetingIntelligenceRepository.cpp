/*
 * Keeps a meeting's summary as JSON in its meetings row and the records drawn from the meeting as
 * rows of meeting_records. New records come in through replacePendingRecords, and setApproval then
 * moves them out of the pending state. That state decides what happens later: pending rows are
 * counted per meeting and deleted by the next replacement, while reviewed rows stay and block new
 * records with the same key. Approved decisions feed currentDecisions until their status becomes
 * "superseded". Whole records are read back through decodeRecord, and the tables hold all state
 * shared between calls.
 */
#include "Persistence/Repositories/MeetingIntelligenceRepository.h"

#include "Core/Models/DateCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

// The 21 columns, the 21 placeholders and the values of insertBindings correspond by position
// alone. A new column has to be added at the same place in all three, or later values land in the
// wrong columns.
const QString insertSQL = QStringLiteral(
    "INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, description, status, confidence,\n"
    "    approval_status, priority, requirement_type, related_feature, assignee, due_text, quote, source_segment_id,\n"
    "    source_time_ms, source_title, supersedes_id, created_at, updated_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
// Shared by the meeting's record list and by replacePendingRecords, which has no use for the order
// but needs every column decodeRecord reads.
const QString recordsOfMeetingSQL =
    QStringLiteral("SELECT * FROM meeting_records WHERE meeting_id = ? ORDER BY kind, created_at");
// Approved and rejected rows do not match, so a review decision outlives any number of new
// summaries.
const QString deletePendingSQL =
    QStringLiteral("DELETE FROM meeting_records WHERE meeting_id = ? AND approval_status = 'pending'");

// Values in the column order of insertSQL. Enums go in as their raw text, the form decodeRecord
// parses with fromRaw.
SQLValues insertBindings(const MeetingRecord& record)
{
    return {
        record.id,
        record.projectID,
        record.meetingID,
        toRaw(record.kind),
        record.title,
        record.description,
        record.status,
        record.confidence,
        toRaw(record.approval),
        record.priority,
        record.requirementType,
        record.relatedFeature,
        record.assignee,
        record.dueText,
        record.quote,
        record.sourceSegmentID,
        record.sourceTimeMs,
        record.sourceTitle,
        record.supersedesID,
        storedDate(record.createdAt),
        storedDate(record.updatedAt),
    };
}

// Kind and title, lower-cased by Unicode rules (SQLite's lower() folds ASCII only).
QString reviewKey(const MeetingRecord& record) { return toRaw(record.kind) + u'|' + record.title.toLower(); }

// The current time in UTC as stored text, used for summary_generated_at and updated_at.
QString now() { return DateCoding::string(QDateTime::currentDateTimeUtc()); }

} // namespace

// The required columns are checked before anything is built, so a row without a usable identity or
// kind gives no record at all. The other columns fall back to a default or stay empty.
std::optional<MeetingRecord> MeetingIntelligenceRepository::decodeRecord(const SQLRow& row)
{
    const auto id = row.text(QStringLiteral("id"));
    const auto projectID = row.text(QStringLiteral("project_id"));
    const auto kindText = row.text(QStringLiteral("kind"));
    const auto title = row.text(QStringLiteral("title"));
    const auto status = row.text(QStringLiteral("status"));
    const auto kind = kindText ? fromRaw<RecordKind>(*kindText) : std::nullopt;
    if (!id || !projectID || !kind || !title || !status)
        return std::nullopt;

    // Read once, so a row lacking both dates gets the same instant for both. The substitute is not
    // written back, so such a row shows a new time at each read.
    const QDateTime current = QDateTime::currentDateTimeUtc();
    MeetingRecord record;
    record.id = *id;
    record.projectID = *projectID;
    record.meetingID = row.text(QStringLiteral("meeting_id"));
    record.kind = *kind;
    record.title = *title;
    record.description = row.text(QStringLiteral("description")).value_or(QString());
    record.status = *status;
    record.confidence = row.real(QStringLiteral("confidence")).value_or(0);
    const auto approval = row.text(QStringLiteral("approval_status"));
    // A missing or unknown approval text counts as pending, so a damaged value never passes for a
    // user's approval.
    record.approval = (approval ? fromRaw<RecordApproval>(*approval) : std::nullopt).value_or(RecordApproval::pending);
    record.priority = row.text(QStringLiteral("priority"));
    record.requirementType = row.text(QStringLiteral("requirement_type"));
    record.relatedFeature = row.text(QStringLiteral("related_feature"));
    record.assignee = row.text(QStringLiteral("assignee"));
    record.dueText = row.text(QStringLiteral("due_text"));
    record.quote = row.text(QStringLiteral("quote"));
    record.sourceSegmentID = row.text(QStringLiteral("source_segment_id"));
    record.sourceTimeMs = row.integer(QStringLiteral("source_time_ms"));
    record.sourceTitle = row.text(QStringLiteral("source_title"));
    record.supersedesID = row.text(QStringLiteral("supersedes_id"));
    record.createdAt = row.date(QStringLiteral("created_at")).value_or(current);
    record.updatedAt = row.date(QStringLiteral("updated_at")).value_or(current);
    return record;
}

// Each coroutine copies `db` before its first suspension, so it does not depend on
// the repository value outliving the call. Bindings are built in locals: GCC 12
// mishandles a braced list inside a co_await expression.

QCoro::Task<std::optional<MeetingIntelligenceRepository::StoredSummary>>
MeetingIntelligenceRepository::summary(QString meetingID) const
{
    const auto database = db;
    SQLValues bindings{meetingID};
    const auto rows = co_await database->query(
        QStringLiteral("SELECT summary, summary_model, summary_generated_at FROM meetings WHERE id = ?"),
        std::move(bindings));
    if (rows.empty())
        co_return std::nullopt;
    const SQLRow& row = rows.front();
    const auto text = row.text(QStringLiteral("summary"));
    if (!text)
        co_return std::nullopt;
    // Text that does not parse as a summary ends like a missing one: the caller gets nothing, not
    // an exception.
    auto summary = MeetingSummary::fromJSON(text->toUtf8());
    if (!summary)
        co_return std::nullopt;
    co_return StoredSummary{std::move(*summary), row.text(QStringLiteral("summary_model")),
                            row.date(QStringLiteral("summary_generated_at"))};
}

QCoro::Task<> MeetingIntelligenceRepository::saveSummary(QString meetingID, MeetingSummary summary, QString model) const
{
    const auto database = db;
    // Qt's UTF-8 writer replaces what cannot be encoded, so the JSON text is
    // always valid UTF-8.
    const QString json = QString::fromUtf8(summary.toJSON());
    // Stays empty when there is no Bangla text, so the update writes NULL and clears an overview
    // left by an earlier summary.
    std::optional<QString> bangla;
    if (!summary.overviewBangla.isEmpty())
        bangla = summary.overviewBangla;
    SQLValues bindings{json, bangla, model, now(), meetingID};
    // The update creates no row: for an unknown meeting id it matches nothing and the summary is
    // not stored.
    co_await database->execute(QStringLiteral("UPDATE meetings SET summary = ?, summary_original = ?, summary_model = ?, "
                                              "summary_generated_at = ? WHERE id = ?"),
                               std::move(bindings));
}

QCoro::Task<std::vector<MeetingRecord>> MeetingIntelligenceRepository::records(QString meetingID) const
{
    const auto database = db;
    SQLValues bindings{meetingID};
    // A meeting may hold hundreds of records: decoded on the database thread.
    co_return co_await database->queryDecoded(recordsOfMeetingSQL, std::move(bindings), decodeRecord);
}

QCoro::Task<std::vector<MeetingRecord>> MeetingIntelligenceRepository::records(QString projectID,
                                                                              std::optional<RecordApproval> approval) const
{
    const auto database = db;
    QString sql = QStringLiteral("SELECT * FROM meeting_records WHERE project_id = ?");
    SQLValues bindings{projectID};
    // The condition and its value are added together, which keeps the second placeholder paired
    // with the second binding. Without an approval the query has one of each.
    if (approval) {
        sql += QStringLiteral(" AND approval_status = ?");
        bindings.push_back(toRaw(*approval));
    }
    sql += QStringLiteral(" ORDER BY created_at DESC");
    // The project's whole list, read each time its page opens: decoded on the
    // database thread.
    co_return co_await database->queryDecoded(std::move(sql), std::move(bindings), decodeRecord);
}

QCoro::Task<std::optional<MeetingRecord>> MeetingIntelligenceRepository::record(QString id) const
{
    const auto database = db;
    SQLValues bindings{id};
    const auto rows = co_await database->query(QStringLiteral("SELECT * FROM meeting_records WHERE id = ?"),
                                               std::move(bindings));
    if (rows.empty())
        co_return std::nullopt;
    // A row that cannot be decoded gives the same empty result as an id that does not exist.
    co_return decodeRecord(rows.front());
}

QCoro::Task<std::vector<MeetingRecord>> MeetingIntelligenceRepository::records(QStringList ids) const
{
    const auto database = db;
    // The ids go in as one bound JSON array.
    SQLValues bindings{QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact))};
    // One placeholder serves any number of ids, so a long list cannot exceed SQLite's limit on
    // bound parameters. An empty list becomes [] and matches no row, and an id given twice returns
    // its record once.
    co_return co_await database->queryDecoded(
        QStringLiteral("SELECT * FROM meeting_records WHERE id IN (SELECT value FROM json_each(?))"), std::move(bindings),
        decodeRecord);
}

QCoro::Task<QHash<QString, qint64>> MeetingIntelligenceRepository::pendingCounts(QString projectID) const
{
    const auto database = db;
    SQLValues bindings{projectID};
    // Records without a meeting would otherwise form a group of their own under NULL. With three
    // pending records in one meeting and two in none, the result is a single entry of 3.
    const auto rows = co_await database->query(
        QStringLiteral("SELECT meeting_id, COUNT(*) AS n FROM meeting_records\n"
                       "WHERE project_id = ? AND approval_status = 'pending' AND meeting_id IS NOT NULL GROUP BY "
                       "meeting_id"),
        std::move(bindings));
    QHash<QString, qint64> counts;
    for (const SQLRow& row : rows) {
        if (const auto meetingID = row.text(QStringLiteral("meeting_id")))
            counts.insert(*meetingID, row.integer(QStringLiteral("n")).value_or(0));
    }
    co_return counts;
}

QCoro::Task<std::vector<CurrentDecision>> MeetingIntelligenceRepository::currentDecisions(QString projectID,
                                                                                        int limit) const
{
    const auto database = db;
    SQLValues bindings{projectID, qint64(limit)};
    // A limit of 0 gives no decisions, while SQLite reads a negative one as no limit. A NULL
    // status also drops the row, since comparing NULL with != is not true.
    const auto rows = co_await database->query(
        QStringLiteral("SELECT id, title FROM meeting_records\n"
                       "WHERE project_id = ? AND kind = 'decision' AND approval_status = 'approved' AND status != "
                       "'superseded'\nORDER BY created_at DESC LIMIT ?"),
        std::move(bindings));
    co_return decodeRows(rows, [](const SQLRow& row) -> std::optional<CurrentDecision> {
        const auto id = row.text(QStringLiteral("id"));
        const auto title = row.text(QStringLiteral("title"));
        if (!id || !title)
            return std::nullopt;
        return CurrentDecision{*id, *title};
    });
}

QCoro::Task<> MeetingIntelligenceRepository::replacePendingRecords(QString meetingID,
                                                                  std::vector<MeetingRecord> records) const
{
    const auto database = db;
    // The closure owns the id and the records, so the transaction does not rely on the coroutine's
    // parameters.
    auto replace = [meetingID = std::move(meetingID), records = std::move(records)](Database::Transaction& t) {
        QSet<QString> reviewed;
        for (const MeetingRecord& stored : decodeRows(t.query(recordsOfMeetingSQL, {meetingID}), decodeRecord)) {
            // Approved and rejected records both block: a rejected suggestion must not return with
            // the next summary.
            if (stored.approval != RecordApproval::pending)
                reviewed.insert(reviewKey(stored));
        }
        t.execute(deletePendingSQL, {meetingID});
        for (const MeetingRecord& record : records) {
            // With an approved decision "Use SQLite" stored, a new decision "use sqlite" is
            // skipped, but a requirement of that title goes in. New records are not compared with
            // one another, and each is stored under the meetingID it carries, not under the
            // argument.
            if (!reviewed.contains(reviewKey(record)))
                t.execute(insertSQL, insertBindings(record));
        }
    };
    co_await database->transaction(std::move(replace));
}

QCoro::Task<> MeetingIntelligenceRepository::setStatus(QString id, QString status) const
{
    const auto database = db;
    SQLValues bindings{status, now(), id};
    // The status is stored as given. Setting "superseded" takes an approved decision out of
    // currentDecisions without touching its approval.
    co_await database->execute(QStringLiteral("UPDATE meeting_records SET status = ?, updated_at = ? WHERE id = ?"),
                               std::move(bindings));
}

QCoro::Task<> MeetingIntelligenceRepository::update(QString id, QString title, QString description) const
{
    const auto database = db;
    SQLValues bindings{title, description, now(), id};
    // The title is part of reviewKey, so once a reviewed record is renamed, later summaries are
    // matched against its new title.
    co_await database->execute(
        QStringLiteral("UPDATE meeting_records SET title = ?, description = ?, updated_at = ? WHERE id = ?"),
        std::move(bindings));
}

QCoro::Task<> MeetingIntelligenceRepository::setApproval(QString id, RecordApproval approval) const
{
    const auto database = db;
    SQLValues bindings{toRaw(approval), now(), id};
    // Leaving pending protects the row from the next replacement; setting it back to pending makes
    // it replaceable again.
    co_await database->execute(
        QStringLiteral("UPDATE meeting_records SET approval_status = ?, updated_at = ? WHERE id = ?"),
        std::move(bindings));
}
