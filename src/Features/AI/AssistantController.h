#pragma once

#include "Core/Models/AIInteractionRecord.h"
#include "Core/Models/RetrievedContext.h"
#include "Core/Models/TranscriptLine.h"
#include "Core/Utilities/CancellationToken.h"
#include "Core/Utilities/KeyReading.h"
#include "Features/AI/AIPhase.h"
#include "Features/AI/AssistantSession.h"
#include "Intelligence/ContextBuilder/AssistContext.h"
#include "Intelligence/Models/AssistantResponses.h"
#include "Intelligence/Models/LLMResponse.h"
#include "Persistence/Repositories/AIInteractionRepository.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppPreferences;
class KnowledgeRetrieval;
class LLMProvider;
class ProjectStore;
struct StructuredPrompt;

using ExplanationPhase = AIPhase<ExplanationResponse>;
using BanglaPhase = AIPhase<QString>;
using RepliesPhase = AIPhase<std::vector<SuggestedReply>>;
using KnowledgePhase = AIPhase<RetrievedContext>;

// The live assistant's state: the caption line being worked on, the open panel
// tab, and the four results made for that line (a simple-English explanation, a
// Bangla explanation of it, three suggested replies, the project knowledge found
// for the line). Lives on the GUI thread; every published field is a property
// with a change signal, which the assistant panel draws.
//
// Each request is a run (a coroutine on the GUI thread) with a cancellation token
// of its own: get a client with the user's key (read off the GUI thread and kept),
// await the line's knowledge, send the prompt, check the answer, publish it, show
// a status line and store the exchange in the AI history. A newer run of the same
// kind, a new line and close() cancel a run, which then publishes nothing, even
// when its answer had already arrived; its HTTP request is aborted.
class AssistantController : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<TranscriptLine> selected READ selected NOTIFY selectedChanged)
    Q_PROPERTY(AssistantController::Tab tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(ExplanationPhase explanation READ explanation NOTIFY explanationChanged)
    Q_PROPERTY(BanglaPhase bangla READ bangla NOTIFY banglaChanged)
    Q_PROPERTY(RepliesPhase replies READ replies NOTIFY repliesChanged)
    Q_PROPERTY(KnowledgePhase knowledge READ knowledge NOTIFY knowledgeChanged)
    Q_PROPERTY(QStringList replyCitations READ replyCitations NOTIFY replyCitationsChanged)
    Q_PROPERTY(std::optional<QString> lastStats READ lastStats NOTIFY lastStatsChanged)

public:
    enum class Tab { explain, reply, context };
    Q_ENUM(Tab)

    // Builds a language-model client from (API key, model name).
    using MakeLLM = std::function<std::shared_ptr<LLMProvider>(const QString& key, const QString& model)>;
    // Reads the language-model key; callable from any thread, may block (the keyring).
    using KeyReader = ::KeyReader;
    // The project-knowledge search for (statement, previous line's text, project
    // id); nothing when there is no knowledge to use. Runs on the GUI thread and
    // awaits work elsewhere; it never throws.
    using Retrieve = std::function<QCoro::Task<std::optional<RetrievedContext>>(
        QString statement, std::optional<QString> previous, std::optional<QString> projectID)>;

    // An OpenAIProvider on the vendor's address.
    static std::shared_ptr<LLMProvider> defaultMakeLLM(const QString& key, const QString& model);
    // The keyring's language-model key (account "default").
    static std::optional<QString> defaultKeyReader();

    // What the controller builds its runs with. The composition root passes the
    // defaults and its knowledge search; tests replace what they need.
    struct Services {
        MakeLLM makeLLM = defaultMakeLLM;
        KeyReader readAPIKey = defaultKeyReader;
        Retrieve retrieve;          // none: no knowledge
        std::function<void()> beep; // the system beep; none: silent
    };

    // Without `history` no exchange is stored.
    AssistantController(AssistantSession& session, ProjectStore& projects, AppPreferences& preferences,
                        std::optional<AIInteractionRepository> history, Services services,
                        QObject* parent = nullptr);
    ~AssistantController() override;

    // --- Published state

    const std::optional<TranscriptLine>& selected() const { return m_selected; }
    Tab tab() const { return m_tab; }
    void setTab(Tab tab); // the panel may switch tabs itself
    const ExplanationPhase& explanation() const { return m_explanation; }
    const BanglaPhase& bangla() const { return m_bangla; }
    const RepliesPhase& replies() const { return m_replies; }
    const KnowledgePhase& knowledge() const { return m_knowledge; }
    const QStringList& replyCitations() const { return m_replyCitations; }
    const std::optional<QString>& lastStats() const { return m_lastStats; }

    // The key read earlier, reused until cleared; the AI settings clear it after a
    // key check and after a key is saved.
    const std::optional<QString>& cachedKey() const { return m_cachedKey; }
    void setCachedKey(std::optional<QString> key) { m_cachedKey = std::move(key); }

    AssistantSession& session() const { return m_session; }

    // --- Operations (GUI thread; each returns at once)

    // Explains a line: the given one, else the selected one, else the newest line
    // of another participant, else the newest line. A Bangla meeting gets reply
    // suggestions instead. With no line at all: the beep, nothing else.
    void explain(const std::optional<TranscriptLine>& line = std::nullopt);
    // Suggests replies to a line (the same choice of line).
    void suggestReply(const std::optional<TranscriptLine>& line = std::nullopt);
    // Explains the loaded explanation in Bangla.
    void explainInBangla();
    // Opens the context tab and makes sure the selected line's knowledge is found.
    void showContext();
    // Forgets the line and every result; keeps the tab, the status line and the key.
    void close();
    // "Try Again" of the open tab's failed result.
    void retry();
    // Asks again for replies in a changed manner; the replies shown go into the prompt.
    void adjustReplies(ReplyAdjustment adjustment);

    // The status line of a successful answer: model · tokens · seconds.
    static QString stats(const LLMResponse& response);

signals:
    void selectedChanged(const std::optional<TranscriptLine>& line);
    void tabChanged(AssistantController::Tab tab);
    void explanationChanged(const ExplanationPhase& phase);
    void banglaChanged(const BanglaPhase& phase);
    void repliesChanged(const RepliesPhase& phase);
    void knowledgeChanged(const KnowledgePhase& phase);
    void replyCitationsChanged(const QStringList& citations);
    void lastStatsChanged(const std::optional<QString>& stats);

private:
    std::optional<TranscriptLine> resolve(const std::optional<TranscriptLine>& line) const;
    void select(const TranscriptLine& line);
    std::optional<AssistContext> makeContext() const;
    void runExplain();
    void runReply(std::optional<ReplyAdjustment> adjustment);
    void cancelAll();
    std::optional<QString> runProjectID() const;

    // The shared run (defined in the .cpp for the three result types).
    template <typename Result>
    CancellationToken perform(AIInteractionType type, QString outputLanguage,
                              std::function<StructuredPrompt(const std::optional<RetrievedContext>&)> prompt,
                              std::shared_ptr<KnowledgeRetrieval> knowledge,
                              std::function<Result(const QString& content, const QSet<QString>& validSources)> decode,
                              std::function<void(AIPhase<Result>)> update);
    template <typename Result>
    QCoro::Task<> run(CancellationToken token, AIInteractionType type, QString outputLanguage,
                      std::function<StructuredPrompt(const std::optional<RetrievedContext>&)> prompt,
                      std::shared_ptr<KnowledgeRetrieval> knowledge,
                      std::function<Result(const QString& content, const QSet<QString>& validSources)> decode,
                      std::function<void(AIPhase<Result>)> update, std::optional<QString> projectID,
                      std::optional<QString> meetingID);
    std::shared_ptr<KnowledgeRetrieval> knowledgeTask();
    QCoro::Task<> retrieveKnowledge(std::shared_ptr<KnowledgeRetrieval> retrieval, QString statement,
                                    std::optional<QString> previous, std::optional<QString> projectID);
    QCoro::Task<std::shared_ptr<LLMProvider>> provider();
    void record(AIInteractionType type, const StructuredPrompt& prompt, const LLMResponse& response,
                const QString& provider, const QString& outputLanguage, const std::optional<QString>& projectID,
                const std::optional<QString>& meetingID);

    void setSelected(std::optional<TranscriptLine> line);
    void setExplanation(ExplanationPhase phase);
    void setBangla(BanglaPhase phase);
    void setReplies(RepliesPhase phase);
    void setKnowledge(KnowledgePhase phase);
    void setReplyCitations(QStringList citations);
    void setLastStats(std::optional<QString> stats);

    std::optional<TranscriptLine> m_selected;
    Tab m_tab = Tab::explain;
    ExplanationPhase m_explanation;
    BanglaPhase m_bangla;
    RepliesPhase m_replies;
    KnowledgePhase m_knowledge;
    QStringList m_replyCitations;
    std::optional<QString> m_lastStats;

    AssistantSession& m_session;
    ProjectStore& m_projects;
    AppPreferences& m_preferences;
    const std::optional<AIInteractionRepository> m_history;
    const Services m_services;
    std::optional<QString> m_cachedKey;

    std::optional<CancellationToken> m_explainTask;
    std::optional<CancellationToken> m_banglaTask;
    std::optional<CancellationToken> m_replyTask;
    std::shared_ptr<KnowledgeRetrieval> m_retrievalTask;
    std::optional<QString> m_retrievalKey;
};

Q_DECLARE_METATYPE(ExplanationPhase)
Q_DECLARE_METATYPE(BanglaPhase)
Q_DECLARE_METATYPE(RepliesPhase)
Q_DECLARE_METATYPE(KnowledgePhase)
