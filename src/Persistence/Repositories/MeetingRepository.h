#pragma once

#include "Core/Models/Meeting.h"
#include "Core/Models/TranscriptSegment.h"
#include "Persistence/Database/Database.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// Meetings and their stored transcript lines. A small value over the shared
// database: copies are interchangeable. Every operation runs one statement and
// throws its DatabaseError.
struct MeetingRepository {
    std::shared_ptr<Database> db;

    // The meeting with its segment count; nothing when there is no such row or
    // the row is damaged.
    QCoro::Task<std::optional<Meeting>> find(QString id) const;
    // A project's meetings, newest first; damaged rows are left out.
    QCoro::Task<std::vector<Meeting>> list(QString projectID) const;
    // A meeting's lines in transcript order; damaged rows are left out.
    QCoro::Task<std::vector<TranscriptSegment>> segments(QString meetingID) const;

    // `segmentCount` is not stored; `created_at` is the start time.
    QCoro::Task<> insert(Meeting meeting) const;
    QCoro::Task<> appendSegment(TranscriptSegment segment) const;
    QCoro::Task<> finish(QString id, Meeting::Status status, QDateTime endedAt) const;

    // Row decoders: nothing when a required column is missing or malformed.
    static std::optional<Meeting> decodeMeeting(const SQLRow& row);
    static std::optional<TranscriptSegment> decodeSegment(const SQLRow& row);
};
