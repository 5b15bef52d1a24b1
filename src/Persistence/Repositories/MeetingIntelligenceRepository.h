#pragma once

#include "Core/Models/MeetingRecord.h"
#include "Core/Models/MeetingSummary.h"
#include "Persistence/Database/Database.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// Every statement of meeting summaries and reviewable records. A small value over
// the shared database; every operation throws the database's DatabaseError.
struct MeetingIntelligenceRepository {
    // A meeting's stored summary with the model that wrote it and when.
    struct StoredSummary {
        MeetingSummary summary;
        std::optional<QString> model;
        std::optional<QDateTime> generatedAt;

        bool operator==(const StoredSummary&) const = default;
    };

    std::shared_ptr<Database> db;

    // Nothing when the meeting is unknown, has no summary or the stored one
    // cannot be read.
    QCoro::Task<std::optional<StoredSummary>> summary(QString meetingID) const;
    // Stores the summary, its Bangla overview (NULL when empty), the model and now.
    QCoro::Task<> saveSummary(QString meetingID, MeetingSummary summary, QString model) const;

    // A meeting's records: by kind text (action items, decisions, requirements),
    // then oldest first.
    QCoro::Task<std::vector<MeetingRecord>> records(QString meetingID) const;
    // A project's records, newest first, optionally of one approval.
    QCoro::Task<std::vector<MeetingRecord>> records(QString projectID, std::optional<RecordApproval> approval) const;
    QCoro::Task<std::optional<MeetingRecord>> record(QString id) const;
    // The records of these ids that exist, in no set order.
    QCoro::Task<std::vector<MeetingRecord>> records(QStringList ids) const;
    // Pending records per meeting; meetings without any are left out.
    QCoro::Task<QHash<QString, qint64>> pendingCounts(QString projectID) const;
    // Approved decisions that nothing superseded, newest first.
    QCoro::Task<std::vector<CurrentDecision>> currentDecisions(QString projectID, int limit) const;

    // After a new summarization: deletes the meeting's pending records and inserts
    // the new ones, leaving out each whose kind and lower-cased title match a
    // record the user already approved or rejected. The reviewed records are read
    // in the same transaction, so a review that lands meanwhile is either seen or
    // comes after the replacement. All or nothing.
    QCoro::Task<> replacePendingRecords(QString meetingID, std::vector<MeetingRecord> records) const;

    // Review changes; each stamps updated_at. An unknown id changes nothing.
    QCoro::Task<> setStatus(QString id, QString status) const;
    QCoro::Task<> update(QString id, QString title, QString description) const;
    QCoro::Task<> setApproval(QString id, RecordApproval approval) const;

    // Row decoder: nothing when id, project_id, kind, title or status is missing,
    // not text, or (the kind) unknown.
    static std::optional<MeetingRecord> decodeRecord(const SQLRow& row);
};
