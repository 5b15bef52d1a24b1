// The knowledge store's virtual documents: one per finished meeting ("meeting:"
// and the meeting id) and one per approved record ("record:" and the record id).
// Their text is made by the ingestion worker when it reaches them.
#include "Features/Knowledge/KnowledgeStore.h"

#include "Core/Configuration/AppPreferences.h"
#include "Core/Models/RecordKind.h"

QCoro::Task<> KnowledgeStore::syncRecord(MeetingRecord record)
{
    const QPointer<KnowledgeStore> self(this);
    const KnowledgeRepository repository = m_repository;
    const GraphRepository graph = m_graph;
    const QString projectID = record.projectID;

    if (record.approval == RecordApproval::approved) {
        const QString title = KnowledgeRepository::recordTitle(record.kind, record.title);
        std::optional<KnowledgeDocument> document;
        try {
            auto upserting = repository.upsertRecordDocument(projectID, record.id, title);
            document = co_await std::move(upserting);
        } catch (...) {
            co_return;
        }
        if (!self)
            co_return;
        // Forced: a renamed record has the same text hash but a new heading.
        m_ingestion->enqueue({document->id}, true);
    } else {
        try {
            auto deleting = repository.deleteRecordDocument(record.id);
            co_await std::move(deleting);
        } catch (...) {
            // The cascade did not run; the cleanup below is harmless either way.
        }
        if (!self)
            co_return;
        m_vectors->invalidate(projectID);
        try {
            auto pruning = graph.pruneOrphanEntities(projectID);
            co_await std::move(pruning);
        } catch (...) {
            // Orphans only cost space; the next replacement prunes them.
        }
        if (!self)
            co_return;
        m_entities->invalidate(projectID);
    }

    if (m_projectID == projectID) {
        auto reloading = load(projectID);
        co_await std::move(reloading);
    }
}

QCoro::Task<> KnowledgeStore::indexMeeting(QString meetingID, QString projectID, QString title)
{
    if (!m_preferences || !m_preferences->indexMeetings())
        co_return;
    const QPointer<KnowledgeStore> self(this);
    const KnowledgeRepository repository = m_repository;
    std::optional<KnowledgeDocument> document;
    try {
        auto upserting = repository.upsertMeetingDocument(projectID, std::move(meetingID), std::move(title));
        document = co_await std::move(upserting);
    } catch (...) {
        co_return;
    }
    if (!self)
        co_return;
    m_ingestion->enqueue({document->id}, true);
    if (m_projectID == projectID) {
        auto reloading = load(projectID);
        co_await std::move(reloading);
    }
}

QCoro::Task<> KnowledgeStore::resumeInterrupted()
{
    const QPointer<KnowledgeStore> self(this);
    const KnowledgeRepository repository = m_repository;
    try {
        auto resetting = repository.resetInterrupted();
        const QStringList unfinished = co_await std::move(resetting);
        if (self && !unfinished.isEmpty())
            m_ingestion->enqueue(unfinished, false);
    } catch (...) {
        // The meetings are still worth indexing.
    }
    if (!self || !m_preferences || !m_preferences->indexMeetings())
        co_return;

    std::vector<KnowledgeRepository::UnindexedMeeting> meetings;
    try {
        auto reading = repository.unindexedMeetings();
        meetings = co_await std::move(reading);
    } catch (...) {
        co_return;
    }
    for (KnowledgeRepository::UnindexedMeeting& meeting : meetings) {
        if (!self)
            co_return;
        auto indexing = indexMeeting(std::move(meeting.meetingID), std::move(meeting.projectID),
                                     std::move(meeting.title));
        co_await std::move(indexing);
    }
}
