/*
 * Fills a test database with knowledge whose search results can be predicted. `build` writes a
 * small hand-made corpus: it creates the projects, stores documents with their chunks through the
 * repository, and then queues the graph rows and runs them as one batch. That order matters,
 * because mentions and relationships need the chunk and document ids that storing returns.
 * `generate` takes the same path with pseudo-random text, vectors and links at a requested scale.
 * Both return a `Corpus` whose maps lead from database ids back to readable labels.
 */
#include "support/KnowledgeCorpus.h"

#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "Persistence/Repositories/KnowledgeRepository.h"
#include "support/AsyncTest.h"

#include <QCryptographicHash>

#include <cmath>
#include <random>

using namespace Qt::StringLiterals;

namespace KnowledgeCorpus {
namespace {

// One chunk before storage. The label is the test's own name for it: it selects the vector in
// `vector()` and becomes the key in `Corpus::chunks`, but is not itself stored.
struct ChunkSpec {
    QString label;
    ChunkDraft draft;
    std::vector<float> vector; // empty: no vector
};

// Expands a sparse list of (axis, value) pairs into a full vector, zero elsewhere: `{{3, 0.6f},
// {7, 0.8f}}` gives 0.6 at index 3 and 0.8 at index 7. An axis must lie in 0 to 7, as the index is
// not checked, and a repeated axis keeps its last value.
std::vector<float> axes(std::initializer_list<std::pair<int, float>> parts)
{
    std::vector<float> result(dimensions, 0.0f);
    for (const auto& [axis, value] : parts)
        result[std::size_t(axis)] = value;
    return result;
}

ChunkDraft draft(const QString& content, std::optional<QString> section = std::nullopt,
                 std::optional<int> page = std::nullopt, std::optional<int> start = std::nullopt,
                 std::optional<int> end = std::nullopt)
{
    // The second field is a size estimate of one per four UTF-16 units, plus one so that it is
    // never zero. "Invoices are generated monthly." has 31 units, so 31 / 4 + 1 = 8.
    return ChunkDraft{content, int(content.size() / 4 + 1), std::move(section), page, start, end};
}

// SHA-256 of the UTF-8 text as 64 lowercase hex digits. Equal texts give equal hashes, which
// matters wherever the result is used as a key.
QString hash(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Stores the chunks as the document's indexed content; returns their ids in order.
QStringList store(const KnowledgeRepository& repository, const KnowledgeDocument& document,
                  const std::vector<ChunkSpec>& specs, const QString& model)
{
    // The document is described by its own ids and source path, while its content hash is taken
    // from its name, since there is no file content to hash.
    KnowledgeRepository::ChunkReplacement replacement;
    replacement.documentID = document.id;
    replacement.projectID = document.projectID;
    replacement.contentHash = hash(document.name);
    replacement.size = 100;
    replacement.sourcePath = document.sourceURI;
    replacement.model = model;
    replacement.status = IndexingStatus::indexed;
    for (const ChunkSpec& spec : specs) {
        // The chunk hash links the two containers: the chunk carries it and the embedding is filed
        // under it. Two specs with the same text would therefore share a single vector. A spec
        // with an empty vector is stored as a chunk without an embedding.
        const QString chunkHash = hash(spec.draft.content);
        replacement.chunks.push_back({spec.draft, chunkHash, u"{}"_s});
        if (!spec.vector.empty())
            replacement.embeddings.insert(chunkHash, spec.vector);
    }
    return await(repository.replaceChunks(std::move(replacement)));
}

// Projects are inserted with plain SQL and must exist before documents are added to them. Both
// timestamps get the same value.
QString insertProject(Database& db, const QString& name)
{
    const QString id = makeIdentifier();
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    await(db.execute(u"INSERT INTO projects (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)"_s,
                     {id, name, now, now}));
    return id;
}

// Only builds the statement; nothing is written until the caller runs its batch. The id is passed
// in because relationships and mentions must refer to the entity before it has been stored.
SQLStatement entityRow(const QString& id, const QString& projectID, const QString& type, const QString& name,
                       const QString& normalized, const QString& approval)
{
    return {u"INSERT INTO knowledge_entities (id, project_id, entity_type, name, normalized_name, approval_status, "
            u"created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"_s,
            {id, projectID, type, name, normalized, approval, DateCoding::string(QDateTime::currentDateTimeUtc())}};
}

// Unlike an entity, a relationship makes its own id here, as no other row built in this code
// refers to it. Without a document id, a default `SQLValue` is bound in its place.
SQLStatement relationshipRow(const QString& projectID, const QString& source, const QString& target,
                             const QString& type, double confidence, const QString& approval,
                             const std::optional<QString>& documentID)
{
    return {u"INSERT INTO knowledge_relationships (id, project_id, source_entity_id, target_entity_id, "
            u"relationship_type, confidence, approval_status, extraction_method, document_id, created_at) "
            u"VALUES (?, ?, ?, ?, ?, ?, ?, 'ai', ?, ?)"_s,
            {makeIdentifier(), projectID, source, target, type, confidence, approval,
             documentID ? SQLValue(*documentID) : SQLValue(), DateCoding::string(QDateTime::currentDateTimeUtc())}};
}

SQLStatement mentionRow(const QString& entityID, const QString& chunkID)
{
    return {u"INSERT INTO entity_mentions (entity_id, chunk_id) VALUES (?, ?)"_s, {entityID, chunkID}};
}

} // namespace

// Looks up a hand-made vector; an unknown label, such as "F07", gives an empty one. The vectors
// have length 1 (0.6² + 0.8² = 1 and 0.96² + 0.28² = 1), so a dot product is also the cosine.
// Against a query along axis 0, B1 scores 1, N1 0.96 and M1 0.8. Keep new entries at unit length
// or such sums no longer hold.
std::vector<float> vector(const QString& label)
{
    static const QHash<QString, std::vector<float>> vectors{
        {u"B1"_s, axes({{0, 1}})},
        {u"B2"_s, axes({{7, 1}})},
        {u"C1"_s, axes({{1, 1}})},
        {u"P1"_s, axes({{3, 1}})},
        {u"P2"_s, axes({{3, 0.6f}, {7, 0.8f}})},
        {u"M1"_s, axes({{0, 0.8f}, {4, 0.6f}})},
        {u"R1"_s, axes({{5, 1}})},
        {u"R2"_s, axes({{5, 0.8f}, {6, 0.6f}})},
        {u"R3"_s, axes({{6, 1}})},
        {u"N1"_s, axes({{0, 0.96f}, {5, 0.28f}})},
        {u"S1"_s, axes({{2, 1}})},
        {u"K1"_s, axes({{1, 0.6f}, {6, 0.8f}})},
        {u"T1"_s, axes({{7, 0.8f}, {3, 0.6f}})},
        {u"D1"_s, axes({{4, 0.6f}, {7, 0.8f}})},
        {u"X1"_s, axes({{0, 1}})},
    };
    return vectors.value(label);
}

Corpus build(const std::shared_ptr<Database>& db, const QDateTime& meetingDate)
{
    // The model, the dates and both projects are set first, because the lambdas below capture
    // `corpus` by reference and read from it while storing.
    Corpus corpus;
    corpus.model = u"test-embedding-8"_s;
    corpus.meetingDate = meetingDate;
    corpus.projectID = insertProject(*db, u"Checkout"_s);
    corpus.otherProjectID = insertProject(*db, u"Elsewhere"_s);
    const KnowledgeRepository repository{db};
    const QString& project = corpus.projectID;

    // Stores a document's chunks and records their ids under their labels. It hands the document
    // back so that a relationship can later name it as its source.
    const auto add = [&](const KnowledgeDocument& document, std::vector<ChunkSpec> specs) {
        // An empty vector means "look it up by label", so the chunk lists below can leave it as
        // `{}`. A vector that already has elements is kept, even if they are zeros.
        for (ChunkSpec& spec : specs) {
            if (spec.vector.empty())
                spec.vector = vector(spec.label);
        }
        const QStringList ids = store(repository, document, specs, corpus.model);
        // Ids are matched to specs by position, so this relies on `replaceChunks` returning them
        // in the order the chunks were given.
        for (qsizetype i = 0; i < ids.size(); ++i) {
            corpus.chunks.insert(specs[std::size_t(i)].label, ids[i]);
            corpus.labels.insert(ids[i], specs[std::size_t(i)].label);
        }
        return document;
    };
    // Registers a document in the main project under a made-up path. No file is created there.
    const auto file = [&](const QString& name, DocumentKind kind) {
        return await(repository.upsertDocument(project, u"/corpus/"_s + name, kind, 100));
    };

    const KnowledgeDocument money = add(file(u"Money-flows.md"_s, DocumentKind::markdown),
                                        {{u"B1"_s, draft(u"Refunds go through the billing gateway within five days."_s,
                                                         u"Refunds"_s), {}},
                                         {u"B2"_s, draft(u"Invoices are generated monthly."_s, u"Invoices"_s), {}}});
    // For code the two last arguments are the first and last line, here 1 and 3 for a text of
    // three lines. The page stays empty.
    add(file(u"AuthService.kt"_s, DocumentKind::code),
        {{u"C1"_s,
          draft(u"class AuthService {\n    fun login(token: String) = verify(token)\n}"_s, u"class AuthService"_s,
                std::nullopt, 1, 3),
          {}}});
    // The pages are set and the sections left empty, the reverse of the Markdown chunks above.
    add(file(u"Guide.pdf"_s, DocumentKind::pdf),
        {{u"P1"_s, draft(u"Deployment uses Kubernetes in two regions."_s, std::nullopt, 3), {}},
         {u"P2"_s, draft(u"Rollback a failed deployment with helm."_s, std::nullopt, 4), {}}});

    const KnowledgeDocument meeting =
        await(repository.upsertMeetingDocument(project, makeIdentifier(), u"Weekly sync"_s));
    // `upsertMeetingDocument` is given no date, so the creation time is overwritten in the table.
    // This makes the meeting's age depend on the caller's `meetingDate` and not on when the test
    // runs.
    await(db->execute(u"UPDATE documents SET created_at = ? WHERE id = ?"_s,
                      {DateCoding::string(meetingDate), meeting.id}));
    add(meeting, {{u"M1"_s, draft(u"Rina: the refunds queue is slow this week."_s, u"00:05"_s), {}}});

    // Each call makes a fresh identifier for the record, so two records stay separate documents
    // even if their titles were equal.
    const auto record = [&](const QString& title) {
        return await(repository.upsertRecordDocument(project, makeIdentifier(), title));
    };
    add(record(u"Use Stripe"_s),
        {{u"R1"_s, draft(u"Use Stripe for card payments."_s, u"Decision: Use Stripe"_s), {}}});
    add(record(u"Use PayPal"_s),
        {{u"R2"_s, draft(u"Use PayPal for card payments."_s, u"Decision: Use PayPal (Superseded)"_s), {}}});
    add(record(u"Migrate ledger"_s),
        {{u"R3"_s, draft(u"Migrate the ledger to Postgres."_s, u"Action item (Done)"_s), {}}});

    add(file(u"নোট.md"_s, DocumentKind::markdown),
        {{u"N1"_s, draft(u"রিফান্ড পাঠানো হয় বিলিং গেটওয়ে দিয়ে।"_s, u"রিফান্ড"_s), {}}});
    add(file(u"Search.md"_s, DocumentKind::markdown),
        {{u"S1"_s, draft(u"Search ranks passages with bm25."_s), {}}});
    add(file(u"Cache.md"_s, DocumentKind::markdown),
        {{u"K1"_s, draft(u"Redis caches session tokens for AuthService."_s), {}}});
    add(file(u"Costs.csv"_s, DocumentKind::table), {{u"T1"_s, draft(u"month,cost\njanuary,120"_s), {}}});
    add(file(u"settings.json"_s, DocumentKind::data), {{u"D1"_s, draft(u"{\"region\": \"eu-west\"}"_s), {}}});

    std::vector<ChunkSpec> services;
    for (int i = 1; i <= 40; ++i) {
        // Pads to two digits: 7 becomes "07", giving the label "F07" and the text "Service07
        // settles one payment batch."
        const QString number = u"%1"_s.arg(i, 2, 10, QChar(u'0'));
        // No vector: the semantic path never finds these.
        services.push_back({u"F"_s + number, draft(u"Service"_s + number + u" settles one payment batch."_s),
                            std::vector<float>(dimensions, 0.0f)});
    }
    // Stored without `add` or `store`, which would mark the document `indexed` and file eight
    // zeros as the embedding of each chunk, since they skip only empty vectors. Here the status is
    // `keywordOnly` and `embeddings` stays empty. The lambda is called at once, so the result can
    // be const.
    const KnowledgeDocument servicesDocument = [&] {
        KnowledgeDocument document = file(u"Services.md"_s, DocumentKind::markdown);
        KnowledgeRepository::ChunkReplacement replacement;
        replacement.documentID = document.id;
        replacement.projectID = project;
        replacement.contentHash = hash(document.name);
        replacement.sourcePath = document.sourceURI;
        replacement.model = corpus.model;
        replacement.status = IndexingStatus::keywordOnly;
        for (const ChunkSpec& spec : services)
            replacement.chunks.push_back({spec.draft, hash(spec.draft.content), u"{}"_s});
        const QStringList ids = await(repository.replaceChunks(std::move(replacement)));
        for (qsizetype i = 0; i < ids.size(); ++i) {
            corpus.chunks.insert(services[std::size_t(i)].label, ids[i]);
            corpus.labels.insert(ids[i], services[std::size_t(i)].label);
        }
        return document;
    }();

    // Another project's chunk that every question would match.
    {
        // `file` is tied to the main project, so this document is upserted directly. Its vector
        // equals that of B1 and its text shares words with many other chunks, so a search that
        // forgot to filter by project would rank it high.
        const KnowledgeDocument other =
            await(repository.upsertDocument(corpus.otherProjectID, u"/corpus/elsewhere.md"_s, DocumentKind::markdown, 1));
        const QStringList ids = store(
            repository, other,
            {{u"X1"_s, draft(u"Refunds billing gateway Stripe AuthService ledger hub রিফান্ড বিলিং রিনা"_s), vector(u"X1"_s)}},
            corpus.model);
        corpus.chunks.insert(u"X1"_s, ids.front());
        corpus.labels.insert(ids.front(), u"X1"_s);
    }

    // The graph, row by row.
    std::vector<SQLStatement> rows;
    // Queues an entity and returns its id for the links below. `corpus.entities` is keyed by name,
    // so names must be distinct or the later id replaces the earlier one.
    const auto entity = [&](const QString& type, const QString& name, const QString& normalized,
                            const QString& approval = u"auto"_s) {
        const QString id = makeIdentifier();
        corpus.entities.insert(name, id);
        rows.push_back(entityRow(id, project, type, name, normalized, approval));
        return id;
    };
    const QString gateway = entity(u"Module"_s, u"Billing Gateway"_s, u"billing gateway"_s);
    const QString stripe = entity(u"Technology"_s, u"Stripe"_s, u"stripe"_s);
    const QString rina = entity(u"Person"_s, u"রিনা"_s, u"রিনা"_s, u"proposed"_s);
    const QString billing = entity(u"Feature"_s, u"বিলিং"_s, u"বিলিং"_s);
    const QString hub = entity(u"Module"_s, u"Ledger Hub"_s, u"ledger hub"_s);
    QStringList serviceIDs;
    // The same padding as for the chunks, so that entity "Service07" pairs with chunk "F07".
    for (int i = 1; i <= 40; ++i) {
        const QString number = u"%1"_s.arg(i, 2, 10, QChar(u'0'));
        serviceIDs << entity(u"Module"_s, u"Service"_s + number, u"service"_s + number);
    }
    const QString billingAPI = entity(u"Module"_s, u"Billing API"_s, u"billing api"_s);
    const QString refunds = entity(u"Feature"_s, u"refunds"_s, u"refunds"_s, u"rejected"_s);

    // Relationships are queued after the entities, so both ends are inserted before the row that
    // joins them. The batch must keep this order if the schema enforces its references.
    rows.push_back(relationshipRow(project, gateway, stripe, u"USES_TECHNOLOGY"_s, 0.8, u"approved"_s, money.id));
    rows.push_back(relationshipRow(project, rina, gateway, u"RESPONSIBLE_FOR"_s, 0.7, u"proposed"_s, meeting.id));
    for (const QString& service : serviceIDs)
        rows.push_back(relationshipRow(project, hub, service, u"DEPENDS_ON"_s, 0.9, u"auto"_s, servicesDocument.id));
    // This has the highest confidence of the set, 0.95, yet is rejected. Ordering Stripe's links
    // by confidence alone would put it before the approved one at 0.8.
    rows.push_back(relationshipRow(project, stripe, billingAPI, u"INTEGRATES_WITH"_s, 0.95, u"rejected"_s,
                                   std::nullopt));

    // Works only for chunks stored by now: an unknown label gives an empty id, not an error.
    const auto chunk = [&](const QString& label) { return corpus.chunks.value(label); };
    rows.push_back(mentionRow(gateway, chunk(u"B1"_s)));
    rows.push_back(mentionRow(stripe, chunk(u"R1"_s)));
    rows.push_back(mentionRow(stripe, chunk(u"R2"_s)));
    rows.push_back(mentionRow(rina, chunk(u"M1"_s)));
    rows.push_back(mentionRow(billing, chunk(u"N1"_s)));
    // The list counts from 0 and the labels from 1: index 6 holds Service07 and is joined to
    // "F07".
    for (int i = 0; i < 40; ++i)
        rows.push_back(mentionRow(serviceIDs[i], chunk(u"F%1"_s.arg(i + 1, 2, 10, QChar(u'0')))));
    rows.push_back(mentionRow(billingAPI, chunk(u"B2"_s)));
    // M1 now mentions one proposed and one rejected entity, so it has no link to an automatically
    // accepted one.
    rows.push_back(mentionRow(refunds, chunk(u"M1"_s)));
    await(db->executeBatch(std::move(rows)));
    return corpus;
}

Corpus generate(const std::shared_ptr<Database>& db, const Scale& scale, const QString& model)
{
    // Only the model, the main project and the labels are filled in here; the chunk and entity
    // maps stay empty.
    Corpus corpus;
    corpus.model = model;
    corpus.projectID = insertProject(*db, u"Large"_s);
    const KnowledgeRepository repository{db};
    // One engine with a fixed seed feeds the words, the vectors and the relationships in turn.
    // Repeated runs draw the same numbers with the same standard library, but an added or removed
    // draw, or another number of dimensions, shifts everything drawn after it. Identifiers and
    // timestamps do not come from it.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> wordPick(0, 1999);
    std::normal_distribution<float> component(0.0f, 1.0f);

    constexpr int perDocument = 100;
    QStringList chunkIDs;
    chunkIDs.reserve(scale.chunks);
    // The last document takes the remainder: 250 chunks give doc0 and doc1 with 100 chunks and
    // doc2 with 50.
    for (int start = 0; start < scale.chunks; start += perDocument) {
        const KnowledgeDocument document = await(repository.upsertDocument(
            corpus.projectID, u"/large/doc%1.md"_s.arg(start / perDocument), DocumentKind::markdown, 1000));
        KnowledgeRepository::ChunkReplacement replacement;
        replacement.documentID = document.id;
        replacement.projectID = corpus.projectID;
        replacement.contentHash = hash(document.sourceURI);
        replacement.sourcePath = document.sourceURI;
        replacement.model = model;
        // `i` counts across the whole corpus, not within the document; the entity, section and
        // label numbers derive from it.
        for (int i = start; i < std::min(start + perDocument, scale.chunks); ++i) {
            QStringList words;
            for (int w = 0; w < 60; ++w)
                words << u"w%1"_s.arg(wordPick(random));
            // Names the entity that the mention rows later assign by the same rule. With 5000
            // entities, chunk 5003 names Entity3, because 5003 % 5000 = 3.
            if (scale.entities > 0)
                words << u"Entity%1"_s.arg(i % scale.entities);
            const QString content = words.join(u' ') + u'.';
            // The index is mixed in so that chunks with the same text still get different keys;
            // otherwise the later vector would replace the earlier one in `embeddings`.
            const QString chunkHash = hash(content + QString::number(i));
            // This local hides the function `vector()` for the rest of the loop body.
            std::vector<float> vector(std::size_t(scale.dimensions));
            // Summing the squares in double limits rounding over many dimensions. Dividing by the
            // root then gives length 1: (3, 4) has the sum 25 and becomes (0.6, 0.8).
            double norm = 0;
            for (float& value : vector) {
                value = component(random);
                norm += double(value) * value;
            }
            for (float& value : vector)
                value = float(value / std::sqrt(norm));
            replacement.chunks.push_back(
                {ChunkDraft{content, 80, u"Section %1"_s.arg(i), std::nullopt, std::nullopt, std::nullopt}, chunkHash,
                 u"{}"_s});
            replacement.embeddings.insert(chunkHash, std::move(vector));
        }
        // Appending document by document keeps position i equal to chunk i, which the mentions and
        // labels below depend on.
        chunkIDs << await(repository.replaceChunks(std::move(replacement)));
    }

    std::vector<SQLStatement> rows;
    QStringList entityIDs;
    for (int i = 0; i < scale.entities; ++i) {
        const QString id = makeIdentifier();
        entityIDs << id;
        rows.push_back(entityRow(id, corpus.projectID, u"Module"_s, u"Entity%1"_s.arg(i), u"entity%1"_s.arg(i),
                                 u"auto"_s));
    }
    // The upper bound is held at 0 when there are no entities, as a distribution from 0 to -1 is
    // not allowed. Nothing is drawn from it in that case.
    std::uniform_int_distribution<int> entityPick(0, std::max(scale.entities - 1, 0));
    std::uniform_real_distribution<double> confidence(0.3, 1.0);
    // Needs at least two entities, since a relationship must join two different ones.
    for (int i = 0; i < scale.relationships && scale.entities > 1; ++i) {
        const int source = entityPick(random);
        int target = entityPick(random);
        // Moves a self-link on to the next entity and wraps at the end: with 5000 entities, 4999
        // becomes 0.
        if (target == source)
            target = (target + 1) % scale.entities;
        rows.push_back(relationshipRow(corpus.projectID, entityIDs[source], entityIDs[target], u"DEPENDS_ON"_s,
                                       confidence(random), u"auto"_s, std::nullopt));
    }
    // Each chunk mentions the entity its text names.
    for (qsizetype i = 0; i < chunkIDs.size() && scale.entities > 0; ++i)
        rows.push_back(mentionRow(entityIDs[int(i % scale.entities)], chunkIDs[i]));
    // Relationships may repeat a (source, target) pair: the later one is dropped.
    for (SQLStatement& row : rows)
        row.sql.replace(u"INSERT INTO knowledge_relationships"_s, u"INSERT OR IGNORE INTO knowledge_relationships"_s);
    // Entities, relationships and mentions run in the order they were queued. As repeated pairs
    // are dropped, the table can end up with fewer relationships than `scale.relationships`.
    await(db->executeBatch(std::move(rows)));
    // Labels count from zero in storage order, so the first chunk is "G0".
    for (qsizetype i = 0; i < chunkIDs.size(); ++i)
        corpus.labels.insert(chunkIDs[i], u"G%1"_s.arg(i));
    return corpus;
}

} // namespace KnowledgeCorpus
