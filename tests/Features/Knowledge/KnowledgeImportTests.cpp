// Adding files and folders to a project's knowledge, removing documents,
// re-indexing and clearing embeddings, through the store over a real database,
// the real scanner and ingestion service, and the fake language-model service.
#include "KnowledgeStoreFixture.h"

#include "support/Gate.h"

#include <QDir>
#include <QSignalSpy>

#include <algorithm>

namespace {

// Files the test makes in a folder of its own.
struct Drop {
    QDir dir;

    Drop(const QTemporaryDir& root, const QString& name)
        : dir(root.filePath(name))
    {
        EXPECT_TRUE(QDir().mkpath(dir.path()));
    }

    QString write(const QString& name, const QByteArray& content = "Some words about refunds.\n") const
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    QUrl url() const { return QUrl::fromLocalFile(dir.path()); }
    static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }
};

class KnowledgeImportTest : public KnowledgeStoreTest {
protected:
    void SetUp() override
    {
        KnowledgeStoreTest::SetUp();
        // The worker holds its queue, so the test sees what was queued.
        *meetingActive = true;
        projectID = SampleRows::project(*db, u"Imports"_s);
    }

    QStringList storedNames(const QString& project)
    {
        QStringList names;
        for (const SQLRow& row : rows(u"SELECT name FROM documents WHERE project_id = ? ORDER BY name"_s, {project}))
            names << row.text(u"name"_s).value_or(QString());
        return names;
    }

    QStringList listedNames() const
    {
        QStringList names;
        for (const KnowledgeDocument& document : store->documents())
            names << document.name;
        return names;
    }

    QStringList queuedIDs(bool* anyForced = nullptr) const
    {
        QStringList ids;
        for (const auto& [id, force] : store->ingestion().queued()) {
            ids << id;
            if (anyForced && force)
                *anyForced = true;
        }
        return ids;
    }

    QString projectID;
};

// --- Import reports

struct ImportCase {
    const char* name;
    QStringList supported;   // files the import takes
    QStringList unsupported; // files the scanner skips
    QString report;
};

TEST_F(KnowledgeImportTest, AFolderImportReportsWhatItAddedAndSkipped)
{
    const ImportCase cases[] = {
        {"FiveAndTwo",
         {u"a.md"_s, u"b.txt"_s, u"c.py"_s, u"d.markdown"_s, u"e.rst"_s},
         {u"photo.png"_s, u"tool.exe"_s},
         u"Added 5 files \u00B7 skipped 2 unsupported, excluded or too large"_s},
        {"OnlyUnsupported", {}, {u"photo.png"_s, u"tool.exe"_s, u"music.mp3"_s},
         u"Added 0 files \u00B7 skipped 3 unsupported, excluded or too large"_s},
        {"OneFile", {u"only.md"_s}, {}, u"Added 1 file"_s},
        {"Twelve",
         {u"01.md"_s, u"02.md"_s, u"03.md"_s, u"04.md"_s, u"05.md"_s, u"06.md"_s, u"07.md"_s, u"08.md"_s, u"09.md"_s,
          u"10.md"_s, u"11.md"_s, u"12.md"_s},
         {},
         u"Added 12 files"_s},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString project = SampleRows::project(*db, QString::fromUtf8(c.name));
        await(store->load(project));
        const Drop drop(folder, QString::fromUtf8(c.name));
        for (const QString& name : c.supported)
            drop.write(name);
        for (const QString& name : c.unsupported)
            drop.write(name);

        await(store->importURLs({drop.url()}));
        EXPECT_EQ(store->importMessage(), c.report);
        QStringList expected = c.supported;
        expected.sort();
        EXPECT_EQ(storedNames(project), expected);
        // Listed at once, all "pending", and queued without force in one request.
        QStringList listed = listedNames();
        listed.sort();
        EXPECT_EQ(listed, expected);
        QStringList listedIDs;
        for (const KnowledgeDocument& document : store->documents()) {
            EXPECT_EQ(document.status, IndexingStatus::pending);
            EXPECT_GT(document.sizeBytes, 0);
            listedIDs << document.id;
        }
        bool forced = false;
        QStringList queued = queuedIDs(&forced);
        queued.sort();
        listedIDs.sort();
        EXPECT_EQ(queued, listedIDs);
        EXPECT_FALSE(forced);
        await(store->ingestion().cancelAll());
    }
}

TEST_F(KnowledgeImportTest, TheSameFileTwiceKeepsOneDocument)
{
    await(store->load(projectID));
    const Drop drop(folder, u"twice"_s);
    const QString path = drop.write(u"plan.md"_s);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        await(store->importURLs({Drop::url(path)}));
        EXPECT_EQ(store->importMessage(), u"Added 1 file"_s);
    }
    EXPECT_EQ(storedNames(projectID), QStringList{u"plan.md"_s});
    EXPECT_EQ(store->documents().size(), 1u);
    EXPECT_EQ(queuedIDs(), QStringList{store->documents().front().id}); // one entry for both requests
}

// Mended: the second of two overlapping imports of a folder counted none of
// the files the first had just added (their inserts failed on the unique address).
TEST_F(KnowledgeImportTest, OverlappingImportsOfOneFolderBothCountEveryFile)
{
    // Both scans are held until both have begun, so their upserts interleave.
    Gate scanning;
    std::atomic<int> scansStarted = 0;
    scan = [&scanning, &scansStarted](const QList<QUrl>& urls) {
        ++scansStarted;
        scanning.waitOpen();
        return SourceScanner::scan(urls);
    };
    store.reset();
    makeStore();
    await(store->load(projectID));
    const Drop drop(folder, u"overlap"_s);
    for (const QString& name : {u"a.md"_s, u"b.md"_s, u"c.md"_s, u"d.md"_s})
        drop.write(name);
    QStringList reports;
    QObject::connect(store.get(), &KnowledgeStore::importMessageChanged, [&] {
        if (store->importMessage() && store->importMessage()->startsWith(u"Added"_s))
            reports << *store->importMessage();
    });
    auto first = store->importURLs({drop.url()});
    auto second = store->importURLs({drop.url()});
    ASSERT_TRUE(spinUntil([&] { return scansStarted.load() == 2; }));
    scanning.open();
    await(std::move(first));
    await(std::move(second));
    // The second report has the same text, so it raises no second change.
    EXPECT_EQ(reports, QStringList{u"Added 4 files"_s});
    EXPECT_EQ(store->importMessage(), u"Added 4 files"_s);
    EXPECT_EQ(storedNames(projectID).size(), 4);
    EXPECT_EQ(queuedIDs().size(), 4);
}

TEST_F(KnowledgeImportTest, MoreFilesThanTheLimitStopAtTheLimit)
{
    await(store->load(projectID));
    const Drop drop(folder, u"many"_s);
    for (int i = 0; i <= SourceScanner::maxFiles; ++i)
        drop.write(u"note-%1.txt"_s.arg(i, 4, 10, QChar(u'0')), "x");
    await(store->importURLs({drop.url()}));
    EXPECT_EQ(store->importMessage(), u"Added 3000 files \u00B7 stopped at 3000 files"_s);
    EXPECT_EQ(store->documents().size(), 3000u);
    EXPECT_EQ(queuedIDs().size(), 3000);
}

// A file whose upsert fails is neither added nor skipped; the others go on.
TEST_F(KnowledgeImportTest, AFailedUpsertIsCountedNowhere)
{
    exec(u"CREATE TRIGGER refuse BEFORE INSERT ON documents WHEN NEW.name = 'refused.md' "
         "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"_s);
    await(store->load(projectID));
    const Drop drop(folder, u"refusing"_s);
    drop.write(u"a.md"_s);
    drop.write(u"refused.md"_s);
    drop.write(u"z.md"_s);
    drop.write(u"image.png"_s);
    await(store->importURLs({drop.url()}));
    EXPECT_EQ(store->importMessage(), u"Added 2 files \u00B7 skipped 1 unsupported, excluded or too large"_s);
    EXPECT_EQ(storedNames(projectID), (QStringList{u"a.md"_s, u"z.md"_s}));
    EXPECT_EQ(queuedIDs().size(), 2);
    EXPECT_EQ(store->errorMessage(), std::nullopt);
}

TEST_F(KnowledgeImportTest, WithoutAShownProjectNothingHappens)
{
    const Drop drop(folder, u"nowhere"_s);
    drop.write(u"a.md"_s);
    QSignalSpy messages(store.get(), &KnowledgeStore::importMessageChanged);
    await(store->importURLs({drop.url()}));
    int chooserCalls = 0;
    store->chooseAndImport([&](auto) { ++chooserCalls; });
    spin(100ms);
    EXPECT_EQ(chooserCalls, 0);
    EXPECT_EQ(messages.count(), 0);
    EXPECT_EQ(store->importMessage(), std::nullopt);
    EXPECT_EQ(count(u"documents WHERE source_uri LIKE '%/nowhere/%'"_s), 0);
    EXPECT_TRUE(queuedIDs().isEmpty());
}

// The chooser answers later (the dialog is modeless); the store hands it a
// callback that outlives neither the store nor the user's choice.
TEST_F(KnowledgeImportTest, TheChooserImportsOnlyWhatTheUserAccepts)
{
    await(store->load(projectID));
    const Drop drop(folder, u"chosen"_s);
    const QString path = drop.write(u"chosen.md"_s);
    await(store->importURLs({Drop::url(path)}));
    ASSERT_EQ(store->importMessage(), u"Added 1 file"_s);

    // Cancelled: the chooser never calls back.
    std::function<void(QList<QUrl>)> chosen;
    store->chooseAndImport([&](std::function<void(QList<QUrl>)> callback) { chosen = std::move(callback); });
    ASSERT_TRUE(chosen);
    spin(100ms);
    EXPECT_EQ(store->importMessage(), u"Added 1 file"_s);
    EXPECT_EQ(storedNames(projectID).size(), 1);

    // Accepted: the chosen files and folders are imported.
    drop.write(u"second.md"_s);
    chosen({drop.url()});
    ASSERT_TRUE(spinUntil([&] { return store->importMessage() == u"Added 2 files"_s; }));
    EXPECT_EQ(storedNames(projectID), (QStringList{u"chosen.md"_s, u"second.md"_s}));

    // Accepted after the store is gone: nothing happens.
    store->chooseAndImport([&](std::function<void(QList<QUrl>)> callback) { chosen = std::move(callback); });
    store.reset();
    drop.write(u"third.md"_s);
    chosen({drop.url()});
    spin(200ms);
    EXPECT_EQ(storedNames(projectID).size(), 2);
}

// Mended: the files of a slow scan go to the project it began in, but when the
// user has moved on to another project meanwhile, that project's page keeps its
// own documents and message (it showed the first project's list before).
TEST_F(KnowledgeImportTest, ASlowScanLeavesAProjectShownMeanwhileAlone)
{
    Gate scanning;
    std::atomic<bool> scanStarted = false;
    scan = [&scanning, &scanStarted](const QList<QUrl>& urls) {
        scanStarted = true;
        scanning.waitOpen(); // on the scan's pool thread
        return SourceScanner::scan(urls);
    };
    store.reset();
    makeStore();

    const QString other = SampleRows::project(*db, u"Other"_s);
    const QString otherFile = SampleRows::document(*db, other, folder.filePath(u"other.md"_s));
    const Drop drop(folder, u"slow"_s);
    drop.write(u"a.md"_s);
    drop.write(u"b.md"_s);

    await(store->load(projectID));
    auto importing = store->importURLs({drop.url()});
    EXPECT_EQ(store->importMessage(), u"Scanning\u2026"_s);
    ASSERT_TRUE(spinUntil([&] { return scanStarted.load(); }));
    await(store->load(other));
    EXPECT_EQ(store->importMessage(), std::nullopt);
    scanning.open();
    await(std::move(importing));

    EXPECT_EQ(store->projectID(), other);
    ASSERT_EQ(store->documents().size(), 1u);
    EXPECT_EQ(store->documents().front().id, otherFile);
    EXPECT_EQ(store->importMessage(), std::nullopt);
    // The files went to the first project and are queued.
    EXPECT_EQ(storedNames(projectID), (QStringList{u"a.md"_s, u"b.md"_s}));
    EXPECT_EQ(queuedIDs().size(), 2);

    // The next import goes to the project shown now.
    const Drop next(folder, u"next"_s);
    next.write(u"c.md"_s);
    await(store->importURLs({next.url()}));
    EXPECT_EQ(store->importMessage(), u"Added 1 file"_s);
    EXPECT_EQ(storedNames(other).size(), 2);
}

// --- Removal

TEST_F(KnowledgeImportTest, RemovingADocumentDropsItsHitsButNotTheGraphFacts)
{
    keys->set(std::nullopt); // keyword and graph search only
    await(store->load(corpus.projectID));
    store->search(u"refunds billing gateway"_s);
    ASSERT_TRUE(spinUntil([&] { return !store->isSearching(); }));
    const std::vector<KnowledgeHit> before = store->searchResults();
    ASSERT_GE(before.size(), 2u);
    const std::vector<GraphFact> facts = store->searchFacts();
    const QString removedID = before.front().documentID;
    const auto listed = std::find_if(store->documents().begin(), store->documents().end(),
                                     [&](const KnowledgeDocument& d) { return d.id == removedID; });
    ASSERT_NE(listed, store->documents().end());
    const KnowledgeDocument removed = *listed;
    const std::size_t listedBefore = store->documents().size();

    await(store->remove(removed));
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    for (const KnowledgeHit& hit : store->searchResults())
        EXPECT_NE(hit.documentID, removedID);
    std::vector<KnowledgeHit> kept;
    std::copy_if(before.begin(), before.end(), std::back_inserter(kept),
                 [&](const KnowledgeHit& hit) { return hit.documentID != removedID; });
    EXPECT_EQ(store->searchResults(), kept);
    EXPECT_EQ(store->searchFacts(), facts);
    EXPECT_EQ(store->documents().size(), listedBefore - 1);
    EXPECT_EQ(count(u"document_chunks WHERE document_id = '"_s + removedID + u"'"_s), 0);

    // A new search finds nothing of it either.
    store->search(u"refunds billing gateway"_s);
    ASSERT_TRUE(spinUntil([&] { return !store->isSearching(); }));
    for (const KnowledgeHit& hit : store->searchResults())
        EXPECT_NE(hit.documentID, removedID);
}

TEST_F(KnowledgeImportTest, AFailedRemovalShowsTheErrorAndKeepsTheDocument)
{
    await(store->load(corpus.projectID));
    const KnowledgeDocument document = store->fileDocuments().front();
    exec(u"CREATE TRIGGER keep BEFORE DELETE ON documents BEGIN SELECT RAISE(ABORT, 'kept by the test'); END"_s);
    // A status written behind the store's back shows that it reloaded.
    exec(u"UPDATE documents SET indexing_status = 'failed' WHERE id = ?"_s, {document.id});

    await(store->remove(document));
    ASSERT_TRUE(store->errorMessage());
    EXPECT_TRUE(store->errorMessage()->contains(u"kept by the test"_s)) << store->errorMessage()->toStdString();
    const auto listed = std::find_if(store->documents().begin(), store->documents().end(),
                                     [&](const KnowledgeDocument& d) { return d.id == document.id; });
    ASSERT_NE(listed, store->documents().end());
    EXPECT_EQ(listed->status, IndexingStatus::failed);
}

// --- Re-indexing

TEST_F(KnowledgeImportTest, ReindexingShowsPendingAtOnceAndQueuesWithForce)
{
    await(store->load(corpus.projectID));
    const std::vector<KnowledgeDocument> listed = store->documents();
    ASSERT_GE(listed.size(), 3u);
    ASSERT_EQ(listed[1].status, IndexingStatus::indexed);

    // An entry that changed meanwhile is queued but left as it is in the list.
    KnowledgeDocument stale = listed[0];
    stale.chunkCount += 1;
    await(store->reindex(stale));
    EXPECT_EQ(store->documents()[0], listed[0]);

    await(store->reindex(listed[1]));
    EXPECT_EQ(store->documents()[1].status, IndexingStatus::pending);
    EXPECT_EQ(store->documents()[2], listed[2]);
    const std::vector<std::pair<QString, bool>> queued{{listed[0].id, true}, {listed[1].id, true}};
    EXPECT_EQ(store->ingestion().queued(), queued);

    await(store->reindexAll());
    std::vector<std::pair<QString, bool>> all;
    for (const KnowledgeDocument& document : store->documents()) {
        EXPECT_EQ(document.status, IndexingStatus::pending) << document.name.toStdString();
        all.emplace_back(document.id, true);
    }
    EXPECT_EQ(store->ingestion().queued(), all); // files, meetings and records
}

TEST_F(KnowledgeImportTest, ReindexingAnEmptyProjectQueuesAndChangesNothing)
{
    await(store->load(projectID));
    QSignalSpy changes(store.get(), &KnowledgeStore::documentsChanged);
    await(store->reindexAll());
    EXPECT_TRUE(store->ingestion().queued().empty());
    EXPECT_TRUE(spinUntil([&] { return !store->ingestion().isWorking(); }));
    EXPECT_EQ(changes.count(), 0);
}

// --- Clearing embeddings

TEST_F(KnowledgeImportTest, ClearingEmbeddingsReturnsTheCountAndReloads)
{
    await(store->load(corpus.projectID));
    const qint64 stored = count(u"embeddings"_s);
    ASSERT_GT(stored, 0);
    QSignalSpy reloads(store.get(), &KnowledgeStore::documentsChanged);

    EXPECT_EQ(await(store->clearEmbeddings()), stored);
    EXPECT_EQ(count(u"embeddings"_s), 0);
    EXPECT_EQ(reloads.count(), 1);
    for (const KnowledgeDocument& document : store->documents()) {
        EXPECT_NE(document.status, IndexingStatus::indexed) << document.name.toStdString();
        EXPECT_EQ(document.embeddedCount, 0);
    }

    // None left: 0, and the list is still read again.
    EXPECT_EQ(await(store->clearEmbeddings()), 0);
    EXPECT_EQ(reloads.count(), 2);

    // A failing deletion: 0, and still a reload.
    const QString document = store->documents().front().id;
    SampleRows::chunk(*db, document, corpus.projectID, u"a vector that stays"_s);
    exec(u"UPDATE documents SET indexing_status = 'failed' WHERE project_id = ?"_s, {corpus.projectID});
    exec(u"CREATE TRIGGER keep BEFORE DELETE ON embeddings BEGIN SELECT RAISE(ABORT, 'kept by the test'); END"_s);
    EXPECT_EQ(await(store->clearEmbeddings()), 0);
    EXPECT_EQ(count(u"embeddings"_s), 1);
    EXPECT_EQ(reloads.count(), 3);
    EXPECT_EQ(store->documents().front().status, IndexingStatus::failed);
}

// --- Re-indexing after a change of the embedding model, end to end

TEST_F(KnowledgeImportTest, ReindexAllAfterAModelChangeEmbedsEveryChunkAgain)
{
    // Every text gets the same vector, so a semantic search finds every chunk of
    // the model it asks with; the model of each request is recorded.
    server.setResponder(Route::embeddings, [](const FakeOpenAIServer::Request& request) {
        QList<QList<float>> vectors;
        QList<float> unit(KnowledgeCorpus::dimensions, 0.0f);
        unit[0] = 1.0f;
        for (qsizetype i = 0; i < request.inputs().size(); ++i)
            vectors << unit;
        return Answer::json(200, FakeOpenAIServer::embeddings(vectors, {}, request.json.value(u"model"_s).toString()));
    });
    preferences->setAiGraphExtraction(false);
    preferences->setEmbeddingModel(u"embed-model-a"_s);
    *meetingActive = false;
    await(store->load(projectID));
    const Drop drop(folder, u"models"_s);
    drop.write(u"alpha.md"_s, "# Alpha\nThe settlement service batches payouts nightly.\n");
    drop.write(u"beta.txt"_s, "Beta notes: the ledger reconciles invoices every hour.\n");
    drop.write(u"gamma.md"_s, "# Gamma\nOn-call engineers rotate weekly.\n");
    await(store->importURLs({drop.url()}));

    const auto allIndexed = [&] {
        if (store->documents().size() != 3)
            return false;
        return std::all_of(store->documents().begin(), store->documents().end(), [](const KnowledgeDocument& d) {
            return d.status == IndexingStatus::indexed && d.embeddedCount == d.chunkCount && d.chunkCount > 0;
        });
    };
    ASSERT_TRUE(spinUntil(allIndexed, 20000ms));
    const auto vectorsOf = [&](const QString& model) {
        return rows(u"SELECT COUNT(*) AS n FROM embeddings e JOIN document_chunks c ON c.id = e.chunk_id "
                    "WHERE c.project_id = ? AND e.model_name = ?"_s,
                    {projectID, model})
            .front()
            .integer(u"n"_s)
            .value_or(-1);
    };
    const qint64 chunks = count(u"document_chunks WHERE project_id = '"_s + projectID + u"'"_s);
    ASSERT_GT(chunks, 0);
    ASSERT_EQ(vectorsOf(u"embed-model-a"_s), chunks);

    preferences->setEmbeddingModel(u"embed-model-b"_s);
    const int requestsBefore = server.requestCount();
    await(store->reindexAll());
    for (const KnowledgeDocument& document : store->documents())
        EXPECT_EQ(document.status, IndexingStatus::pending);
    ASSERT_TRUE(spinUntil(
        [&] { return allIndexed() && !store->ingestion().isWorking() && vectorsOf(u"embed-model-b"_s) == chunks; },
        20000ms));

    // Every chunk was sent again, with model B, though no text changed.
    qsizetype embeddedAgain = 0;
    const QList<FakeOpenAIServer::Request> requests = server.requests();
    for (qsizetype i = requestsBefore; i < requests.size(); ++i) {
        if (requests[i].route != Route::embeddings)
            continue;
        EXPECT_EQ(requests[i].json.value(u"model"_s).toString(), u"embed-model-b"_s);
        embeddedAgain += requests[i].inputs().size();
    }
    EXPECT_EQ(embeddedAgain, chunks);
    EXPECT_EQ(vectorsOf(u"embed-model-a"_s), 0);
    EXPECT_EQ(count(u"embeddings WHERE model_name = 'embed-model-a'"_s), 0);

    // A search with a query no keyword matches finds the documents by meaning.
    store->search(u"zyxwvut"_s);
    ASSERT_TRUE(spinUntil([&] { return !store->isSearching(); }));
    EXPECT_EQ(store->searchNote(), std::nullopt);
    QStringList found;
    for (const KnowledgeHit& hit : store->searchResults()) {
        EXPECT_EQ(hit.match, KnowledgeHit::Match::semantic);
        if (!found.contains(hit.documentName))
            found << hit.documentName;
    }
    found.sort();
    EXPECT_EQ(found, (QStringList{u"alpha.md"_s, u"beta.txt"_s, u"gamma.md"_s}));
}

} // namespace
