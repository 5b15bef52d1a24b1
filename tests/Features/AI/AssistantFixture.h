/*
 * Builds the sample answers and the environment that the assistant tests share. SetUp prepares the
 * database, preferences, project and scripted answers, and builds the controller last. A model
 * request goes from the controller through an OpenAIProvider to the local server, whose responder
 * picks an answer by the request's schema name. A knowledge search goes to the retrieve callback,
 * which records its arguments and returns a copy of retrievalResult, after a gate if one is
 * queued. A test must therefore change answers, gates or retrievalResult before it starts the
 * action that reads them.
 */
#pragma once

#include "Core/Configuration/AppPreferences.h"
#include "Features/AI/AssistantController.h"
#include "Features/Projects/ProjectStore.h"
#include "Intelligence/ContextBuilder/PromptBuilder.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/FakeAssistantSession.h"
#include "support/FakeOpenAIServer.h"
#include "support/Gate.h"
#include "support/SampleRows.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QSettings>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

// Leaves projectContext and conflicts unset, so a test that needs those sections fills them in on
// its own copy. The cited S1 is the first source of sampleContext().
inline ExplanationResponse sampleExplanation(const QString& simple = QStringLiteral("They want it on Friday."))
{
    ExplanationResponse response;
    response.simpleExplanation = simple;
    response.technicalMeaning = QStringLiteral("The release is due at the end of the week.");
    response.clientIntention = QStringLiteral("They want a date.");
    response.keyTerms = {{QStringLiteral("release"), QStringLiteral("a shipped version")}};
    response.clarificationQuestions = {QStringLiteral("Which build?")};
    response.citations = {QStringLiteral("S1")};
    return response;
}

// The order of the styles matters: the panel test expects the reply cards in this sequence. The
// cited S2 is the second source of sampleContext().
inline ReplyResponse sampleReplies(const QString& natural = QStringLiteral("Friday works for us."))
{
    ReplyResponse response;
    response.responses = {{SuggestedReply::Style::natural, natural},
                          {SuggestedReply::Style::professional, QStringLiteral("We can commit to Friday.")},
                          {SuggestedReply::Style::clarification, QStringLiteral("Which Friday do you mean?")}};
    response.citations = {QStringLiteral("S2")};
    return response;
}

inline QByteArray banglaAnswer(const QString& text)
{
    BanglaExplanationResponse response{text};
    return response.toJSON();
}

// A chat completion carries the model's answer as a string, so the JSON goes in as text and not as
// a nested object.
inline QByteArray completionOf(const QByteArray& json) { return FakeOpenAIServer::completion(QString::fromUtf8(json)); }

// Two numbered sources, as the knowledge search gives them.
inline RetrievedContext sampleContext()
{
    RetrievedContext context;
    // Counting starts at 1, so an id is one ahead of its index: S2, with chunk-2, doc-2 and "Plan
    // 2", is sources[1].
    for (int i = 1; i <= 2; ++i) {
        KnowledgeHit hit;
        hit.chunkID = QStringLiteral("chunk-%1").arg(i);
        hit.documentID = QStringLiteral("doc-%1").arg(i);
        hit.documentName = QStringLiteral("Plan %1").arg(i);
        hit.content = QStringLiteral("Release train %1 leaves on Friday.").arg(i);
        context.sources.push_back({QStringLiteral("S%1").arg(i), hit});
    }
    return context;
}

// The user message of a chat-completions request.
inline QString userText(const FakeOpenAIServer::Request& request)
{
    const QJsonArray messages = request.json.value(QStringLiteral("messages")).toArray();
    // The first message with the user role wins. A request without one, or without a messages
    // array, gives a null string.
    for (const auto& message : messages) {
        if (message[QStringLiteral("role")].toString() == QStringLiteral("user"))
            return message[QStringLiteral("content")].toString();
    }
    return {};
}

// A controller over a scripted meeting, a real project store and database, the
// real language-model client against the fake server, a counting key reader and
// a scripted knowledge search.
class AssistantFixture : public DatabaseFixture {
protected:
    using Route = FakeOpenAIServer::Route;
    using Answer = FakeOpenAIServer::Answer;

    // The arguments of one knowledge search, recorded as it starts, so a search that a gate still
    // holds is already listed.
    struct RetrievalCall {
        QString statement;
        std::optional<QString> previous;
        std::optional<QString> projectID;
    };

    void SetUp() override
    {
        // The base goes first because the project store and the sample project below need db.
        DatabaseFixture::SetUp();
        preferences = std::make_unique<AppPreferences>(
            std::make_unique<QSettings>(folder.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat));
        projects = std::make_unique<ProjectStore>(ProjectRepository{db});
        // The project's row has to exist before the store loads it by its id.
        projectID = SampleRows::project(*db, QStringLiteral("Atlas"));
        await(projects->load(projectID));

        // These keys must equal the schema names that the requests carry. A test replaces one by
        // calling setAnswer with the same name.
        setAnswer(QStringLiteral("explanation"), completionOf(sampleExplanation().toJSON()));
        setAnswer(QStringLiteral("reply"), completionOf(sampleReplies().toJSON()));
        setAnswer(QStringLiteral("bangla_explanation"), completionOf(banglaAnswer(QStringLiteral("তারা শুক্রবার চায়।"))));
        // Runs on the server's thread, hence the lock; the answer is copied out while the lock is
        // held. An unscripted schema gets a 400, so the run fails instead of waiting for an
        // answer.
        server.setResponder(Route::chatCompletions, [this](const FakeOpenAIServer::Request& request) {
            std::lock_guard lock(answersMutex);
            const auto found = answers.find(request.schemaName());
            return found == answers.end() ? Answer::json(400, FakeOpenAIServer::error(QStringLiteral("unscripted")))
                                          : found->second;
        });
        controller = makeController();
    }

    void TearDown() override
    {
        // The controller goes before the drain, so that the drain deals with work queued up to its
        // end.
        controller.reset();
        if (db)
            db->drain();
    }

    // An empty reader selects the default one, which counts its calls and returns the stored key.
    // The controller must not outlive the fixture, because the retrieve and beep callbacks hold a
    // pointer to it.
    std::unique_ptr<AssistantController> makeController(AssistantController::KeyReader reader = {})
    {
        AssistantController::Services services;
        const QUrl base = server.baseAddress();
        services.makeLLM = [base](const QString& key, const QString& model) -> std::shared_ptr<LLMProvider> {
            return std::make_shared<OpenAIProvider>(model, key, base, OpenAIProvider::Timing{10ms, 20000ms});
        };
        if (reader) {
            services.readAPIKey = std::move(reader);
        } else {
            // Counts a call before it looks at the key, so reads that find no key are counted too.
            services.readAPIKey = [stored = stored]() -> std::optional<QString> {
                ++stored->reads;
                std::lock_guard lock(stored->mutex);
                return stored->key;
            };
        }
        services.retrieve = [this](QString statement, std::optional<QString> previous,
                                   std::optional<QString> project) -> QCoro::Task<std::optional<RetrievedContext>> {
            retrievals.push_back({statement, previous, project});
            auto result = retrievalResult; // what the knowledge held when the search began
            // A gate leaves the queue before the wait, so it holds one search and the next search
            // takes the next gate. With an empty queue the search finishes without waiting.
            if (!gates.empty()) {
                const Gate gate = gates.front();
                gates.pop_front();
                co_await gate.future();
            }
            co_return result;
        };
        services.beep = [this] { ++beeps; };
        return std::make_unique<AssistantController>(session, *projects, *preferences, AIInteractionRepository{db},
                                                     std::move(services));
    }

    // The delay leaves a test time to look at the loading state before the answer arrives.
    void setAnswer(const QString& schema, QByteArray body, std::chrono::milliseconds delay = 0ms)
    {
        setAnswer(schema, Answer::json(200, std::move(body), delay));
    }
    void setAnswer(const QString& schema, Answer answer)
    {
        std::lock_guard lock(answersMutex);
        answers.insert_or_assign(schema, std::move(answer));
    }
    // Passing std::nullopt makes the default reader report that there is no key.
    void setStoredKey(std::optional<QString> key)
    {
        std::lock_guard lock(stored->mutex);
        stored->key = std::move(key);
    }

    // Holds back the next knowledge search until the returned gate opens.
    Gate holdNextRetrieval()
    {
        gates.emplace_back();
        return gates.back();
    }

    static bool waitFor(const std::function<bool()>& condition)
    {
        return FakeOpenAIServer::waitUntil(condition, std::chrono::milliseconds(20000));
    }
    // Lets queued events and short local exchanges run, for checks that something
    // did NOT happen.
    static void settle() { FakeOpenAIServer::waitUntil([] { return false; }, std::chrono::milliseconds(300)); }

    // Counts from the server's start and includes requests that were answered with an error.
    int requests(const QString& schema) const
    {
        int count = 0;
        const auto all = server.requests();
        for (const auto& request : all)
            count += request.schemaName() == schema ? 1 : 0;
        return count;
    }

    // The history rows once every queued insert has run.
    std::vector<SQLRow> history()
    {
        // Settling first gives the controller time to queue its insert; draining first could miss
        // an insert that is queued a moment later.
        settle();
        db->drain();
        return rows(QStringLiteral("SELECT * FROM ai_interactions ORDER BY created_at"));
    }

    // The scripted answers outlive the server, whose thread reads them until it stops.
    std::mutex answersMutex;
    std::map<QString, Answer> answers;
    FakeOpenAIServer server;
    FakeAssistantSession session;
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<ProjectStore> projects;
    QString projectID;
    // TearDown resets this explicitly, because the members declared below, which its callbacks
    // use, would otherwise be destroyed before it.
    std::unique_ptr<AssistantController> controller;

    // What the key reader reads. The reader runs on the thread pool and may still
    // run after the test has ended, so it holds this, never the fixture.
    struct StoredKey {
        std::mutex mutex;
        std::optional<QString> key = QStringLiteral("sk-test-0123456789");
        std::atomic<int> reads{0};
    };
    const std::shared_ptr<StoredKey> stored = std::make_shared<StoredKey>();
    // Refers to the counter inside the shared state; stored is const, so the reference cannot end
    // up pointing at a replaced object.
    std::atomic<int>& keyReads = stored->reads;
    std::vector<RetrievalCall> retrievals;
    std::deque<Gate> gates;
    std::optional<RetrievedContext> retrievalResult = sampleContext();
    int beeps = 0;
};
