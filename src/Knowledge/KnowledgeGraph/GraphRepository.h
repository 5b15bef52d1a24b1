#pragma once

#include "Core/Models/DocumentKind.h"
#include "Core/Utilities/CancellationToken.h"
#include "Knowledge/KnowledgeGraph/GraphExtraction.h"
#include "Persistence/Database/Database.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// Each project's knowledge graph as stored: entities (people, features, modules,
// technologies …), typed relationships between two of them, and mentions that tie
// an entity to the chunks whose text names it. A small value over the shared
// database; every operation throws the database's DatabaseError unchanged.
//
// Approval of an entity or relationship: "auto" (found by the rules), "proposed"
// (suggested by the language model), "approved" or "rejected" (the user's review
// of a relationship; approving one also approves its two entities). A rejected
// entity is never related, mentioned or pruned. Relationships also carry how they
// were found: "rule" or "ai".
struct GraphRepository {
    std::shared_ptr<Database> db;

    struct Entity {
        QString id;
        QString type;
        QString name;
        QString normalized;
        QString approval;

        bool operator==(const Entity&) const = default;
    };

    struct Edge {
        QString id;
        Entity source;
        Entity target;
        QString type;
        double confidence = 0;
        QString approval;
        QString method;
        std::optional<QString> documentName; // the document that produced it

        bool operator==(const Edge&) const = default;
    };

    // One stored chunk of the document whose graph is replaced.
    struct ChunkRef {
        QString id;      // the stored chunk's id
        QString content; // its text as stored
        std::optional<QString> sectionTitle;

        bool operator==(const ChunkRef&) const = default;
    };

    // Entities and relationships that are not rejected, and the relationships
    // that wait for review.
    struct Counts {
        qint64 entities = 0;
        qint64 relationships = 0;
        qint64 proposed = 0;

        bool operator==(const Counts&) const = default;
    };

    // What a walk from the seeds reached.
    struct Expansion {
        QHash<QString, int> entityHop; // entity id → the hop level where it was first reached (seeds 0)
        std::vector<Edge> path;        // the relationships used, each once, in the order first used
    };

    QCoro::Task<Counts> counts(QString projectID) const;
    // The project's entities in the order they were stored.
    QCoro::Task<std::vector<Entity>> entities(QString projectID, bool includeRejected) const;
    // The project's relationships with both entities (their approval does not
    // filter) and the producing document's name, ordered by source name (ignoring
    // case), type, target name. No statuses: every one but the rejected; a list:
    // those statuses only (an empty list gives none).
    QCoro::Task<std::vector<Edge>> edges(QString projectID, std::optional<QStringList> statuses) const;
    // The relationships, in that order, that are not rejected and have an end
    // among the entities: what a walk from those entities takes next.
    QCoro::Task<std::vector<Edge>> edgesTouching(QString projectID, QStringList entityIDs) const;
    // Sets a relationship's approval in one transaction; "approved" also approves
    // its two entities unless the user rejected them. No demotion otherwise; an
    // unknown id changes nothing.
    QCoro::Task<> setApproval(QString relationshipID, QString status) const;
    // The project's chunks that mention any of the entities, those mentioning the
    // most first (equal counts in storage order), at most `limit`.
    QCoro::Task<QStringList> chunksMentioning(QStringList entityIDs, QString projectID, qint64 limit) const;
    // Replaces a document's contribution to the graph with what the rules find in
    // its chunks and, when given, the language model's (validated) extraction.
    // Four steps of their own, so other statements may run between them: the
    // document's unreviewed relationships are deleted and the entities found are
    // added (one transaction); the entities are read; the relationships and the
    // chunks' mentions of every live entity of the project are added (one
    // transaction); unreviewed entities left without mentions and relationships
    // are pruned. Approved and rejected relationships of the document stay, so
    // the user's review survives a re-index. The token is looked at between the
    // steps and while the chunks are walked: a cancellation throws
    // OperationCancelled and writes no later step. The per-chunk texts are freed
    // on the pool, never on the caller's thread.
    QCoro::Task<> replaceDocumentGraph(QString projectID, QString documentID, DocumentKind kind,
                                       std::vector<ChunkRef> chunks, std::optional<GraphExtraction> ai,
                                       CancellationToken token = {}) const;
    // The document's stored chunks in chunk order, as a replacement reads them.
    QCoro::Task<std::vector<ChunkRef>> documentChunks(QString documentID) const;
    // Deletes the project's entities that are neither approved nor rejected and
    // that no mention and no relationship refers to.
    QCoro::Task<> pruneOrphanEntities(QString projectID) const;

    // Walks from the seeds along the relationships, level by level, at most
    // `maxHops` levels (below 1 counts as 1); approved and stronger relationships
    // are taken first within a level. Pure.
    static Expansion expand(const QStringList& seeds, const std::vector<Edge>& edges, int maxHops);

    // Row decoders: an entity from the columns named with `prefix` ("", "s_",
    // "t_"); an edge from a row of `edges`. Damaged rows give nothing.
    static std::optional<Entity> decodeEntity(const SQLRow& row, const QString& prefix = {});
    static std::optional<Edge> decodeEdge(const SQLRow& row);
};
