/*
 * Gives the store tests canned model answers, rows to work on, write failures on demand and
 * counters to check. A test typically stores a meeting or a record, queues an answer on the fake
 * server if a run is needed, calls the store, and then compares the database, the log, synced and
 * versionRaises. The store reaches the model, the key and the hand-over through callbacks set in
 * makeStore(), which read or fill fixture fields, so a test steers and watches the store through
 * those fields. SetUp() has to create the project first, because meeting() and sampleRecord() both
 * use projectID.
 */
#pragma once

#include "Core/Configuration/AppPreferences.h"
#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "Core/Utilities/DiagnosticsLog.h"
#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "Features/Projects/ProjectStore.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "Persistence/Repositories/MeetingIntelligenceRepository.h"
#include "Persistence/Repositories/MeetingRepository.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/FakeOpenAIServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;
using RunState = MeetingIntelligenceStore::RunState;

// One summarizer answer in the service's JSON format.
struct SummaryAnswer {
    // The default is enough for a valid answer: with the lists left empty, a run yields a summary
    // and no records.
    QString overview = QStringLiteral("Plan agreed.");
    QJsonArray decisions;
    QJsonArray requirements;
    QJsonArray actionItems;
    QStringList nextSteps;

    // Builds the summary object first, nests it beside the three record lists, and passes the
    // compact JSON as message text to the fake server's completion wrapper. The fields a test
    // can't set are fixed here.
    QByteArray body() const
    {
        const QJsonObject summary{
            {QStringLiteral("overview"), overview},
            {QStringLiteral("overview_bn"), QString()},
            {QStringLiteral("topics"), QJsonArray{QStringLiteral("Storage")}},
            {QStringLiteral("important_statements"), QJsonArray{}},
            {QStringLiteral("unresolved_questions"), QJsonArray{}},
            {QStringLiteral("next_steps"), QJsonArray::fromStringList(nextSteps)},
        };
        const QJsonObject answer{
            {QStringLiteral("summary"), summary},
            {QStringLiteral("decisions"), decisions},
            {QStringLiteral("requirements"), requirements},
            {QStringLiteral("action_items"), actionItems},
        };
        return FakeOpenAIServer::completion(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
    }

    // The source line defaults to L1, while actionItem() uses L2, so an answer with one of each
    // cites two different lines and needs a meeting with at least two segments.
    static QJsonObject decision(const QString& title, const QString& line = QStringLiteral("L1"))
    {
        return {{QStringLiteral("title"), title},
                {QStringLiteral("description"), QString()},
                {QStringLiteral("status"), QStringLiteral("approved")},
                {QStringLiteral("confidence"), 0.9},
                {QStringLiteral("source_line"), line},
                {QStringLiteral("quote"), QStringLiteral("we agree")},
                {QStringLiteral("supersedes"), QString()}};
    }
    static QJsonObject actionItem(const QString& title, const QString& line = QStringLiteral("L2"))
    {
        return {{QStringLiteral("title"), title},       {QStringLiteral("description"), QString()},
                {QStringLiteral("assignee"), QString()}, {QStringLiteral("due"), QString()},
                {QStringLiteral("source_line"), line},  {QStringLiteral("quote"), QString()}};
    }
};

// A migrated database with a project, the real project store, preferences and
// diagnostics log, the real chat client against the fake language-model server,
// and a recording knowledge hand-over.
class DecisionsFixture : public DatabaseFixture {
protected:
    void SetUp() override
    {
        // The base class comes first, since the lines below already use its folder and database.
        DatabaseFixture::SetUp();
        preferences = std::make_unique<AppPreferences>(
            std::make_unique<QSettings>(folder.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat));
        log = std::make_unique<DiagnosticsLog>(folder.filePath(QStringLiteral("Logs")));
        projects = std::make_unique<ProjectStore>(ProjectRepository{db});
        const auto created = await(projects->create(QStringLiteral("Billing")));
        // A fatal failure here leaves SetUp() before makeStore(), and the test body is then not
        // run, so no test meets a null store.
        ASSERT_TRUE(created);
        projectID = created->id;
        makeStore();
    }

    void TearDown() override
    {
        // The store goes first because it holds plain pointers to the project store and the log.
        // The preferences, which it also points to, live on until the fixture itself is destroyed.
        store.reset();
        projects.reset();
        log.reset();
    }

    // Builds the store from the fixture's current parts and counts its version signals. It needs
    // projects, preferences and log to exist already, as their plain pointers are passed on.
    void makeStore()
    {
        MeetingIntelligenceStore::Services services;
        // Copied into the lambda below by value, so each client it makes has the address without
        // reaching back into the fixture.
        const QUrl address = server.baseAddress();
        services.makeLLM = [address](const QString& key, const QString& model) -> std::shared_ptr<LLMProvider> {
            return std::make_shared<OpenAIProvider>(model, key, address, OpenAIProvider::Timing{10ms, 10000ms});
        };
        // Reads the field at call time, so a test can change or clear apiKey after the store was
        // built and the next read sees it.
        services.readAPIKey = [this]() -> std::optional<QString> { return apiKey; };
        // Never waits, so the record is in synced by the time the call returns to the store. The
        // order of synced is therefore the order of the hand-overs.
        services.syncRecord = [this](MeetingRecord record) -> QCoro::Task<> {
            synced.push_back(std::move(record));
            co_return;
        };
        store = std::make_unique<MeetingIntelligenceStore>(MeetingIntelligenceRepository{db}, MeetingRepository{db},
                                                           projects.get(), preferences.get(), AIInteractionRepository{db},
                                                           log.get(),
                                                           std::move(services));
        QObject::connect(store.get(), &MeetingIntelligenceStore::versionChanged, [this] { ++versionRaises; });
    }

    // A finished meeting with `segments` stored lines, one a second.
    QString meeting(int segments, const QString& title = QStringLiteral("Weekly sync"),
                    const QString& language = QStringLiteral("en"))
    {
        // The start, end and creation times are all the same fixed moment, so the meeting row
        // doesn't depend on the clock. With zero segments the meeting exists but has no
        // transcript.
        const QString id = makeIdentifier();
        const QString started = DateCoding::string(QDateTime(QDate(2026, 3, 3), QTime(9, 30), Qt::UTC));
        exec(QStringLiteral("INSERT INTO meetings (id, project_id, title, language, started_at, ended_at, status, "
                            "transcription_provider, created_at) VALUES (?, ?, ?, ?, ?, ?, 'completed', 'deepgram', ?)"),
             {id, projectID, title, language, started, started, started});
        // Each line lasts 900 ms and leaves a gap of 100 ms: i = 0 gives 0 to 900, i = 1 gives
        // 1000 to 1900. The text counts from one.
        for (int i = 0; i < segments; ++i)
            exec(QStringLiteral("INSERT INTO transcript_segments (id, meeting_id, text, language, start_time_ms, "
                                "end_time_ms, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                 {makeIdentifier(), id, QStringLiteral("Line number %1 of the meeting.").arg(i + 1), language,
                  qint64(i) * 1000, qint64(i) * 1000 + 900, DateCoding::string(QDateTime::currentDateTimeUtc())});
        return id;
    }

    // Only builds the record in memory; insert() stores it. Without a meetingID it belongs to the
    // project alone.
    MeetingRecord sampleRecord(RecordKind kind, const QString& title, RecordApproval approval,
                               std::optional<QString> meetingID = std::nullopt)
    {
        MeetingRecord record;
        record.id = makeIdentifier();
        record.projectID = projectID;
        record.meetingID = std::move(meetingID);
        record.kind = kind;
        record.title = title;
        // Decisions start as approved and other kinds as open. This status is separate from the
        // approval argument, so a pending decision also has the status approved.
        record.status = kind == RecordKind::decision ? QStringLiteral("approved") : QStringLiteral("open");
        record.confidence = 0.8;
        record.approval = approval;
        record.createdAt = QDateTime::currentDateTimeUtc();
        record.updatedAt = record.createdAt;
        return record;
    }

    // Stores a record as it is (no meeting's pending records are touched).
    MeetingRecord insert(MeetingRecord record)
    {
        // The fresh identifier matches no meeting, so there is nothing to replace and the call
        // only adds. The record keeps its own meetingID, whatever is passed here.
        await(MeetingIntelligenceRepository{db}.replacePendingRecords(makeIdentifier(), {record}));
        return record;
    }

    // Reads through a new repository on each call, so a test sees what the database holds and not
    // a copy kept by the store.
    std::optional<MeetingRecord> stored(const QString& id)
    {
        return await(MeetingIntelligenceRepository{db}.record(id));
    }

    // Every write to the records fails from now on (a real SQLite failure).
    void failRecordWrites()
    {
        // The trigger fires on UPDATE alone, so rows can still be inserted or deleted after it.
        // Records have to be stored before the update under test.
        exec(QStringLiteral("CREATE TRIGGER fail_record_updates BEFORE UPDATE ON meeting_records "
                            "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
    }
    void failRecordWritesOf(const QString& id)
    {
        // SQLite allows no bound parameters inside a trigger, so the id is put into the text. The
        // trigger name is fixed, so this can be called once per database.
        exec(QStringLiteral("CREATE TRIGGER fail_record_update BEFORE UPDATE ON meeting_records WHEN old.id = '%1' "
                            "BEGIN SELECT RAISE(ABORT, 'disk is full'); END")
                 .arg(id));
    }

    QString logText()
    {
        // Draining comes before the read, so that lines still waiting to be written aren't missed.
        log->drain();
        QFile file(folder.filePath(QStringLiteral("Logs/diagnostics.log")));
        // A file that can't be opened gives an empty text, so a test looking for a line fails on
        // its expectation.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    FakeOpenAIServer server;
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<DiagnosticsLog> log;
    std::unique_ptr<ProjectStore> projects;
    std::unique_ptr<MeetingIntelligenceStore> store;
    QString projectID;
    // An empty optional stands for a missing key.
    std::optional<QString> apiKey = QStringLiteral("sk-test");
    std::vector<MeetingRecord> synced;
    // Counts from the start of the test or from the last time the test set it to zero.
    int versionRaises = 0;
};
