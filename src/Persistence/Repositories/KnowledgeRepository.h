#pragma once

#include "Core/Models/ChunkDraft.h"
#include "Core/Models/DocumentKind.h"
#include "Core/Models/IndexingStatus.h"
#include "Core/Models/KnowledgeDocument.h"
#include "Core/Models/KnowledgeHit.h"
#include "Core/Models/RecordKind.h"
#include "Persistence/Database/Database.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A project's knowledge as stored: documents and their ingestion job rows, and
// each document's chunks, full-text rows and embedding vectors. A small value
// over the shared database: copies are interchangeable. Every operation throws
// the database's DatabaseError unchanged.
struct KnowledgeRepository {
    using Vector = std::vector<float>;

    std::shared_ptr<Database> db;

    // MARK: Documents and jobs

    // A finished meeting that has a transcript but no knowledge document yet.
    struct UnindexedMeeting {
        QString meetingID;
        QString projectID;
        QString title;

        bool operator==(const UnindexedMeeting&) const = default;
    };

    // The project's documents by name (ASCII letters without regard to case);
    // damaged rows are left out.
    QCoro::Task<std::vector<KnowledgeDocument>> documents(QString projectID) const;
    // One document with its counts; nothing when there is no such row or it is damaged.
    QCoro::Task<std::optional<KnowledgeDocument>> document(QString id) const;
    // The document of a file, new (pending) or existing (returned unchanged). Its
    // address is the absolute path cleaned of "." and ".." without resolving links.
    QCoro::Task<KnowledgeDocument> upsertDocument(QString projectID, QString filePath, DocumentKind kind,
                                                  qint64 size) const;
    // The meeting's document, new or existing (an existing one keeps its name).
    QCoro::Task<KnowledgeDocument> upsertMeetingDocument(QString projectID, QString meetingID, QString title) const;
    // The record's document, renamed to `title` when it exists, else new.
    QCoro::Task<KnowledgeDocument> upsertRecordDocument(QString projectID, QString recordID, QString title) const;
    // The name of an approved record's document: "Decision: " and the record's title, for instance.
    static QString recordTitle(RecordKind kind, const QString& title);
    // Deletes the record's document in every project.
    QCoro::Task<> deleteRecordDocument(QString recordID) const;
    // Deletes one document; its chunks, full-text rows and vectors go with it.
    QCoro::Task<> deleteDocument(QString id) const;
    QCoro::Task<> setStatus(QString documentID, IndexingStatus status, std::optional<QString> error) const;
    // The ids of every pending or indexing document; the indexing ones become pending.
    QCoro::Task<QStringList> resetInterrupted() const;
    QCoro::Task<std::vector<UnindexedMeeting>> unindexedMeetings() const;
    // Inserts a running job row and returns its id.
    QCoro::Task<QString> startJob(QString projectID, QString documentID, QString type) const;
    // Closes the job row, then keeps only the 2000 newest job rows.
    QCoro::Task<> finishJob(QString id, QString status, std::optional<QString> error) const;

    // MARK: Chunks, keyword search and stored vectors

    // One stored chunk, for the document inspector.
    struct StoredChunk {
        qint64 index = 0;
        ChunkDraft draft;
        bool embedded = false; // a vector is stored for it

        bool operator==(const StoredChunk&) const = default;
    };

    // One chunk to store: the draft, the hash of its content and its metadata JSON.
    struct ChunkInput {
        ChunkDraft draft;
        QString hash;
        QString metadataJSON;
    };

    // The result of one ingestion run, stored by `replaceChunks`.
    struct ChunkReplacement {
        QString documentID;
        QString projectID;
        QString contentHash;
        qint64 size = 0;
        QString sourcePath;
        std::vector<ChunkInput> chunks;
        QHash<QString, Vector> embeddings; // by chunk content hash; chunks without an entry get no vector
        QString model;
        IndexingStatus status = IndexingStatus::indexed;
        std::optional<QString> error;
        // Called on the database thread before the first chunk and between chunks;
        // what it throws rolls the whole replacement back and is rethrown.
        std::function<void()> checkpoint;
    };

    // The document's chunks in order, each with whether a vector is stored for it.
    QCoro::Task<std::vector<StoredChunk>> chunks(QString documentID) const;
    // Replaces the document's chunks and vectors and updates its row, all in one
    // transaction: on failure the previous state stays whole. Returns the new
    // chunk ids in chunk order.
    QCoro::Task<QStringList> replaceChunks(ChunkReplacement replacement) const;
    // Stored vectors of `model` for chunks with these content hashes.
    QCoro::Task<QHash<QString, Vector>> cachedEmbeddings(QStringList hashes, QString model) const;
    // Chunk ids of the project whose full-text row matches `match` (a full-text
    // expression, passed as it is), best first, at most `limit`. A title match
    // weighs twice a content match.
    QCoro::Task<QStringList> keywordSearch(QString projectID, QString match, qint64 limit) const;
    // The hit rows of those chunks that exist in the project, by chunk id, with
    // score 0 and match kind keyword.
    QCoro::Task<QHash<QString, KnowledgeHit>> hits(QStringList chunkIDs, QString projectID) const;
    // Deletes every stored vector and marks the indexed documents keyword-only, in
    // one transaction; returns the number of vectors deleted.
    QCoro::Task<qint64> deleteAllEmbeddings() const;
    QCoro::Task<qint64> embeddingCount() const;

    // MARK: Codecs

    // A vector as stored: its 32-bit floats in little-endian order, no header.
    static QByteArray encodeVector(const Vector& vector);
    // Byte length / 4 values; a remainder is ignored.
    static Vector decodeVector(const QByteArray& blob);

    // Row decoders.
    static std::optional<KnowledgeDocument> decodeDocument(const SQLRow& row);
    static std::optional<KnowledgeHit> decodeHit(const SQLRow& row);
    static StoredChunk decodeChunk(const SQLRow& row);

    // A file's source address: absolute, "." and ".." removed lexically.
    static QString fileSourceURI(const QString& filePath);
};
