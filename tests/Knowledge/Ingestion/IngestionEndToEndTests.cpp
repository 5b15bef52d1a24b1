/*
 * Takes files from a folder all the way to vector search in a single test. The scanner lists them,
 * and upsertDocument turns each into a row whose id goes both to the queue and into a map by file
 * name. After the run, results are looked up through that map: status and vector count per
 * document, then page and language metadata, then a similarity search. The order matters, since
 * ids exist only after the upsert and chunks only after the run.
 */
#include "IngestionTestSupport.h"

#include "Knowledge/Extraction/ExtractionError.h"
#include "Knowledge/Ingestion/SourceScanner.h"
#include "support/SampleDocuments.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Real documents of every format, scanned from a folder, upserted and indexed by
// one service over a real database and the fake embeddings service.
class IngestionEndToEnd : public IngestionFixture {};

TEST_F(IngestionEndToEnd, aScannedFolderIsIndexedSearchableAndEmbedded)
{
    for (const char* name : {"sample.pdf", "sample.docx", "sample.odt", "sample.rtf", "sample.doc", "locked.pdf"})
        writeFile(QStringLiteral("folder/") + QString::fromLatin1(name), SampleDocuments::read(QString::fromLatin1(name)));
    writeFile("folder/notes.md", "# Plan\n\nThe rollout starts in March.\n\n## Risks\n\nThe vendor may be late.\n");
    writeFile("folder/src/parser.ts", "import x from 'y';\n\nexport function parse(text: string) {\n  return text;\n}\n");
    writeFile("folder/prices.csv", "item,price\napple,1\npear,2\n");

    const SourceScanner::Result scanned = SourceScanner::scan({QUrl::fromLocalFile(files.filePath("folder"))});
    // Six samples and three written files make nine; parser.ts lies in a subfolder, so the count
    // also proves that the scan descends.
    ASSERT_EQ(scanned.files.size(), 9) << scanned.skipped;
    QStringList ids;
    QHash<QString, QString> byName;
    for (const QUrl& url : scanned.files) {
        const QString path = url.toLocalFile();
        const KnowledgeDocument doc = await(repository.upsertDocument(projectID, path, *SourceScanner::kind(url),
                                                                      QFileInfo(path).size()));
        ids << doc.id;
        // The key is the bare file name, so two files of the same name in different folders would
        // overwrite each other here.
        byName.insert(QFileInfo(path).fileName(), doc.id);
    }
    // Small chunks, so the PDF's third page is a chunk of its own.
    settings.chunker = Chunker{8, 10, 0};
    makeService();
    runAll(ids, false);

    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        const KnowledgeDocument doc = document(it.value());
        // The locked file must fail alone: the other eight still have to be indexed in the same
        // run.
        if (it.key() == QLatin1String("locked.pdf")) {
            EXPECT_EQ(doc.status, IndexingStatus::failed);
            EXPECT_EQ(doc.errorMessage, QStringLiteral("The PDF is password-protected."));
            continue;
        }
        EXPECT_EQ(doc.status, IndexingStatus::indexed) << it.key().toStdString() << " " << doc.errorMessage.value_or("").toStdString();
        EXPECT_GT(doc.chunkCount, 0) << it.key().toStdString();
        EXPECT_EQ(vectorCount(doc.id, settings.embeddingModel), doc.chunkCount) << it.key().toStdString();
    }

    // A word of the PDF's third page, found by keywords, in a chunk of page 3.
    const QStringList found = await(repository.keywordSearch(projectID, QStringLiteral("Final"), 20));
    const auto pdfChunks =
        rows(QStringLiteral("SELECT id, metadata_json FROM document_chunks WHERE document_id = ? AND content LIKE '%Final%'"),
             {byName.value("sample.pdf")});
    // The keyword check and the page check below both rest on this single row.
    ASSERT_EQ(pdfChunks.size(), 1u);
    EXPECT_TRUE(found.contains(pdfChunks[0].text("id").value()));
    const QJsonObject metadata = QJsonDocument::fromJson(pdfChunks[0].text("metadata_json")->toUtf8()).object();
    EXPECT_EQ(metadata.value("page").toInt(), 3);
    EXPECT_EQ(metadata.value("kind").toString(), QStringLiteral("pdf"));
    EXPECT_EQ(metadata.value("file").toString(), QStringLiteral("sample.pdf"));

    const auto codeChunk = rows(QStringLiteral("SELECT metadata_json FROM document_chunks WHERE document_id = ? LIMIT 1"),
                                {byName.value("parser.ts")});
    // Compares raw text, so it holds only while the JSON is stored compactly, without a space
    // after the colon.
    EXPECT_TRUE(codeChunk.front().text("metadata_json")->contains(QStringLiteral(R"("language":"ts")")));

    // The vector of a chunk's embedded text finds that chunk first.
    const QString markdown = byName.value("notes.md");
    const auto stored = chunks(markdown);
    const auto chunkIDs =
        rows(QStringLiteral("SELECT id FROM document_chunks WHERE document_id = ? ORDER BY chunk_index"), {markdown});
    ASSERT_FALSE(stored.empty());
    // One index serves both lists, so stored and chunkIDs must have the same order and length.
    const std::size_t pick = stored.size() - 1;
    // The query has to go through embedText with the file name, because the chunk's content alone
    // is not the text that was embedded.
    const QList<float> query =
        FakeOpenAIServer::embeddingFor(IngestionService::embedText(stored[pick].draft, QStringLiteral("notes.md")));
    const auto matches = await(vectors->search(projectID, settings.embeddingModel,
                                               std::vector<float>(query.begin(), query.end()), 3));
    ASSERT_FALSE(matches.empty());
    EXPECT_EQ(matches.front().chunkID, chunkIDs[pick].text("id"));
    // A vector compared with itself scores 1; the tolerance covers float rounding.
    EXPECT_NEAR(matches.front().score, 1.0f, 1e-4f);
}

} // namespace
