#pragma once

#include "Core/Utilities/DiagnosticsLog.h"
#include "Knowledge/Embeddings/OpenAIEmbeddingProvider.h"
#include "Knowledge/Ingestion/IngestionService.h"
#include "Knowledge/VectorSearch/VectorIndex.h"
#include "Persistence/Repositories/KnowledgeRepository.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/FakeOpenAIServer.h"
#include "support/QtPrinters.h"
#include "support/SampleRows.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using Event = IngestionService::Event;

inline void PrintTo(const Event& event, std::ostream* out)
{
    switch (event.kind) {
    case Event::Kind::progress: *out << "progress(" << event.fraction << ")"; break;
    case Event::Kind::finished: *out << "finished"; break;
    case Event::Kind::paused: *out << "paused(" << event.paused << ")"; break;
    case Event::Kind::stalled: *out << "stalled(" << event.problem.toStdString() << ")"; break;
    }
}

// One ingestion service over a real database, a fake embeddings service and a
// diagnostics log of its own, with every collaborator a test can steer.
class IngestionFixture : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_TRUE(files.isValid());
        ASSERT_TRUE(logFolder.isValid());
        log = std::make_unique<DiagnosticsLog>(logFolder.path());
        repository = KnowledgeRepository{db};
        vectors = std::make_shared<VectorIndex>(repository);
        projectID = SampleRows::project(*db);
        server.setResponder(FakeOpenAIServer::Route::embeddings, FakeOpenAIServer::deterministicEmbeddings());
    }

    void TearDown() override
    {
        service.reset();
        db->drain();
    }

    IngestionService::Collaborators collaborators()
    {
        IngestionService::Collaborators c;
        c.repository = repository;
        c.vectors = vectors;
        c.embedder = [this](QString model) -> QCoro::Task<std::shared_ptr<EmbeddingProvider>> {
            if (!apiKey)
                co_return std::shared_ptr<EmbeddingProvider>();
            co_return std::make_shared<OpenAIEmbeddingProvider>(model, *apiKey, server.baseAddress(), timing);
        };
        c.isMeetingActive = [this]() -> QCoro::Task<bool> {
            ++meetingChecks;
            co_return meetingActive;
        };
        c.settings = [this]() -> QCoro::Task<IngestionService::Settings> {
            IngestionService::Settings copy = settings; // co_return would move from the member
            co_return copy;
        };
        c.meetings = MeetingRepository{db};
        c.recordText = [this](QString recordID) -> QCoro::Task<std::optional<QString>> {
            co_return records.contains(recordID) ? std::optional(records.value(recordID)) : std::nullopt;
        };
        c.graph = [this](QString project, QString documentID, DocumentKind kind, std::vector<GraphRepository::ChunkRef> chunks,
                         std::optional<GraphExtraction> ai, CancellationToken) -> QCoro::Task<> {
            graphCalls.push_back({project, documentID, kind, std::move(chunks), std::move(ai)});
            if (graphFailure)
                throw std::runtime_error(graphFailure->toStdString());
            co_return;
        };
        c.graphExtractor = [this]() -> QCoro::Task<std::optional<IngestionService::GraphExtract>> {
            if (!extractorOn)
                co_return std::nullopt;
            co_return IngestionService::GraphExtract(
                [this](QString name, DocumentKind kind, QString text, CancellationToken) -> QCoro::Task<GraphExtraction> {
                    extractions.push_back({name, kind, text});
                    if (extractionFailure)
                        throw std::runtime_error(extractionFailure->toStdString());
                    co_return GraphExtraction{{{QStringLiteral("Qt"), QStringLiteral("Technology"), QString()}}, {}};
                });
        };
        c.diagnostics = log.get();
        c.onEvent = [this](const Event& event) { events.push_back(event); };
        c.meetingRecheck = meetingRecheck;
        c.extraction = extractionLimits;
        return c;
    }

    IngestionService& makeService()
    {
        service = std::make_unique<IngestionService>(collaborators());
        return *service;
    }

    // --- Documents

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = files.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    KnowledgeDocument fileDocument(const QString& name, const QByteArray& bytes, DocumentKind kind)
    {
        const QString path = writeFile(name, bytes);
        return await(repository.upsertDocument(projectID, path, kind, bytes.size()));
    }

    KnowledgeDocument document(const QString& id) { return await(repository.document(id)).value(); }
    std::vector<KnowledgeRepository::StoredChunk> chunks(const QString& id) { return await(repository.chunks(id)); }

    // --- Waiting and observing

    int finishedCount(const QString& id = {}) const
    {
        int n = 0;
        for (const Event& event : events)
            n += event.kind == Event::Kind::finished && (id.isEmpty() || event.documentID == id);
        return n;
    }

    // Runs the events until `count` documents have finished.
    bool waitForFinished(int count, std::chrono::milliseconds timeout = 30000ms)
    {
        return FakeOpenAIServer::waitUntil([&] { return finishedCount() >= count; }, timeout);
    }

    void runAll(const QStringList& ids, bool force)
    {
        const int before = finishedCount();
        service->enqueue(ids, force);
        ASSERT_TRUE(waitForFinished(before + int(ids.size())));
    }

    // The events of one document (progress and finished), in order.
    std::vector<Event> eventsOf(const QString& id) const
    {
        std::vector<Event> result;
        for (const Event& event : events) {
            if (event.documentID == id)
                result.push_back(event);
        }
        return result;
    }

    std::vector<double> progressOf(const QString& id) const
    {
        std::vector<double> result;
        for (const Event& event : eventsOf(id)) {
            if (event.kind == Event::Kind::progress)
                result.push_back(event.fraction);
        }
        return result;
    }

    // Job rows of the document, oldest first: (type, status, error).
    std::vector<std::tuple<QString, QString, std::optional<QString>>> jobs(const QString& id)
    {
        std::vector<std::tuple<QString, QString, std::optional<QString>>> result;
        for (const SQLRow& row :
             rows(QStringLiteral("SELECT job_type, status, error_message FROM ingestion_jobs WHERE source_id = ? "
                                 "ORDER BY created_at, rowid"),
                  {id}))
            result.emplace_back(row.text("job_type").value_or(QString()), row.text("status").value_or(QString()),
                                row.text("error_message"));
        return result;
    }

    QStringList diagnostics()
    {
        log->drain();
        QFile file(*log->url());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
            lines << line.section(u' ', 1); // without the time
        return lines;
    }

    qint64 vectorCount(const QString& documentID, const QString& model)
    {
        return rows(QStringLiteral("SELECT COUNT(*) AS n FROM embeddings e JOIN document_chunks c ON c.id = e.chunk_id "
                                   "WHERE c.document_id = ? AND e.model_name = ?"),
                    {documentID, model})
            .front()
            .integer("n")
            .value_or(-1);
    }

    struct GraphCall {
        QString projectID;
        QString documentID;
        DocumentKind kind;
        std::vector<GraphRepository::ChunkRef> chunks;
        std::optional<GraphExtraction> ai;
    };
    struct Extraction {
        QString name;
        DocumentKind kind;
        QString text;
    };

    QTemporaryDir files;
    QTemporaryDir logFolder;
    std::unique_ptr<DiagnosticsLog> log;
    KnowledgeRepository repository;
    std::shared_ptr<VectorIndex> vectors;
    QString projectID;
    FakeOpenAIServer server;

    std::optional<QString> apiKey = QStringLiteral("sk-test-key");
    OpenAIEmbeddingProvider::Timing timing{20ms, 5000ms};
    bool meetingActive = false;
    int meetingChecks = 0;
    std::chrono::milliseconds meetingRecheck{50};
    ExtractionProcess::Limits extractionLimits;
    IngestionService::Settings settings{Chunker{600, 800, 80}, QStringLiteral("text-embedding-3-small")};
    QHash<QString, QString> records;
    bool extractorOn = true;
    std::optional<QString> extractionFailure;
    std::optional<QString> graphFailure;

    std::vector<Event> events;
    std::vector<GraphCall> graphCalls;
    std::vector<Extraction> extractions;
    std::unique_ptr<IngestionService> service;
};
