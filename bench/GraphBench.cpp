// The knowledge graph at realistic size: replaceDocumentGraph of a 200-chunk
// document (25 extracted entities and relationships) in a project that already
// holds 5,000 live entities and 100,000 chunks, and the same with every one of
// those entities rejected, so that mention matching has nothing to match (the
// difference is the share of mention matching); and expand over 50,000
// relationships with maxHops 2. Building the data is not timed.
#include "Core/Models/DateCoding.h"
#include "Knowledge/KnowledgeGraph/GraphRepository.h"
#include "Knowledge/KnowledgeGraph/RuleBasedExtractor.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "support/AsyncTest.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "QtBenchmarkMain.h"

#include <memory>

namespace {

const QStringList technologyWords{u"Redis"_qs, u"PostgreSQL"_qs, u"React"_qs, u"Stripe"_qs, u"Docker"_qs,
                                  u"Kubernetes"_qs, u"GraphQL"_qs, u"Sentry"_qs, u"Tailwind CSS"_qs,
                                  u"Spring Boot"_qs};

// Runs the collected statements and leaves the list ready for more. The clear matters: a
// moved-from vector has unspecified contents.
void batch(Database& db, std::vector<SQLStatement>& statements)
{
    await(db.executeBatch(std::move(statements)));
    statements.clear();
}

// Gives every fourth entity a name of two words: 8 is "Comp8 Gateway", 7 is "Comp7". The stored
// entities, the chunk texts and the relationship targets all take their names from here, which is
// what makes them match.
QString entityName(int i) { return i % 4 == 0 ? QStringLiteral("Comp%1 Gateway").arg(i) : QStringLiteral("Comp%1").arg(i); }

// About 2,400 characters: plain words, some entity names, some technologies.
QString chunkText(QRandomGenerator& random)
{
    QString text;
    // The length is tested before a word is added, so a text ends a little above 2,400 characters,
    // by at most its last word and separator.
    while (text.size() < 2400) {
        // Of 100 picks, 0 to 3 give an entity name, 4 and 5 a technology, and the other 94 a plain
        // word such as "w1234". The bound of 5,000 equals the number of stored entities, so a name
        // drawn here exists in the project.
        const int pick = random.bounded(100);
        if (pick < 4)
            text += entityName(random.bounded(5000));
        else if (pick < 6)
            text += technologyWords[random.bounded(technologyWords.size())];
        else
            text += QStringLiteral("w%1").arg(random.bounded(20000));
        // About one word in twelve ends a sentence.
        text += random.bounded(12) == 0 ? QStringLiteral(". ") : QStringLiteral(" ");
    }
    return text;
}

// What the graph benchmark shares between its calls: the database, and the chunks and extraction
// it passes in again for every replacement.
struct Fixture {
    QTemporaryDir folder;
    std::shared_ptr<Database> db;
    std::vector<GraphRepository::ChunkRef> chunks; // of the document "DOC"
    GraphExtraction extraction;
};

// 100,000 chunks in 500 documents, 5,000 entities (each mentioned once), and the
// 200 chunks of the document that is replaced.
Fixture& fixture()
{
    // Built on the first call and kept for the process. The library calls a benchmark function
    // several times while it settles the iteration count, and each call would otherwise insert the
    // 100,000 chunks again. Changes made to the database therefore carry over to later calls.
    static Fixture* made = [] {
        auto* f = new Fixture;
        f->db = std::make_shared<Database>(f->folder.filePath(QStringLiteral("bench.sqlite")));
        Database& db = *f->db;
        await(db.migrate(Migrations::all()));
        const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
        await(db.execute(
            QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('P', 'Bench', ?, ?)"),
            {now, now}));
        // The seed fixes all texts, but they also depend on the order of the chunkText calls,
        // since these draw from one generator.
        QRandomGenerator random(29);
        std::vector<SQLStatement> statements;
        const QString chunkInsert = QStringLiteral(
            "INSERT INTO document_chunks (id, document_id, project_id, content, chunk_index, token_count, "
            "content_hash, created_at) VALUES (?, ?, 'P', ?, ?, 600, 'h', ?)");
        const QString documentInsert =
            QStringLiteral("INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, created_at) "
                           "VALUES (?, 'P', ?, 'file', ?, 'markdown', ?)");
        // 500 documents of 200 chunks each. A document's row goes in ahead of its chunks, which
        // refer to it, and chunk 12 of document 7 is "D7-C12".
        for (int d = 0; d < 500; ++d) {
            const QString document = QStringLiteral("D%1").arg(d);
            statements.push_back({documentInsert, {document, document, QStringLiteral("/docs/%1.md").arg(d), now}});
            for (int c = 0; c < 200; ++c) {
                statements.push_back(
                    {chunkInsert, {QStringLiteral("%1-C%2").arg(document).arg(c), document, chunkText(random), c, now}});
            }
            // Keeps the texts waiting in memory bounded. A document adds 201 statements, so the
            // list passes 20,000 with every hundredth document (20,100) and is sent five times.
            if (statements.size() > 20000)
                batch(db, statements);
        }
        // Types alternate between Feature and Module. Every third entity is "auto" and the others
        // are "proposed"; none is rejected, so all 5,000 start out live.
        for (int i = 0; i < 5000; ++i) {
            const QString id = QStringLiteral("E%1").arg(i);
            const QString name = entityName(i);
            statements.push_back({QStringLiteral("INSERT INTO knowledge_entities (id, project_id, entity_type, name, "
                                                 "normalized_name, approval_status, source_reference, created_at) "
                                                 "VALUES (?, 'P', ?, ?, ?, ?, 'D0', ?)"),
                                  {id, i % 2 ? QStringLiteral("Module") : QStringLiteral("Feature"), name,
                                   name.toLower(), i % 3 ? QStringLiteral("proposed") : QStringLiteral("auto"), now}});
            // The mention is assigned by number, whatever the chunk's text says: entity 1234 goes
            // to "D234-C34". The pairs repeat after 1,000 entities, so 1,000 chunks carry five
            // mentions each.
            statements.push_back({QStringLiteral("INSERT INTO entity_mentions (entity_id, chunk_id) VALUES (?, ?)"),
                                  {id, QStringLiteral("D%1-C%2").arg(i % 500).arg(i % 200)}});
        }
        statements.push_back({documentInsert, {QStringLiteral("DOC"), QStringLiteral("Design"),
                                               QStringLiteral("/docs/design.md"), now}});
        for (int c = 0; c < 200; ++c) {
            // Ten chunks share a section title: chunk 37 is in "Design > Section 3". The same id
            // and text go into the table and into the fixture's list, so the replacement receives
            // chunks that exist in the database.
            GraphRepository::ChunkRef chunk{QStringLiteral("DOC-C%1").arg(c), chunkText(random),
                                            QStringLiteral("Design > Section %1").arg(c / 10)};
            statements.push_back({chunkInsert, {chunk.id, QStringLiteral("DOC"), chunk.content, c, now}});
            // Must follow the insert above, which still reads the chunk's id and content.
            f->chunks.push_back(std::move(chunk));
        }
        batch(db, statements);
        // Copies the write-ahead log left by the build into the database file and cuts it to zero
        // length, so the timed work does not begin with a huge log.
        await(db.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));

        for (int i = 0; i < 25; ++i) {
            f->extraction.entities.push_back(
                {QStringLiteral("Topic %1").arg(i), QStringLiteral("Feature"), QStringLiteral("a short phrase")});
            // Each relationship leads from a new topic to an entity the project already holds:
            // topic 3 points to "Comp21", topic 24 to "Comp168 Gateway".
            f->extraction.relationships.push_back({QStringLiteral("Topic %1").arg(i), entityName(i * 7),
                                                   QStringLiteral("RELATED_TO"), 0.7});
        }
        return f;
    }();
    return *made;
}

// Arg 1: the project's 5,000 entities are live; 0: all rejected, so no chunk is
// matched against them.
void BM_replaceDocumentGraph(benchmark::State& state)
{
    Fixture& f = fixture();
    GraphRepository graph{f.db};
    const bool live = state.range(0) == 1;
    // Done before the warm-up, so that the stored graph already reflects the rejection when timing
    // starts. The pattern takes an E followed by a digit, which covers the fixture's E0 to E4999.
    if (!live)
        await(f.db->execute(QStringLiteral("UPDATE knowledge_entities SET approval_status = 'rejected' "
                                                    "WHERE id GLOB 'E[0-9]*'")));
    // One warm-up run stores the document's own entities and mentions.
    await(graph.replaceDocumentGraph(u"P"_qs, u"DOC"_qs, DocumentKind::markdown, f.chunks, f.extraction));
    // The input is the same in every round, and each round replaces what the one before it stored.
    for (auto _ : state)
        await(graph.replaceDocumentGraph(u"P"_qs, u"DOC"_qs, DocumentKind::markdown, f.chunks, f.extraction));
    // Counts the mentions left on the document's chunks, so that the two arguments can be compared
    // by what was matched as well as by time. COUNT gives one row even when nothing matches, so
    // front() has a row to read.
    const auto mentions = await(
        f.db->query(QStringLiteral("SELECT COUNT(*) AS n FROM entity_mentions m JOIN document_chunks c "
                                   "ON c.id = m.chunk_id WHERE c.document_id = 'DOC'")));
    state.counters["mentions"] = double(mentions.front().integer(QStringLiteral("n")).value_or(0));
    // The fixture outlives this call, so the entities are made live again for the next one. All
    // become "proposed", including those built as "auto".
    if (!live)
        await(f.db->execute(QStringLiteral("UPDATE knowledge_entities SET approval_status = 'proposed' "
                                                    "WHERE id GLOB 'E[0-9]*'")));
}
BENCHMARK(BM_replaceDocumentGraph)->ArgName("live")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3);

// The rule step alone, per 2,400-character chunk.
void BM_technologies(benchmark::State& state)
{
    QRandomGenerator random(3);
    const QString text = chunkText(random);
    for (auto _ : state)
        benchmark::DoNotOptimize(RuleBasedExtractor::technologies(text, DocumentKind::markdown));
}
BENCHMARK(BM_technologies)->Unit(benchmark::kMicrosecond);

// Measures the graph walk alone: entities and edges are built in memory, and no database takes
// part. With 50,000 edges over 10,000 entities, an entity has on average five edges leaving it and
// five arriving.
void BM_expand(benchmark::State& state)
{
    QRandomGenerator random(5);
    const int entityCount = 10000;
    std::vector<GraphRepository::Entity> entities;
    for (int i = 0; i < entityCount; ++i)
        entities.push_back({QStringLiteral("E%1").arg(i), u"Module"_qs, entityName(i), entityName(i).toLower(), u"auto"_qs});
    std::vector<GraphRepository::Edge> edges;
    for (int i = 0; i < 50000; ++i) {
        GraphRepository::Edge edge;
        edge.id = QStringLiteral("R%1").arg(i);
        // Both ends are drawn independently, so an edge may join an entity to itself and a pair
        // may occur more than once. Each edge holds its own copies of its two entities.
        edge.source = entities[std::size_t(random.bounded(entityCount))];
        edge.target = entities[std::size_t(random.bounded(entityCount))];
        edge.type = u"RELATED_TO"_qs;
        edge.confidence = random.generateDouble();
        // About one edge in twenty, some 2,500 of them, is approved.
        edge.approval = random.bounded(20) == 0 ? u"approved"_qs : u"proposed"_qs;
        edge.method = u"ai"_qs;
        edges.push_back(std::move(edge));
    }
    // Seeds are entity ids, in the "E" form given to the entities above, not names.
    const QStringList seeds{u"E1"_qs, u"E2"_qs, u"E3"_qs};
    std::size_t reached = 0;
    std::size_t path = 0;
    for (auto _ : state) {
        const auto expansion = GraphRepository::expand(seeds, edges, 2);
        reached = std::size_t(expansion.entityHop.size());
        path = expansion.path.size();
    }
    // Sizes from the last round; the seeds and edges are the same in each. They show how much of
    // the graph two hops covered, which the time alone does not tell.
    state.counters["reached"] = double(reached);
    state.counters["path"] = double(path);
}
BENCHMARK(BM_expand)->Unit(benchmark::kMillisecond);

} // namespace

QT_BENCHMARK_MAIN()
