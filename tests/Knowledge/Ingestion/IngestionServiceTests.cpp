#include "IngestionTestSupport.h"

#include "Core/Models/AudioChannel.h"
#include "Knowledge/Extraction/ExtractionError.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lines of about ten tokens each, so that with a chunker of 10 target tokens
// every line is a chunk of its own.
QByteArray numberedLines(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("row %1 of the inventory list\n").arg(i, 4, 10, QLatin1Char('0')).toUtf8();
    return text;
}

const QByteArray notes = "# Release\n\nWe ship on Friday after the review.\n\n## Risks\n\nThe build server is slow.\n";

class IngestionServiceTest : public IngestionFixture {};

// --- The queue

TEST_F(IngestionServiceTest, queueKeepsOneEntryPerIdAndRaisesItsForce)
{
    meetingActive = true; // the worker waits, so the queue stays as enqueued
    IngestionService& ingestion = makeService();
    ingestion.enqueue({"a", "b"}, false);
    ingestion.enqueue({"b", "c", "c"}, true);
    using Entries = std::vector<std::pair<QString, bool>>;
    EXPECT_EQ(ingestion.queued(), (Entries{{"a", false}, {"b", true}, {"c", true}}));

    ingestion.cancel("b");
    EXPECT_EQ(ingestion.queued(), (Entries{{"a", false}, {"c", true}}));
    await(ingestion.cancelAll());
    EXPECT_TRUE(ingestion.queued().empty());
    EXPECT_FALSE(ingestion.isWorking());
}

TEST_F(IngestionServiceTest, anEmptyListStartsAWorkerThatEndsAtOnce)
{
    IngestionService& ingestion = makeService();
    ingestion.enqueue({}, false);
    EXPECT_TRUE(FakeOpenAIServer::waitUntil([&] { return !ingestion.isWorking(); }));
    EXPECT_TRUE(events.empty());
}

TEST_F(IngestionServiceTest, aMeetingPausesTheQueueUntilItEnds)
{
    meetingActive = true;
    IngestionService& ingestion = makeService();
    QStringList ids;
    for (const char* name : {"one.md", "two.md", "three.md"})
        ids << fileDocument(QString::fromLatin1(name), notes, DocumentKind::markdown).id;
    ingestion.enqueue(ids, false);

    // Several checks, one pause event, no work.
    ASSERT_TRUE(FakeOpenAIServer::waitUntil([&] { return meetingChecks >= 4; }));
    EXPECT_EQ(events, (std::vector<Event>{Event::pausedOf(true)}));
    EXPECT_EQ(server.requestCount(), 0);

    meetingActive = false;
    ASSERT_TRUE(waitForFinished(3));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], Event::pausedOf(true));
    EXPECT_EQ(events[1], Event::pausedOf(false));
    // Then each document in queue order, each with its whole progress.
    std::vector<QString> order;
    for (const Event& event : events) {
        if (event.kind == Event::Kind::finished)
            order.push_back(event.documentID);
    }
    EXPECT_EQ(order, (std::vector<QString>{ids[0], ids[1], ids[2]}));
    for (const QString& id : ids) {
        EXPECT_EQ(progressOf(id), (std::vector<double>{0.05, 0.2, 0.9, 0.95})) << id.toStdString();
        EXPECT_EQ(document(id).status, IndexingStatus::indexed);
    }
    EXPECT_EQ(std::count(events.begin(), events.end(), Event::pausedOf(false)), 1);
}

TEST_F(IngestionServiceTest, aMeetingThatStartsDuringADocumentWaitsForItsEnd)
{
    IngestionService& ingestion = makeService();
    const QString first = fileDocument("first.md", notes, DocumentKind::markdown).id;
    const QString second = fileDocument("second.md", notes + "More.", DocumentKind::markdown).id;
    // The meeting starts while the first document's vectors are requested.
    server.setResponder(FakeOpenAIServer::Route::embeddings, [this](const FakeOpenAIServer::Request& request) {
        meetingActive = true;
        return FakeOpenAIServer::deterministicEmbeddings()(request);
    });
    ingestion.enqueue({first, second}, false);
    ASSERT_TRUE(waitForFinished(1));
    ASSERT_TRUE(FakeOpenAIServer::waitUntil([&] { return events.back() == Event::pausedOf(true); }));
    EXPECT_EQ(document(first).status, IndexingStatus::indexed);
    EXPECT_EQ(document(second).status, IndexingStatus::pending);
    await(ingestion.cancelAll());
    EXPECT_EQ(events.back(), Event::pausedOf(true)); // no resume after a cancellation
    EXPECT_EQ(document(second).status, IndexingStatus::pending);
}

// --- One document's run

TEST_F(IngestionServiceTest, anUnchangedIndexedDocumentIsSkippedUnlessForced)
{
    makeService();
    const QString id = fileDocument("notes.md", notes, DocumentKind::markdown).id;
    runAll({id}, false);
    const int requests = server.requestCount();
    ASSERT_GT(requests, 0);
    const auto firstChunks = chunks(id);

    events.clear();
    runAll({id}, false);
    EXPECT_EQ(eventsOf(id), (std::vector<Event>{Event::progressOf(id, 0.05), Event::finishedOf(id, projectID)}));
    EXPECT_EQ(server.requestCount(), requests);
    EXPECT_EQ(document(id).status, IndexingStatus::indexed);

    // Forced: stored again, every vector found by its hash, nothing requested.
    events.clear();
    runAll({id}, true);
    EXPECT_EQ(progressOf(id), (std::vector<double>{0.05, 0.2, 0.95}));
    EXPECT_EQ(server.requestCount(), requests);
    EXPECT_EQ(chunks(id).size(), firstChunks.size());
    EXPECT_EQ(document(id).embeddedCount, document(id).chunkCount);

    using Job = std::tuple<QString, QString, std::optional<QString>>;
    EXPECT_EQ(jobs(id), (std::vector<Job>{{"index", "completed", std::nullopt},
                                          {"index", "skipped", std::nullopt},
                                          {"reindex", "completed", std::nullopt}}));
}

TEST_F(IngestionServiceTest, keywordOnlyOrChunklessDocumentsAreNeverSkipped)
{
    makeService();
    apiKey.reset();
    const QString id = fileDocument("notes.md", notes, DocumentKind::markdown).id;
    runAll({id}, false);
    EXPECT_EQ(document(id).status, IndexingStatus::keywordOnly);

    apiKey = QStringLiteral("sk-test-key");
    runAll({id}, false); // same bytes, but keyword-only: processed again
    EXPECT_EQ(document(id).status, IndexingStatus::indexed);
    EXPECT_GT(server.requestCount(), 0);
}

TEST_F(IngestionServiceTest, identicalTextsAreRequestedOnceAndShareTheirVector)
{
    makeService();
    settings.chunker = Chunker{10, 13, 0};
    const QString id = fileDocument("dup.jsonl", "same line of data here\nsame line of data here\n", DocumentKind::data).id;
    runAll({id}, false);
    const auto stored = chunks(id);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].embedded && stored[1].embedded);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.request(0).inputs().size(), 1);
}

TEST_F(IngestionServiceTest, slicesOf64ReportTheirProgress)
{
    makeService();
    settings.chunker = Chunker{10, 13, 0};
    const QString id = fileDocument("rows.jsonl", numberedLines(130), DocumentKind::data).id;
    runAll({id}, false);
    ASSERT_EQ(server.requestCount(), 3);
    EXPECT_EQ(server.request(2).inputs().size(), 2);
    const std::vector<double> progress = progressOf(id);
    ASSERT_EQ(progress.size(), 6u);
    EXPECT_DOUBLE_EQ(progress[2], 0.25 + 0.65 * 64 / 130);
    EXPECT_DOUBLE_EQ(progress[3], 0.25 + 0.65 * 128 / 130);
    EXPECT_DOUBLE_EQ(progress[4], 0.9);
    EXPECT_EQ(document(id).embeddedCount, 130);
}

TEST_F(IngestionServiceTest, aRenamedDocumentGetsNewHashes)
{
    makeService();
    const QString meetingID = SampleRows::meeting(*db, projectID, QDateTime::currentDateTimeUtc());
    SampleRows::segment(*db, meetingID, 5400, QStringLiteral("We ship on Friday."));
    const QString id = await(repository.upsertMeetingDocument(projectID, meetingID, QStringLiteral("Weekly sync"))).id;
    runAll({id}, false);
    const QString firstHash =
        rows(QStringLiteral("SELECT content_hash FROM document_chunks WHERE document_id = ?"), {id}).front().text("content_hash").value();
    exec(QStringLiteral("UPDATE documents SET name = 'Release sync' WHERE id = ?"), {id});
    const int before = server.requestCount();
    runAll({id}, true);
    EXPECT_NE(rows(QStringLiteral("SELECT content_hash FROM document_chunks WHERE document_id = ?"), {id})
                  .front()
                  .text("content_hash"),
              firstHash);
    EXPECT_EQ(server.requestCount(), before + 1);
    // The embedded text is the name and section, a blank line and the transcript line.
    EXPECT_EQ(server.request().inputs(), (QStringList{u"Release sync \u203A 00:05\u201300:05\n\n[00:05] Speaker: We ship on Friday."_qs}));
}

// --- The failure table

TEST_F(IngestionServiceTest, withoutAKeyChunksAreStoredWithoutVectors)
{
    makeService();
    const QString id = fileDocument("notes.md", notes, DocumentKind::markdown).id;
    runAll({id}, false); // with vectors
    ASSERT_GT(vectorCount(id, settings.embeddingModel), 0);

    apiKey.reset();
    events.clear();
    const int requests = server.requestCount();
    runAll({id}, true);
    const KnowledgeDocument after = document(id);
    EXPECT_EQ(after.status, IndexingStatus::keywordOnly);
    EXPECT_EQ(after.errorMessage, QStringLiteral("Add an OpenAI API key to enable semantic search."));
    EXPECT_GT(after.chunkCount, 0);
    EXPECT_EQ(after.embeddedCount, 0); // the earlier vectors went with the earlier chunks
    EXPECT_EQ(server.requestCount(), requests);
    EXPECT_EQ(progressOf(id), (std::vector<double>{0.05, 0.2, 0.95}));
    EXPECT_EQ(std::get<1>(jobs(id).back()), QStringLiteral("partial"));
    EXPECT_EQ(std::get<2>(jobs(id).back()), QStringLiteral("Add an OpenAI API key to enable semantic search."));
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("Indexed document: kind=markdown chunks=%1 embedded=0 status=keyword_only")
                                           .arg(after.chunkCount)))
        << diagnostics().join(u'\n').toStdString();
}

TEST_F(IngestionServiceTest, aFailedSecondSliceKeepsTheFirstSlicesVectors)
{
    makeService();
    settings.chunker = Chunker{10, 13, 0};
    server.setResponder(FakeOpenAIServer::Route::embeddings, [](const FakeOpenAIServer::Request& request) {
        return request.inputs().contains(QStringLiteral("rows.jsonl\n\nrow 0000 of the inventory list"))
                   ? FakeOpenAIServer::deterministicEmbeddings()(request)
                   : FakeOpenAIServer::Answer::json(401, FakeOpenAIServer::error(QStringLiteral("bad key")));
    });
    const QString id = fileDocument("rows.jsonl", numberedLines(130), DocumentKind::data).id;
    runAll({id}, false);

    const KnowledgeDocument after = document(id);
    EXPECT_EQ(after.status, IndexingStatus::keywordOnly);
    EXPECT_EQ(after.errorMessage,
              QStringLiteral("Semantic index incomplete: OpenAI rejected the API key. Replace it in Settings \u2192 AI."));
    EXPECT_EQ(after.chunkCount, 130);
    EXPECT_EQ(after.embeddedCount, 64);
    EXPECT_EQ(server.requestCount(), 2); // a rejected key is not retried
    const std::vector<double> progress = progressOf(id);
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_DOUBLE_EQ(progress[2], 0.25 + 0.65 * 64 / 130);
    EXPECT_EQ(progress[3], 0.95);
    EXPECT_EQ(std::get<1>(jobs(id).back()), QStringLiteral("partial"));
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("Indexed document: kind=data chunks=130 embedded=64 status=keyword_only")));
}

TEST_F(IngestionServiceTest, unreadableSourcesFailOrGoMissing)
{
    makeService();
    const QString garbage = fileDocument("broken.pdf", "%PDF-1.7 this is no PDF at all", DocumentKind::pdf).id;
    const KnowledgeDocument gone = fileDocument("gone.md", notes, DocumentKind::markdown);
    runAll({gone.id}, false);
    ASSERT_TRUE(QFile::remove(gone.sourceURI));
    const QString meetingID = SampleRows::meeting(*db, projectID, QDateTime::currentDateTimeUtc());
    const QString silent = await(repository.upsertMeetingDocument(projectID, meetingID, QStringLiteral("Quiet"))).id;
    const QString empty = fileDocument("empty.md", "   \n\n  \n", DocumentKind::markdown).id;

    events.clear();
    runAll({garbage, gone.id, silent, empty}, false);

    const KnowledgeDocument broken = document(garbage);
    EXPECT_EQ(broken.status, IndexingStatus::failed);
    ASSERT_TRUE(broken.errorMessage);
    EXPECT_EQ(jobs(garbage).back(), std::make_tuple(QStringLiteral("index"), QStringLiteral("failed"), broken.errorMessage));
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("Indexing failed: kind=pdf error=") + *broken.errorMessage));

    const KnowledgeDocument missing = document(gone.id);
    EXPECT_EQ(missing.status, IndexingStatus::missing);
    EXPECT_EQ(missing.errorMessage, QStringLiteral("Not found at ") + gone.sourceURI);
    EXPECT_GT(missing.chunkCount, 0); // still searchable
    EXPECT_EQ(jobs(gone.id).back(), std::make_tuple(QStringLiteral("index"), QStringLiteral("failed"),
                                                    std::optional<QString>(QStringLiteral("missing"))));
    EXPECT_EQ(eventsOf(gone.id), (std::vector<Event>{Event::progressOf(gone.id, 0.05), Event::finishedOf(gone.id, projectID)}));

    EXPECT_EQ(document(silent).status, IndexingStatus::missing);
    EXPECT_EQ(document(silent).errorMessage, QStringLiteral("The meeting has no transcript."));
    EXPECT_EQ(eventsOf(silent).size(), 2u);

    EXPECT_EQ(document(empty).status, IndexingStatus::failed);
    EXPECT_EQ(document(empty).errorMessage, ExtractionError::empty().description());
}

TEST_F(IngestionServiceTest, aWithdrawnRecordLosesItsDocument)
{
    makeService();
    const QString recordID = QStringLiteral("4F1D2C3B-0000-4000-8000-000000000001");
    records.insert(recordID, QStringLiteral("Decision: Ship on Friday\nThe team agreed."));
    const QString id = await(repository.upsertRecordDocument(projectID, recordID, QStringLiteral("Decision: Ship on Friday"))).id;
    runAll({id}, true);
    EXPECT_EQ(document(id).status, IndexingStatus::indexed);
    EXPECT_EQ(jobs(id).back(), std::make_tuple(QStringLiteral("reindex"), QStringLiteral("completed"), std::optional<QString>()));

    records.clear();
    events.clear();
    runAll({id}, true);
    EXPECT_FALSE(await(repository.document(id)));
    EXPECT_EQ(events, (std::vector<Event>{Event::progressOf(id, 0.05), Event::finishedOf(id, projectID)}));
    EXPECT_EQ(count(QStringLiteral("document_chunks")), 0);
}

TEST_F(IngestionServiceTest, aFailedStoreKeepsThePreviousChunksWhole)
{
    makeService();
    const KnowledgeDocument doc = fileDocument("notes.md", notes, DocumentKind::markdown);
    runAll({doc.id}, false);
    const auto before = chunks(doc.id);
    const qint64 fullText = count(QStringLiteral("documents_fts"));
    const qint64 vectorsBefore = vectorCount(doc.id, settings.embeddingModel);

    exec(QStringLiteral("CREATE TEMP TRIGGER refuse_chunks BEFORE INSERT ON document_chunks "
                        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
    writeFile("notes.md", notes + "\nA new paragraph.\n");
    runAll({doc.id}, false);

    const KnowledgeDocument after = document(doc.id);
    EXPECT_EQ(after.status, IndexingStatus::failed);
    ASSERT_TRUE(after.errorMessage);
    EXPECT_TRUE(after.errorMessage->contains(QStringLiteral("disk is full"))) << after.errorMessage->toStdString();
    EXPECT_EQ(chunks(doc.id), before);
    EXPECT_EQ(count(QStringLiteral("documents_fts")), fullText);
    EXPECT_EQ(vectorCount(doc.id, settings.embeddingModel), vectorsBefore);
    EXPECT_EQ(std::get<1>(jobs(doc.id).back()), QStringLiteral("failed"));
}

TEST_F(IngestionServiceTest, cancellingInARetryWaitLeavesTheDocumentPending)
{
    timing = {60000ms, 5000ms}; // a long wait to cancel in
    server.setResponder(FakeOpenAIServer::Route::embeddings, [](const FakeOpenAIServer::Request&) {
        return FakeOpenAIServer::Answer::json(503, FakeOpenAIServer::error(QStringLiteral("busy")));
    });
    IngestionService& ingestion = makeService();
    const QString id = fileDocument("notes.md", notes, DocumentKind::markdown).id;
    const QString next = fileDocument("next.md", notes, DocumentKind::markdown).id;
    ingestion.enqueue({id, next}, false);
    ASSERT_TRUE(server.waitForRequests(1, 10000ms));

    const auto started = std::chrono::steady_clock::now();
    await(ingestion.cancelAll());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30000ms); // long before the wait's end

    EXPECT_EQ(document(id).status, IndexingStatus::pending);
    EXPECT_FALSE(document(id).errorMessage);
    EXPECT_EQ(jobs(id).back(), std::make_tuple(QStringLiteral("index"), QStringLiteral("cancelled"), std::optional<QString>()));
    EXPECT_EQ(eventsOf(id).back(), Event::finishedOf(id, projectID));
    EXPECT_EQ(document(next).status, IndexingStatus::pending);
    EXPECT_TRUE(eventsOf(next).empty());
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_FALSE(ingestion.isWorking());
}

// --- The embedding model changes

TEST_F(IngestionServiceTest, aNewModelIsUsedOnlyAfterAForcedReindex)
{
    makeService();
    const QString id = fileDocument("notes.md", notes, DocumentKind::markdown).id;
    runAll({id}, false);
    const qint64 stored = vectorCount(id, QStringLiteral("text-embedding-3-small"));
    ASSERT_GT(stored, 0);

    settings.embeddingModel = QStringLiteral("text-embedding-3-large");
    const int requests = server.requestCount();
    runAll({id}, false); // unchanged and indexed: skipped, old vectors stay
    EXPECT_EQ(server.requestCount(), requests);
    EXPECT_EQ(vectorCount(id, QStringLiteral("text-embedding-3-small")), stored);

    runAll({id}, true); // no vector of the new model yet: every text is requested, the old ones go
    EXPECT_GT(server.requestCount(), requests);
    EXPECT_EQ(server.request().json.value("model").toString(), QStringLiteral("text-embedding-3-large"));
    EXPECT_EQ(vectorCount(id, QStringLiteral("text-embedding-3-large")), stored);
    EXPECT_EQ(vectorCount(id, QStringLiteral("text-embedding-3-small")), 0);
}

// --- Mended: a cancelled worker takes no new entry

TEST_F(IngestionServiceTest, entriesQueuedWhileCancellingGoToAFreshWorker)
{
    // The first document's request is held until it is cancelled.
    server.enqueue(FakeOpenAIServer::Route::embeddings, FakeOpenAIServer::Answer::held());
    IngestionService& ingestion = makeService();
    const QString first = fileDocument("first.md", notes, DocumentKind::markdown).id;
    const QString second = fileDocument("second.md", notes + "Second.", DocumentKind::markdown).id;
    ingestion.enqueue({first}, false);
    ASSERT_TRUE(server.waitForRequests(1, 10000ms));

    auto cancelling = ingestion.cancelAll();
    ingestion.enqueue({second}, false);
    await(std::move(cancelling));
    ASSERT_TRUE(waitForFinished(2));

    EXPECT_EQ(document(first).status, IndexingStatus::pending);
    EXPECT_EQ(document(second).status, IndexingStatus::indexed);
    EXPECT_EQ(std::get<1>(jobs(second).back()), QStringLiteral("completed"));
}

TEST_F(IngestionServiceTest, aCancelledPausedWorkerDoesNotSpin)
{
    meetingActive = true;
    meetingRecheck = 200ms;
    IngestionService& ingestion = makeService();
    ingestion.enqueue({"a"}, false);
    ASSERT_TRUE(FakeOpenAIServer::waitUntil([&] { return meetingChecks >= 1; }));
    auto cancelling = ingestion.cancelAll();
    ingestion.enqueue({"b"}, false);
    await(std::move(cancelling));

    const int checks = meetingChecks;
    FakeOpenAIServer::waitUntil([] { return false; }, 500ms);
    // A fresh worker checks every 200 ms; a spinning one would check thousands of times.
    EXPECT_LE(meetingChecks - checks, 5);
    EXPECT_EQ(ingestion.queued(), (std::vector<std::pair<QString, bool>>{{"b", false}}));
    await(ingestion.cancelAll());
}

// --- Mended: the file is read safely

TEST_F(IngestionServiceTest, aFileReplacedByAFifoOrALinkFailsClearly)
{
    makeService();
    const KnowledgeDocument fifo = fileDocument("pipe.md", notes, DocumentKind::markdown);
    ASSERT_TRUE(QFile::remove(fifo.sourceURI));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo.sourceURI).constData(), 0600), 0);
    const QString secret = writeFile("id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
    const KnowledgeDocument link = fileDocument("linked.md", notes, DocumentKind::markdown);
    ASSERT_TRUE(QFile::remove(link.sourceURI));
    ASSERT_TRUE(QFile::link(secret, link.sourceURI));

    runAll({fifo.id, link.id}, false); // would hang on the FIFO

    EXPECT_EQ(document(fifo.id).status, IndexingStatus::failed);
    EXPECT_EQ(document(fifo.id).errorMessage, QStringLiteral("Could not read the file: it is not a regular file."));
    EXPECT_EQ(document(link.id).status, IndexingStatus::failed);
    EXPECT_EQ(document(link.id).errorMessage, QStringLiteral("Could not read the file: the path is now a symbolic link."));
    EXPECT_EQ(server.requestCount(), 0); // nothing of the key was sent
}

TEST(IngestionReadSource, readsRegularFilesWithinTheLimitOnly)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("data.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100, 'x'));
    file.close();

    EXPECT_EQ(IngestionService::readSourceFile(path, 100), QByteArray(100, 'x'));
    EXPECT_EQ(IngestionService::readSourceFile(folder.filePath("none.txt"), 100), std::nullopt);
    try {
        IngestionService::readSourceFile(path, 99);
        ADD_FAILURE() << "a file above the limit was read";
    } catch (const ExtractionError& error) {
        EXPECT_EQ(error.kind(), ExtractionError::Kind::unreadable);
    }
    try {
        IngestionService::readSourceFile(folder.path(), 100);
        ADD_FAILURE() << "a folder was read";
    } catch (const ExtractionError& error) {
        EXPECT_EQ(error.reason(), QStringLiteral("it is not a regular file."));
    }
}

// --- Graph hook

TEST_F(IngestionServiceTest, theGraphGetsTheStoredChunksAndProseGetsAnExtraction)
{
    makeService();
    const QString prose = fileDocument("notes.md", notes, DocumentKind::markdown).id;
    const QString code = fileDocument("main.cpp", "int main() {\n    return 0;\n}\n", DocumentKind::code).id;
    runAll({prose, code}, false);

    ASSERT_EQ(graphCalls.size(), 2u);
    ASSERT_EQ(extractions.size(), 1u); // code gets the rules only
    EXPECT_EQ(extractions[0].name, QStringLiteral("notes.md"));
    EXPECT_EQ(extractions[0].kind, DocumentKind::markdown);
    EXPECT_TRUE(extractions[0].text.contains(QStringLiteral("We ship on Friday after the review.")));
    EXPECT_TRUE(graphCalls[0].ai);
    EXPECT_FALSE(graphCalls[1].ai);
    EXPECT_EQ(graphCalls[1].kind, DocumentKind::code);
    for (const GraphCall& call : graphCalls) {
        EXPECT_EQ(call.projectID, projectID);
        const auto stored = chunks(call.documentID);
        const auto ids = rows(QStringLiteral("SELECT id FROM document_chunks WHERE document_id = ? ORDER BY chunk_index"),
                              {call.documentID});
        ASSERT_EQ(call.chunks.size(), stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            EXPECT_EQ(call.chunks[i].id, ids[i].text("id"));
            EXPECT_EQ(call.chunks[i].content, stored[i].draft.content);
            EXPECT_EQ(call.chunks[i].sectionTitle, stored[i].draft.sectionTitle);
        }
    }
}

TEST_F(IngestionServiceTest, graphFailuresAreOnlyLogged)
{
    makeService();
    extractionFailure = QStringLiteral("model unavailable");
    graphFailure = QStringLiteral("graph store locked");
    const QString id = fileDocument("notes.md", notes, DocumentKind::markdown).id;
    runAll({id}, false);

    EXPECT_EQ(document(id).status, IndexingStatus::indexed);
    ASSERT_EQ(graphCalls.size(), 1u);
    EXPECT_FALSE(graphCalls[0].ai); // the rules still run
    const QStringList lines = diagnostics();
    EXPECT_TRUE(lines.contains(QStringLiteral("Graph extraction failed: kind=markdown error=model unavailable")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Graph update failed: graph store locked")));

    // Switched off: no extractor, the rules only.
    extractorOn = false;
    extractions.clear();
    runAll({id}, true);
    EXPECT_TRUE(extractions.empty());
    EXPECT_EQ(graphCalls.size(), 2u);
}

// --- Transcript text and chunk metadata

TEST(IngestionTranscript, linesCarryClockSpeakerAndText)
{
    const auto segment = [](qint64 startMs, AudioChannel channel, std::optional<int> speaker, const char* text) {
        TranscriptSegment s;
        s.startMs = startMs;
        s.channel = channel;
        s.speaker = speaker;
        s.text = QString::fromUtf8(text);
        return s;
    };
    const std::vector<TranscriptSegment> segments{
        segment(5400, AudioChannel::me, 3, "Can we ship?"),
        segment(3599999, AudioChannel::remote, 0, "Yes."),
        segment(3600000, AudioChannel::remote, std::nullopt, "Friday."),
    };
    EXPECT_EQ(IngestionService::transcriptText(segments),
              QStringLiteral("[00:05] You: Can we ship?\n[59:59] Speaker 1: Yes.\n[1:00:00] Speaker: Friday."));
    EXPECT_EQ(IngestionService::transcriptText({}), QString());
}

TEST(IngestionMetadata, sortedKeysWithoutSpacesAndEscapedSlashes)
{
    const auto doc = [](const char* name, const char* uri, DocumentKind kind) {
        KnowledgeDocument d;
        d.name = QString::fromUtf8(name);
        d.sourceURI = QString::fromUtf8(uri);
        d.kind = kind;
        return d;
    };
    ChunkDraft plain;
    ChunkDraft lines;
    lines.startLine = 10;
    lines.endLine = 42;
    ChunkDraft page;
    page.pageNumber = 3;
    ChunkDraft startOnly;
    startOnly.startLine = 5;

    EXPECT_EQ(IngestionService::metadata(plain, doc("notes.md", "/home/u/notes.md", DocumentKind::markdown)),
              QStringLiteral(R"({"file":"notes.md","kind":"markdown"})"));
    EXPECT_EQ(IngestionService::metadata(lines, doc("Parser.TS", "/src/Parser.TS", DocumentKind::code)),
              QStringLiteral(R"({"file":"Parser.TS","kind":"code","language":"ts","lines":[10,42]})"));
    EXPECT_EQ(IngestionService::metadata(page, doc("spec.pdf", "/docs/spec.pdf", DocumentKind::pdf)),
              QStringLiteral(R"({"file":"spec.pdf","kind":"pdf","page":3})"));
    EXPECT_EQ(IngestionService::metadata(startOnly, doc("Makefile", "/src/Makefile", DocumentKind::code)),
              QStringLiteral(R"({"file":"Makefile","kind":"code","language":""})"));
    EXPECT_EQ(IngestionService::metadata(plain, doc("a/b \"q\"", "meeting:X", DocumentKind::meeting)),
              QStringLiteral(R"({"file":"a\/b \"q\"","kind":"meeting"})"));
}

TEST(IngestionEmbedText, isTheNameSectionAndContentRedacted)
{
    ChunkDraft draft;
    draft.content = QStringLiteral("Key sk-proj-abcdefghijklmnopqrstuvwxyz0123 here");
    draft.sectionTitle = QStringLiteral("Setup");
    const QString text = IngestionService::embedText(draft, QStringLiteral("notes.md"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("notes.md \u203A Setup\n\nKey "))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("sk-proj-abcdefghijklmnopqrstuvwxyz0123")));
    EXPECT_EQ(IngestionService::sha256Hex("abc"),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(IngestionRedactWhole, masksBlocksAcrossPagesAndKeepsEveryPagesLines)
{
    const QString begin = QStringLiteral("-----BEGIN PRIVATE KEY-----");
    const QString end = QStringLiteral("-----END PRIVATE KEY-----");
    using Page = ExtractedText::Page;
    const struct {
        const char* name;
        std::vector<Page> pages;
        std::vector<Page> expected;
    } cases[] = {
        {"oneBlockOnOnePage",
         {{std::nullopt, "Keys:\n" + begin + "\nAAAA\nBBBB\n" + end + "\nDone."}},
         {{std::nullopt, QStringLiteral("Keys:\n[REDACTED]\n\n\n\nDone.")}}},
        {"aBlockAcrossAPageBreak",
         {{1, "Keys:\n" + begin + "\nAAAA"}, {2, "BBBB\n" + end + "\nDone."}, {3, QStringLiteral("Last page.")}},
         {{1, QStringLiteral("Keys:\n[REDACTED]\n")}, {2, QStringLiteral("\n\nDone.")}, {3, QStringLiteral("Last page.")}}},
        {"aBlockOverAWholePage",
         {{1, begin + "\nAAAA"}, {2, QStringLiteral("BBBB\nCCCC")}, {3, end + "\nafter"}},
         {{1, QStringLiteral("[REDACTED]\n")}, {2, QStringLiteral("\n")}, {3, QStringLiteral("\nafter")}}},
        {"pagesWithoutSecrets",
         {{1, QStringLiteral("one\ntwo")}, {2, QStringLiteral("three")}},
         {{1, QStringLiteral("one\ntwo")}, {2, QStringLiteral("three")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractedText redacted = IngestionService::redactWhole(ExtractedText{c.pages});
        ASSERT_EQ(redacted.pages.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(redacted.pages[i].number, c.expected[i].number);
            EXPECT_EQ(redacted.pages[i].text, c.expected[i].text);
            EXPECT_EQ(redacted.pages[i].text.count(u'\n'), c.pages[i].text.count(u'\n'));
        }
    }
}

} // namespace
