#include "Knowledge/KnowledgeGraph/GraphRepository.h"

#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Knowledge/KnowledgeGraph/GraphVocabulary.h"
#include "Knowledge/KnowledgeGraph/RuleBasedExtractor.h"

#include <QSet>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <limits>

// Each coroutine copies `db` before its first suspension, so it does not depend on
// the repository value outliving the call. Bindings are built in locals: GCC 12
// rejects a braced list inside a co_await expression.

namespace {

const QString approved = QStringLiteral("approved");
const QString rejected = QStringLiteral("rejected");

const QString entityInsert = QStringLiteral(
    "INSERT OR IGNORE INTO knowledge_entities (id, project_id, entity_type, name, normalized_name, description, "
    "approval_status, source_reference, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");

const QString relationshipInsert = QStringLiteral(
    "INSERT OR IGNORE INTO knowledge_relationships (id, project_id, source_entity_id, target_entity_id, "
    "relationship_type, confidence, approval_status, extraction_method, document_id, source_reference, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

// One statement per chunk: the ids of the entities it mentions go in as one JSON
// array, so a chunk that names many entities costs one statement, not one each.
const QString mentionInsert = QStringLiteral(
    "INSERT OR IGNORE INTO entity_mentions (entity_id, chunk_id) SELECT value, ? FROM json_each(?)");

const QString pruneStatement = QStringLiteral(
    "DELETE FROM knowledge_entities WHERE project_id = ? AND approval_status NOT IN ('approved', 'rejected')\n"
    "  AND NOT EXISTS (SELECT 1 FROM entity_mentions m WHERE m.entity_id = knowledge_entities.id)\n"
    "  AND NOT EXISTS (SELECT 1 FROM knowledge_relationships r WHERE r.source_entity_id = knowledge_entities.id)\n"
    "  AND NOT EXISTS (SELECT 1 FROM knowledge_relationships r WHERE r.target_entity_id = knowledge_entities.id)");

QString key(const QString& type, const QString& normalized) { return type + u'|' + normalized; }

// A JSON array of texts, for json_each. Written by hand: QJsonArray grows too
// slowly for the tens of thousands of ids a search may pass.
QString jsonArray(const QStringList& texts)
{
    QString json;
    json.reserve(texts.size() * 40 + 2);
    json += u'[';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            json += u',';
        json += u'"';
        for (const QChar c : texts[i]) {
            if (c == u'"' || c == u'\\') {
                json += u'\\';
                json += c;
            } else if (c.unicode() < 0x20) {
                json += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                json += c;
            }
        }
        json += u'"';
    }
    json += u']';
    return json;
}

// An entity found in this call, before it is stored.
struct Candidate {
    QString type;
    QString name;
    QString approval;
    std::optional<QString> description;
};

// Candidates by type and normalised name, in the order first seen.
class Candidates {
public:
    // Sets the entry, replacing one of the same key.
    void set(const QString& type, const QString& name, const QString& approval, std::optional<QString> description)
    {
        const QString entryKey = key(type, GraphVocabulary::normalize(name));
        Candidate candidate{type, name, approval, std::move(description)};
        if (const auto found = m_index.constFind(entryKey); found != m_index.constEnd()) {
            m_items[*found] = std::move(candidate);
            return;
        }
        m_index.insert(entryKey, m_items.size());
        m_items.push_back(std::move(candidate));
    }
    bool contains(const QString& entryKey) const { return m_index.contains(entryKey); }
    const std::vector<Candidate>& items() const { return m_items; }

private:
    QHash<QString, std::size_t> m_index;
    std::vector<Candidate> m_items;
};

// A live entity as the mention matching sees it.
struct MentionTarget {
    QString id;
    QString normalized;
    bool singleWord = false; // the name is letters and numbers only
};

} // namespace

// MARK: - Decoders

std::optional<GraphRepository::Entity> GraphRepository::decodeEntity(const SQLRow& row, const QString& prefix)
{
    const auto id = row.text(prefix + QStringLiteral("id"));
    const auto type = row.text(prefix + QStringLiteral("entity_type"));
    const auto name = row.text(prefix + QStringLiteral("name"));
    const auto normalized = row.text(prefix + QStringLiteral("normalized_name"));
    if (!id || !type || !name || !normalized)
        return std::nullopt;
    const QString approval = row.text(prefix + QStringLiteral("approval_status")).value_or(QStringLiteral("proposed"));
    return Entity{*id, *type, *name, *normalized, approval};
}

std::optional<GraphRepository::Edge> GraphRepository::decodeEdge(const SQLRow& row)
{
    const auto id = row.text(QStringLiteral("id"));
    const auto type = row.text(QStringLiteral("relationship_type"));
    auto source = decodeEntity(row, QStringLiteral("s_"));
    auto target = decodeEntity(row, QStringLiteral("t_"));
    if (!id || !type || !source || !target)
        return std::nullopt;
    Edge edge;
    edge.id = *id;
    edge.source = std::move(*source);
    edge.target = std::move(*target);
    edge.type = *type;
    edge.confidence = row.real(QStringLiteral("confidence")).value_or(0);
    edge.approval = row.text(QStringLiteral("approval_status")).value_or(QStringLiteral("proposed"));
    edge.method = row.text(QStringLiteral("extraction_method")).value_or(QStringLiteral("ai"));
    edge.documentName = row.text(QStringLiteral("doc_name"));
    return edge;
}

// MARK: - Reading

QCoro::Task<GraphRepository::Counts> GraphRepository::counts(QString projectID) const
{
    const auto database = db;
    SQLValues bindings{projectID};
    const auto rows = co_await database->query(
        QStringLiteral(
            "SELECT\n"
            "  (SELECT COUNT(*) FROM knowledge_entities WHERE project_id = ?1 AND approval_status != 'rejected') AS e,\n"
            "  (SELECT COUNT(*) FROM knowledge_relationships WHERE project_id = ?1 AND approval_status != 'rejected') "
            "AS r,\n"
            "  (SELECT COUNT(*) FROM knowledge_relationships WHERE project_id = ?1 AND approval_status = 'proposed') "
            "AS p"),
        std::move(bindings));
    Counts result;
    if (!rows.empty()) {
        const SQLRow& row = rows.front();
        result.entities = row.integer(QStringLiteral("e")).value_or(0);
        result.relationships = row.integer(QStringLiteral("r")).value_or(0);
        result.proposed = row.integer(QStringLiteral("p")).value_or(0);
    }
    co_return result;
}

QCoro::Task<std::vector<GraphRepository::Entity>> GraphRepository::entities(QString projectID,
                                                                            bool includeRejected) const
{
    const auto database = db;
    // In storage order, so a relationship bound by name meets the same entity on every run.
    QString sql = QStringLiteral("SELECT id, entity_type, name, normalized_name, approval_status "
                                 "FROM knowledge_entities WHERE project_id = ?");
    if (!includeRejected)
        sql += QStringLiteral(" AND approval_status != 'rejected'");
    sql += QStringLiteral(" ORDER BY rowid");
    SQLValues bindings{projectID};
    const auto rows = co_await database->query(sql, std::move(bindings));
    co_return decodeRows(rows, [](const SQLRow& row) { return decodeEntity(row); });
}

namespace {

const char* edgeColumns =
    "SELECT r.id, r.relationship_type, r.confidence, r.approval_status, r.extraction_method,\n"
    "  s.id AS s_id, s.entity_type AS s_entity_type, s.name AS s_name, s.normalized_name AS s_normalized_name,\n"
    "  s.approval_status AS s_approval_status,\n"
    "  t.id AS t_id, t.entity_type AS t_entity_type, t.name AS t_name, t.normalized_name AS t_normalized_name,\n"
    "  t.approval_status AS t_approval_status,\n"
    "  d.name AS doc_name\n"
    "FROM knowledge_relationships r\n"
    "JOIN knowledge_entities s ON s.id = r.source_entity_id\n"
    "JOIN knowledge_entities t ON t.id = r.target_entity_id\n"
    "LEFT JOIN documents d ON d.id = r.document_id\n";

// The storage order breaks ties, so two reads of overlapping sets of
// relationships list the ones they share in the same order.
const char* edgeOrder = " ORDER BY s.name COLLATE NOCASE, r.relationship_type, t.name COLLATE NOCASE, r.rowid";

} // namespace

QCoro::Task<std::vector<GraphRepository::Edge>> GraphRepository::edgesTouching(QString projectID,
                                                                              QStringList entityIDs) const
{
    if (entityIDs.isEmpty())
        co_return std::vector<Edge>{};
    const auto database = db;
    // Each end looked up through its own index (one JSON array of ids, however
    // many), so the read grows with the entities' relationships, not the project's.
    // The "+" keeps the project index out: SQLite would otherwise walk all of the
    // project's relationships and test each one's end against the list.
    const QString ids = jsonArray(entityIDs);
    SQLValues bindings{ids, projectID, ids, projectID};
    const QString sql = QString::fromUtf8(edgeColumns)
                        + QStringLiteral("WHERE r.id IN (\n"
                                         "  SELECT id FROM knowledge_relationships WHERE source_entity_id IN "
                                         "(SELECT value FROM json_each(?)) AND +project_id = ?\n"
                                         "  UNION SELECT id FROM knowledge_relationships WHERE target_entity_id IN "
                                         "(SELECT value FROM json_each(?)) AND +project_id = ?)\n"
                                         "  AND r.approval_status != 'rejected'")
                        + QString::fromUtf8(edgeOrder);
    const auto rows = co_await database->query(sql, std::move(bindings));
    co_return decodeRows(rows, decodeEdge);
}

QCoro::Task<std::vector<GraphRepository::Edge>> GraphRepository::edges(QString projectID,
                                                                      std::optional<QStringList> statuses) const
{
    const auto database = db;
    QString sql = QString::fromUtf8(edgeColumns) + QStringLiteral("WHERE r.project_id = ?");
    SQLValues bindings{projectID};
    if (!statuses) {
        sql += QStringLiteral(" AND r.approval_status != 'rejected'");
    } else {
        QStringList marks;
        for (const QString& status : *statuses) {
            marks << QStringLiteral("?");
            bindings.emplace_back(status);
        }
        sql += QStringLiteral(" AND r.approval_status IN (") + marks.join(u',') + u')';
    }
    sql += QString::fromUtf8(edgeOrder);
    const auto rows = co_await database->query(sql, std::move(bindings));
    co_return decodeRows(rows, decodeEdge);
}

QCoro::Task<QStringList> GraphRepository::chunksMentioning(QStringList entityIDs, QString projectID,
                                                           qint64 limit) const
{
    if (entityIDs.isEmpty())
        co_return QStringList{};
    const auto database = db;
    // The ids go in as one JSON array: a hop level may hold more entities than
    // SQLite allows parameters, and the count must stay one grouped count. Equal
    // counts keep the chunks' storage order, so a search gives the same graph
    // list every time. CROSS JOIN keeps the mentions as the outer loop: looked up
    // by entity through their primary key, instead of every chunk of the project
    // being tested against the id list (seconds at 100,000 chunks).
    SQLValues bindings{jsonArray(entityIDs), projectID, limit};
    const auto rows = co_await database->query(
        QStringLiteral("SELECT m.chunk_id AS chunk_id, COUNT(*) AS n\n"
                       "FROM entity_mentions m CROSS JOIN document_chunks c ON c.id = m.chunk_id\n"
                       "WHERE m.entity_id IN (SELECT value FROM json_each(?)) AND c.project_id = ?\n"
                       "GROUP BY m.chunk_id ORDER BY n DESC, MIN(c.rowid) LIMIT ?"),
        std::move(bindings));
    QStringList chunkIDs;
    for (const SQLRow& row : rows) {
        if (const auto id = row.text(QStringLiteral("chunk_id")))
            chunkIDs << *id;
    }
    co_return chunkIDs;
}

// MARK: - Writing

QCoro::Task<> GraphRepository::setApproval(QString relationshipID, QString status) const
{
    const auto database = db;
    std::vector<SQLStatement> statements{
        {QStringLiteral("UPDATE knowledge_relationships SET approval_status = ? WHERE id = ?"), {status, relationshipID}},
    };
    if (status == approved) {
        statements.push_back(
            {QStringLiteral("UPDATE knowledge_entities SET approval_status = 'approved'\n"
                            "WHERE approval_status IN ('auto', 'proposed') AND id IN (\n"
                            "  SELECT source_entity_id FROM knowledge_relationships WHERE id = ?\n"
                            "  UNION SELECT target_entity_id FROM knowledge_relationships WHERE id = ?)"),
             {relationshipID, relationshipID}});
    }
    co_await database->executeBatch(std::move(statements));
}

QCoro::Task<> GraphRepository::pruneOrphanEntities(QString projectID) const
{
    const auto database = db;
    SQLValues bindings{projectID};
    co_await database->execute(pruneStatement, std::move(bindings));
}

namespace {

// What one replacement works from; shared by its steps, read-only after the first.
struct Replacement {
    QString projectID;
    QString documentID;
    DocumentKind kind = DocumentKind::text;
    std::vector<GraphRepository::ChunkRef> chunks;
    std::optional<GraphExtraction> ai;
    QString createdAt;

    // Filled by the first step.
    struct ChunkText {
        QString lower;       // content and section title lowered, one blank between
        QSet<QString> words; // the words of `lower`
    };
    std::vector<ChunkText> texts;
    using NamePair = std::pair<QString, QString>; // normalised module and technology names
    std::vector<NamePair> ruleRelations;          // each pair once, in the order found
    CancellationToken token;
};

// How many chunks a walk takes between two looks at the token.
constexpr std::size_t checkEvery = 256;

// A batch in one transaction that looks at the token every few hundred
// statements: a cancellation rolls it back (a document's mentions can be tens of
// thousands of statements).
QCoro::Task<> executeCancellable(const std::shared_ptr<Database>& database, std::vector<SQLStatement> statements,
                                 const CancellationToken& token)
{
    auto taken = std::make_shared<std::vector<SQLStatement>>(std::move(statements));
    auto run = [taken, token](Database::Transaction& transaction) {
        const std::vector<SQLStatement> batch = std::move(*taken); // freed on this thread
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (i % checkEvery == 0)
                token.throwIfCancelled();
            transaction.execute(batch[i].sql, batch[i].bindings);
        }
    };
    co_await database->transaction(std::move(run));
}

// Hands what it holds to the pool when it goes: the lowered texts and word sets
// of tens of thousands of chunks take a noticeable time to free, and the caller
// of a replacement is the GUI thread.
template <typename T>
struct FreedOnPool {
    std::shared_ptr<T> value;
    ~FreedOnPool()
    {
        if (value)
            QThreadPool::globalInstance()->start([held = std::move(value)]() mutable { held.reset(); });
    }
};

const QString technologyType = QStringLiteral("Technology");
const QString moduleType = QStringLiteral("Module");
const QString autoApproval = QStringLiteral("auto");
const QString proposedApproval = QStringLiteral("proposed");

// Step 1: the entities found, by type and normalised name — the rules' first,
// then the extraction's, which never replace one already found — and step 2's
// batch: the document's unreviewed relationships go, the entities are added.
std::vector<SQLStatement> planEntities(Replacement& r)
{
    Candidates candidates;
    QSet<Replacement::NamePair> seenRelations;
    r.texts.reserve(r.chunks.size());
    for (const GraphRepository::ChunkRef& chunk : r.chunks) {
        if (r.texts.size() % checkEvery == 0)
            r.token.throwIfCancelled();
        // The chunk's words are found once: the rules read the content's, the
        // mentions those of content and title (a blank parts the two).
        Replacement::ChunkText text;
        text.lower = chunk.content.toLower();
        RuleBasedExtractor::forEachWord(text.lower, [&](QStringView word) { text.words.insert(word.toString()); });
        QStringList techs = RuleBasedExtractor::technologies(chunk.content, text.lower, text.words, r.kind).values();
        techs.sort(); // a stable order of the rows written
        const QString title = chunk.sectionTitle.value_or(QString()).toLower();
        text.lower += u' ' + title;
        RuleBasedExtractor::forEachWord(title, [&](QStringView word) { text.words.insert(word.toString()); });
        r.texts.push_back(std::move(text));

        for (const QString& tech : techs)
            candidates.set(technologyType, tech, autoApproval, std::nullopt);
        if (r.kind != DocumentKind::code)
            continue;
        // A module is tied only to the technologies of its own chunk.
        for (const QString& name : RuleBasedExtractor::codeModules(chunk.sectionTitle)) {
            candidates.set(moduleType, name, autoApproval, std::nullopt);
            for (const QString& tech : techs) {
                Replacement::NamePair pair{GraphVocabulary::normalize(name), GraphVocabulary::normalize(tech)};
                if (!seenRelations.contains(pair)) {
                    seenRelations.insert(pair);
                    r.ruleRelations.push_back(std::move(pair));
                }
            }
        }
    }
    if (r.ai) {
        for (const GraphExtraction::Entity& entity : r.ai->entities) {
            if (candidates.contains(key(entity.type, GraphVocabulary::normalize(entity.name))))
                continue;
            std::optional<QString> description;
            if (!entity.description.isEmpty())
                description = entity.description;
            candidates.set(entity.type, entity.name, proposedApproval, std::move(description));
        }
    }

    // The user's approvals and rejections stay, so a re-index never brings back
    // a rejected relationship as new. Existing entities keep their id, name,
    // description and approval (the insert is ignored).
    std::vector<SQLStatement> statements{
        {QStringLiteral("DELETE FROM knowledge_relationships WHERE document_id = ? "
                        "AND approval_status IN ('auto', 'proposed')"),
         {r.documentID}},
    };
    for (const Candidate& candidate : candidates.items()) {
        const QString normalized = GraphVocabulary::normalize(candidate.name);
        if (!GraphVocabulary::isStorableName(normalized))
            continue;
        statements.push_back({entityInsert,
                              {makeIdentifier(), r.projectID, candidate.type, candidate.name, normalized,
                               candidate.description, candidate.approval, r.documentID, r.createdAt}});
    }
    return statements;
}

// Step 4's batch: the relationships, then the chunks' mentions of every live
// entity of the project, not only this document's, so the chunks are tied to
// entities other documents introduced.
std::vector<SQLStatement> planLinks(const Replacement& r, const std::vector<GraphRepository::Entity>& all)
{
    using Entity = GraphRepository::Entity;
    QHash<QString, const Entity*> byKey;
    QHash<QString, const Entity*> byName; // the first of a name, unless a later one is approved
    for (const Entity& entity : all) {
        byKey.insert(key(entity.type, entity.normalized), &entity);
        const auto found = byName.constFind(entity.normalized);
        if (found == byName.constEnd() || entity.approval == approved)
            byName.insert(entity.normalized, &entity);
    }

    std::vector<SQLStatement> statements;
    const auto addRelation = [&](const Entity* source, const Entity* target, const QString& type, double confidence,
                                 const QString& method) {
        if (!source || !target || source->id == target->id || source->approval == rejected ||
            target->approval == rejected)
            return;
        const QString approval = method == QLatin1String("rule") ? autoApproval : proposedApproval;
        statements.push_back({relationshipInsert,
                              {makeIdentifier(), r.projectID, source->id, target->id, type, confidence, approval,
                               method, r.documentID, r.documentID, r.createdAt}});
    };
    for (const auto& [moduleName, techName] : r.ruleRelations) {
        addRelation(byKey.value(key(moduleType, moduleName)), byKey.value(key(technologyType, techName)),
                    QStringLiteral("USES_TECHNOLOGY"), 0.5, QStringLiteral("rule"));
    }
    if (r.ai) {
        // Bound by name, whatever the type of the entity that bears it.
        for (const GraphExtraction::Relationship& relationship : r.ai->relationships) {
            addRelation(byName.value(GraphVocabulary::normalize(relationship.source)),
                        byName.value(GraphVocabulary::normalize(relationship.target)), relationship.type,
                        relationship.confidence, QStringLiteral("ai"));
        }
    }

    // Live entities by their name's first word: one look-up per word of a chunk
    // decides almost every pair; only a name with a blank or punctuation is then
    // searched for as a whole.
    QHash<QString, std::vector<MentionTarget>> byFirstWord;
    for (const Entity& entity : all) {
        if (entity.approval == rejected)
            continue;
        const QStringList nameWords = RuleBasedExtractor::splitWords(entity.normalized);
        const QString firstWord = nameWords.isEmpty() ? entity.normalized : nameWords.front();
        const bool singleWord = nameWords.size() == 1 && nameWords.front() == entity.normalized;
        byFirstWord[firstWord].push_back({entity.id, entity.normalized, singleWord});
    }
    for (std::size_t i = 0; i < r.chunks.size(); ++i) {
        if (i % checkEvery == 0)
            r.token.throwIfCancelled();
        const Replacement::ChunkText& text = r.texts[i];
        QStringList mentioned;
        for (const QString& word : text.words) {
            const auto found = byFirstWord.constFind(word);
            if (found == byFirstWord.constEnd())
                continue;
            for (const MentionTarget& target : *found) {
                if (target.singleWord || RuleBasedExtractor::containsBounded(text.lower, target.normalized))
                    mentioned << target.id;
            }
        }
        if (!mentioned.isEmpty())
            statements.push_back({mentionInsert, {r.chunks[i].id, jsonArray(mentioned)}});
    }
    return statements;
}

} // namespace

QCoro::Task<> GraphRepository::replaceDocumentGraph(QString projectID, QString documentID, DocumentKind kind,
                                                    std::vector<ChunkRef> chunks,
                                                    std::optional<GraphExtraction> ai, CancellationToken token) const
{
    const auto database = db;
    const GraphRepository self{database}; // for the steps after the first suspension
    // The text work runs on the thread pool: a caller on the GUI thread never
    // waits on it, nor on freeing it.
    const FreedOnPool<Replacement> held{std::make_shared<Replacement>()};
    const std::shared_ptr<Replacement>& replacement = held.value;
    replacement->projectID = projectID;
    replacement->documentID = documentID;
    replacement->kind = kind;
    replacement->chunks = std::move(chunks);
    replacement->ai = std::move(ai);
    replacement->createdAt = DateCoding::string(QDateTime::currentDateTimeUtc()); // one time for every row
    replacement->token = token;

    // 1 and 2: the entities found; the document's unreviewed relationships go.
    token.throwIfCancelled();
    auto planning = [replacement] { return planEntities(*replacement); };
    auto planned = SerialExecutor::awaitFuture(QtConcurrent::run(planning));
    std::vector<SQLStatement> first = co_await std::move(planned);
    auto adding = executeCancellable(database, std::move(first), token);
    co_await std::move(adding);

    // 3. Every entity of the project, in storage order.
    token.throwIfCancelled();
    auto reading = self.entities(projectID, true);
    const FreedOnPool<std::vector<Entity>> all{std::make_shared<std::vector<Entity>>()};
    *all.value = co_await std::move(reading); // GCC 12 mishandles a co_await inside the initialiser

    // 4. Relationships and mentions, in one transaction.
    token.throwIfCancelled();
    auto linking = [replacement, all = all.value] { return planLinks(*replacement, *all); };
    auto linked = SerialExecutor::awaitFuture(QtConcurrent::run(linking));
    std::vector<SQLStatement> second = co_await std::move(linked);
    if (!second.empty()) {
        auto writing = executeCancellable(database, std::move(second), token);
        co_await std::move(writing);
    }

    // 5. Unreviewed entities left with nothing.
    auto pruning = self.pruneOrphanEntities(projectID);
    co_await std::move(pruning);
}

QCoro::Task<std::vector<GraphRepository::ChunkRef>> GraphRepository::documentChunks(QString documentID) const
{
    const auto database = db;
    SQLValues bindings{documentID};
    co_return co_await database->queryDecoded(
        QStringLiteral("SELECT id, content, section_title FROM document_chunks WHERE document_id = ? "
                       "ORDER BY chunk_index"),
        std::move(bindings), [](const SQLRow& row) -> std::optional<ChunkRef> {
            auto id = row.text(QStringLiteral("id"));
            auto content = row.text(QStringLiteral("content"));
            if (!id || !content)
                return std::nullopt;
            return ChunkRef{std::move(*id), std::move(*content), row.text(QStringLiteral("section_title"))};
        });
}

// MARK: - Expansion

GraphRepository::Expansion GraphRepository::expand(const QStringList& seeds, const std::vector<Edge>& edges,
                                                   int maxHops)
{
    Expansion result;
    QSet<QString> frontier;
    for (const QString& seed : seeds) {
        result.entityHop.insert(seed, 0);
        frontier.insert(seed);
    }
    if (frontier.isEmpty())
        return result;

    // Approved ones first, then by confidence, the input order kept among equals.
    // A NaN confidence ranks last, so the order stays a strict weak one. The keys
    // are read once, not at every comparison.
    struct Ranked {
        const Edge* edge;
        bool approved;
        double strength;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(edges.size());
    for (const Edge& edge : edges) {
        ranked.push_back({&edge, edge.approval == approved,
                          std::isnan(edge.confidence) ? -std::numeric_limits<double>::infinity() : edge.confidence});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.approved != b.approved)
            return a.approved;
        return a.strength > b.strength;
    });
    std::vector<const Edge*> sorted;
    sorted.reserve(ranked.size());
    for (const Ranked& item : ranked)
        sorted.push_back(item.edge);

    const int levels = std::max(maxHops, 1);
    QSet<QString> listed; // edge ids already in the path
    for (int hop = 1;; ++hop) {
        QSet<QString> next;
        for (const Edge* edge : sorted) {
            // Only an edge that touches the frontier is used and gives its ends a level.
            if (!frontier.contains(edge->source.id) && !frontier.contains(edge->target.id))
                continue;
            if (!listed.contains(edge->id)) {
                listed.insert(edge->id);
                result.path.push_back(*edge);
            }
            for (const QString* end : {&edge->source.id, &edge->target.id}) {
                if (!result.entityHop.contains(*end)) {
                    result.entityHop.insert(*end, hop);
                    next.insert(*end);
                }
            }
        }
        if (next.isEmpty() || hop >= levels)
            break;
        frontier = std::move(next);
    }
    return result;
}
