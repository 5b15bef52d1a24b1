/*
 * Turns a caption line into published assistant results through one shared coroutine path. Public
 * calls choose the line and hand it to select(), which clears what belonged to the old line;
 * runExplain(), runReply() and explainInBangla() then set a loading phase and start run() through
 * perform(). The pieces that differ between the result types, building the prompt, decoding the
 * answer and publishing it, are passed in as functions. Explanation and reply runs for the same
 * line share one knowledge retrieval, kept in m_retrievalTask and matched by m_retrievalKey.
 * Coroutines can outlive the controller, so after a wait they check a QPointer before touching
 * members.
 */
#include "Features/AI/AssistantController.h"

#include "Core/Configuration/AppPreferences.h"
#include "Core/Models/Identifier.h"
#include "Core/Utilities/DescribedError.h"
#include "Core/Utilities/NumberText.h"
#include "Core/Utilities/OperationCancelled.h"
#include "Features/AI/KnowledgeRetrieval.h"
#include "Features/Projects/ProjectStore.h"
#include "Intelligence/ContextBuilder/PromptBuilder.h"
#include "Intelligence/ContextBuilder/ResponseValidator.h"
#include "Intelligence/Providers/AIError.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "Persistence/Keychain/KeychainStore.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QPointer>

namespace {

// The result points into `projects`, so it is valid only while that list stays unchanged; callers
// copy what they need at once. Null when there is no id or no project has it.
const Project* findProject(const std::vector<Project>& projects, const std::optional<QString>& id)
{
    if (!id)
        return nullptr;
    for (const Project& project : projects) {
        if (project.id == *id)
            return &project;
    }
    return nullptr;
}

// A line's retrieval key: a line whose text changed gets a new one.
QString retrievalKey(const TranscriptLine& line) { return line.id + u'|' + line.text; }

// Stores one history row; a failure is dropped (the answer is already shown).
QCoro::Task<> insertHistory(AIInteractionRepository history, AIInteractionRecord record)
{
    // record() starts this coroutine without awaiting it, so nobody would receive an exception;
    // both arguments are taken by value because the caller has returned by the time the insert
    // ends.
    try {
        co_await history.insert(std::move(record));
    } catch (...) {
    }
}

// Carries a phase over to another result type when there is no value to convert. A loaded phase
// would become idle here, so the caller has to handle that case first, as runReply() does.
template <typename From, typename To>
AIPhase<To> withoutValue(const AIPhase<From>& phase)
{
    switch (phase.kind()) {
    case AIPhase<From>::Kind::loading:
        return AIPhase<To>::loading();
    case AIPhase<From>::Kind::failed:
        return AIPhase<To>::failed(phase.message());
    default:
        return AIPhase<To>::idle();
    }
}

} // namespace

// The two arguments change places: the provider takes the model first. Both are strings, so the
// compiler would not notice a mix-up.
std::shared_ptr<LLMProvider> AssistantController::defaultMakeLLM(const QString& key, const QString& model)
{
    return std::make_shared<OpenAIProvider>(model, key);
}

std::optional<QString> AssistantController::defaultKeyReader()
{
    return KeychainStore::read(KeychainStore::Service::openAI, QStringLiteral("default"));
}

// The session, the project store and the preferences are kept as references and must outlive the
// controller.
AssistantController::AssistantController(AssistantSession& session, ProjectStore& projects,
                                         AppPreferences& preferences, std::optional<AIInteractionRepository> history,
                                         Services services, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_projects(projects)
    , m_preferences(preferences)
    , m_history(std::move(history))
    , m_services(std::move(services))
{
}

AssistantController::~AssistantController()
{
    // Runs see the controller gone after their next wait; this also aborts their
    // requests at once.
    cancelAll();
    // cancelAll() covers only the three kinds of run, so the retrieval is cancelled separately.
    if (m_retrievalTask)
        m_retrievalTask->cancel();
}

// --- Published fields -------------------------------------------------------------

void AssistantController::setTab(Tab tab)
{
    // The setters share this pattern: an equal value emits nothing, and the field is stored before
    // the signal, so a slot that reads the property back sees the new value.
    if (m_tab == tab)
        return;
    m_tab = tab;
    emit tabChanged(tab);
}

void AssistantController::setSelected(std::optional<TranscriptLine> line)
{
    if (m_selected == line)
        return;
    m_selected = std::move(line);
    emit selectedChanged(m_selected);
}

void AssistantController::setExplanation(ExplanationPhase phase)
{
    // Phases compare by case and value, so going from loading to loading is silent, while a
    // failure with a different text is announced.
    if (m_explanation == phase)
        return;
    m_explanation = std::move(phase);
    emit explanationChanged(m_explanation);
}

void AssistantController::setBangla(BanglaPhase phase)
{
    if (m_bangla == phase)
        return;
    m_bangla = std::move(phase);
    emit banglaChanged(m_bangla);
}

void AssistantController::setReplies(RepliesPhase phase)
{
    if (m_replies == phase)
        return;
    m_replies = std::move(phase);
    emit repliesChanged(m_replies);
}

void AssistantController::setKnowledge(KnowledgePhase phase)
{
    if (m_knowledge == phase)
        return;
    m_knowledge = std::move(phase);
    emit knowledgeChanged(m_knowledge);
}

void AssistantController::setReplyCitations(QStringList citations)
{
    if (m_replyCitations == citations)
        return;
    m_replyCitations = std::move(citations);
    emit replyCitationsChanged(m_replyCitations);
}

void AssistantController::setLastStats(std::optional<QString> stats)
{
    // Two answers in a row with the same status text give one signal.
    if (m_lastStats == stats)
        return;
    m_lastStats = std::move(stats);
    emit lastStatsChanged(m_lastStats);
}

// --- Operations ---------------------------------------------------------------------

std::optional<TranscriptLine> AssistantController::resolve(const std::optional<TranscriptLine>& line) const
{
    if (line)
        return line;
    if (m_selected)
        return m_selected;
    const auto& lines = m_session.lines();
    // Searched from the end, so that the newest remote line wins; a transcript with only local
    // lines falls through to its last line.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->channel == AudioChannel::remote)
            return *it;
    }
    if (!lines.empty())
        return lines.back();
    return std::nullopt;
}

void AssistantController::explain(const std::optional<TranscriptLine>& line)
{
    const auto resolved = resolve(line);
    if (!resolved) {
        if (m_services.beep)
            m_services.beep();
        return;
    }
    // The resolved line is passed on, not the argument, so the choice is not made a second time.
    if (m_session.language() == MeetingLanguage::bangla) {
        suggestReply(resolved);
        return;
    }
    select(*resolved);
    setTab(Tab::explain);
    // This test must follow select(): a new line has just been reset to idle and starts a run,
    // while the same line with a loading or loaded result keeps it. Asking twice for one line
    // therefore sends one request unless the first has failed.
    if (m_explanation.isIdle() || m_explanation.isFailed())
        runExplain();
}

void AssistantController::suggestReply(const std::optional<TranscriptLine>& line)
{
    const auto resolved = resolve(line);
    if (!resolved) {
        if (m_services.beep)
            m_services.beep();
        return;
    }
    select(*resolved);
    setTab(Tab::reply);
    if (m_replies.isIdle() || m_replies.isFailed())
        runReply(std::nullopt);
}

void AssistantController::select(const TranscriptLine& line)
{
    // The same id with the same text keeps all results, and the line is stored again only to take
    // over changes in its other fields. A caption whose text has grown counts as a new line, since
    // its results were made from the old words.
    if (m_selected && m_selected->id == line.id && m_selected->text == line.text) {
        setSelected(line);
        return;
    }
    // Cancelled before the resets, so that a run still waiting cannot later put its result over
    // the idle phases.
    cancelAll();
    setExplanation(ExplanationPhase::idle());
    setBangla(BanglaPhase::idle());
    setReplies(RepliesPhase::idle());
    setReplyCitations({});
    setKnowledge(KnowledgePhase::idle());
    if (m_retrievalTask)
        m_retrievalTask->cancel();
    m_retrievalTask.reset();
    // retrieveKnowledge() compares its key with this one before publishing, so a late search for
    // the old line finds no match.
    m_retrievalKey.reset();
    // Set last, so that listeners to selectedChanged no longer find results of the previous line.
    setSelected(line);
}

void AssistantController::cancelAll()
{
    // The tokens stay stored after cancelling; the next run of each kind replaces its own. This
    // relies on copies of a token sharing one state, because the run holds a copy.
    for (auto* task : {&m_explainTask, &m_banglaTask, &m_replyTask}) {
        if (*task)
            (*task)->cancel();
    }
}

// Takes a snapshot by copying the project, the lines and the selection: the prompt is built only
// after waits, during which the session may change. Nothing is returned without a selected line.
std::optional<AssistContext> AssistantController::makeContext() const
{
    if (!m_selected)
        return std::nullopt;
    AssistContext context;
    const auto& projects = m_projects.projects();
    const Project* project = findProject(projects, m_session.projectID());
    // Reached when the meeting has no project and also when its project is not in the list. If the
    // store's selection is not found either, the context goes without a project.
    if (!project)
        project = findProject(projects, m_projects.selectedID());
    if (project)
        context.project = *project;
    context.language = m_session.language();
    const auto& lines = m_session.lines();
    context.transcript.assign(lines.begin(), lines.end());
    context.selected = *m_selected;
    return context;
}

// The project id for the search and the history. The meeting's own id is used as it is, without a
// lookup; the store's selection counts only while it is in the list.
std::optional<QString> AssistantController::runProjectID() const
{
    if (auto id = m_session.projectID())
        return id;
    if (const Project* project = findProject(m_projects.projects(), m_projects.selectedID()))
        return project->id;
    return std::nullopt;
}

void AssistantController::runExplain()
{
    auto context = makeContext();
    if (!context)
        return;
    if (m_explainTask)
        m_explainTask->cancel();
    if (m_banglaTask)
        m_banglaTask->cancel();
    setBangla(BanglaPhase::idle()); // a Bangla explanation belongs to the explanation it was made from
    // Set before perform(), because a QCoro task starts running at once and may publish before the
    // call returns; setting it afterwards could overwrite that result.
    setExplanation(ExplanationPhase::loading());

    const PromptBuilder builder{m_preferences.promptBudgets()};
    // Joins the search already made or running for this line, or starts one; the run awaits it
    // later.
    auto knowledge = knowledgeTask();
    QPointer self(this);
    m_explainTask = perform<ExplanationResponse>(
        AIInteractionType::explanation, QStringLiteral("en"),
        [builder, context = std::move(*context)](const std::optional<RetrievedContext>& found) {
            // The lambda is not mutable, so its captured context is const and the knowledge goes
            // into a copy.
            AssistContext filled = context;
            filled.knowledge = found;
            return builder.explanation(filled);
        },
        std::move(knowledge),
        [](const QString& content, const QSet<QString>& valid) {
            return ResponseValidator::explanation(content, valid);
        },
        [self](ExplanationPhase phase) {
            // The callback is kept in the coroutine's frame, which may outlive the controller.
            if (self)
                self->setExplanation(std::move(phase));
        });
}

void AssistantController::runReply(std::optional<ReplyAdjustment> adjustment)
{
    auto context = makeContext();
    if (!context)
        return;
    if (m_replyTask)
        m_replyTask->cancel();
    // Read before the loading phase below drops the loaded value. Without loaded replies the list
    // stays empty.
    std::vector<SuggestedReply> shown;
    if (const auto* replies = m_replies.value())
        shown = *replies;
    setReplies(RepliesPhase::loading());

    const PromptBuilder builder{m_preferences.promptBudgets()};
    auto knowledge = knowledgeTask();
    // Taken before the call below, whose arguments move `context` away; the order in which
    // arguments are evaluated is not fixed.
    const QString language = toRaw(context->language);
    QPointer self(this);
    m_replyTask = perform<ReplyResponse>(
        AIInteractionType::reply, language,
        [builder, context = std::move(*context), adjustment,
         shown = std::move(shown)](const std::optional<RetrievedContext>& found) {
            AssistContext filled = context;
            filled.knowledge = found;
            return builder.reply(filled, adjustment, shown);
        },
        std::move(knowledge),
        [](const QString& content, const QSet<QString>& valid) { return ResponseValidator::replies(content, valid); },
        [self](AIPhase<ReplyResponse> phase) {
            if (!self)
                return;
            if (const ReplyResponse* response = phase.value()) {
                // Citations go first, so that a listener to repliesChanged already sees those of
                // the new replies.
                self->setReplyCitations(response->citations);
                self->setReplies(RepliesPhase::loaded(response->responses));
            } else {
                self->setReplies(withoutValue<ReplyResponse, std::vector<SuggestedReply>>(phase));
            }
        });
}

void AssistantController::explainInBangla()
{
    if (!m_selected || !m_explanation.isLoaded())
        return;
    if (m_banglaTask)
        m_banglaTask->cancel();
    // Built now instead of inside the run, so the prompt keeps the explanation as it stands at
    // this moment. The run gets no retrieval, so it awaits none and has no source ids to check
    // against.
    const StructuredPrompt prompt =
        PromptBuilder{m_preferences.promptBudgets()}.banglaExplanation(m_selected->text, *m_explanation.value());
    setBangla(BanglaPhase::loading());
    QPointer self(this);
    m_banglaTask = perform<QString>(
        AIInteractionType::banglaExplanation, QStringLiteral("bn"),
        [prompt](const std::optional<RetrievedContext>&) { return prompt; }, nullptr,
        [](const QString& content, const QSet<QString>&) { return ResponseValidator::bangla(content).banglaExplanation; },
        [self](BanglaPhase phase) {
            if (self)
                self->setBangla(std::move(phase));
        });
}

void AssistantController::showContext()
{
    if (!m_selected)
        return;
    setTab(Tab::context);
    // The returned retrieval can be dropped, since m_retrievalTask holds it. For a line already
    // searched this starts nothing new.
    knowledgeTask();
}

void AssistantController::close()
{
    // Only the runs are cancelled here. The retrieval object stays in m_retrievalTask until the
    // next select() cancels and releases it.
    cancelAll();
    setSelected(std::nullopt);
    setExplanation(ExplanationPhase::idle());
    setBangla(BanglaPhase::idle());
    setReplies(RepliesPhase::idle());
    setKnowledge(KnowledgePhase::idle());
    setReplyCitations({});
    // A retrieval still running finishes without publishing: its key is gone.
    m_retrievalKey.reset();
}

void AssistantController::retry()
{
    if (!m_selected)
        return;
    // Explain and reply send a new prompt but reuse the knowledge already found for the line; only
    // the context tab searches again.
    switch (m_tab) {
    case Tab::explain:
        runExplain();
        break;
    case Tab::reply:
        runReply(std::nullopt);
        break;
    case Tab::context:
        // Without this, knowledgeTask() would find the key unchanged and hand back the finished
        // retrieval.
        m_retrievalKey.reset();
        knowledgeTask();
        break;
    }
}

void AssistantController::adjustReplies(ReplyAdjustment adjustment)
{
    if (m_selected)
        runReply(adjustment);
}

// --- Runs ---------------------------------------------------------------------------

template <typename Result>
CancellationToken AssistantController::perform(
    AIInteractionType type, QString outputLanguage,
    std::function<StructuredPrompt(const std::optional<RetrievedContext>&)> prompt,
    std::shared_ptr<KnowledgeRetrieval> knowledge,
    std::function<Result(const QString& content, const QSet<QString>& validSources)> decode,
    std::function<void(AIPhase<Result>)> update)
{
    // One copy of the token goes into the run and the other to the caller, who cancels with it.
    // The task is not awaited: the run continues by itself and deals with its own errors. Project
    // and meeting ids are read now, so the history row belongs to the meeting in which the request
    // was made, even if the session moves on.
    CancellationToken token;
    run<Result>(token, type, std::move(outputLanguage), std::move(prompt), std::move(knowledge), std::move(decode),
                std::move(update), runProjectID(), m_session.meetingID());
    return token;
}

template <typename Result>
QCoro::Task<> AssistantController::run(CancellationToken token, AIInteractionType type, QString outputLanguage,
                                       std::function<StructuredPrompt(const std::optional<RetrievedContext>&)> prompt,
                                       std::shared_ptr<KnowledgeRetrieval> knowledge,
                                       std::function<Result(const QString&, const QSet<QString>&)> decode,
                                       std::function<void(AIPhase<Result>)> update, std::optional<QString> projectID,
                                       std::optional<QString> meetingID)
{
    // The controller may be destroyed during any co_await below, so each one is followed by a
    // check of `self` before members are used.
    QPointer self(this);
    // Holds the exception beyond its handler, where it is needed twice: for its type and for its
    // message.
    std::exception_ptr failure;
    try {
        const std::shared_ptr<LLMProvider> client = co_await provider();
        if (!self)
            co_return;
        std::optional<RetrievedContext> found;
        if (knowledge) {
            found = co_await KnowledgeRetrieval::wait(knowledge, token);
            if (!self)
                co_return;
        }
        // Also catches a cancel that came while the key was being read, when there was no
        // knowledge to await; it saves sending a request nobody wants.
        token.throwIfCancelled();

        const StructuredPrompt request = prompt(found);
        // The ids the decoder receives as valid sources; with no knowledge the set is empty.
        const QSet<QString> validSources = found ? found->sourceIDs() : QSet<QString>{};
        const LLMResponse response = co_await client->generate(request, token);
        if (!self)
            co_return;
        // An answer can arrive although the run was cancelled meanwhile; it is dropped here,
        // before anything is published.
        token.throwIfCancelled();

        // Decoding comes before publishing and storing, so if it throws, the run ends in the
        // failed phase and leaves neither a status line nor a history row.
        Result result = decode(response.content, validSources);
        update(AIPhase<Result>::loaded(std::move(result)));
        setLastStats(stats(response));
        record(type, request, response, client->providerName(), outputLanguage, projectID, meetingID);
        co_return;
    } catch (const OperationCancelled&) {
        // Silent on purpose: whoever cancelled has already set the phase, and a failure here would
        // replace it.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!self)
        co_return;
    try {
        // Thrown again only to learn its type. The empty catch-all below keeps other errors from
        // leaving the coroutine before they are reported.
        std::rethrow_exception(failure);
    } catch (const AIError& error) {
        // A refused key is forgotten, so the next run reads it again and can pick up a corrected
        // one. Other errors keep the key.
        if (error.kind() == AIError::Kind::invalidAPIKey)
            m_cachedKey.reset();
    } catch (...) {
    }
    // A cancelled run can also end in a different error, which must not show over the newer state.
    if (!token.isCancelled())
        update(AIPhase<Result>::failed(describeError(failure)));
}

QCoro::Task<std::shared_ptr<LLMProvider>> AssistantController::provider()
{
    // The client is made anew for each run, so a changed model preference takes effect with the
    // next request without reading the key again.
    if (m_cachedKey)
        co_return m_services.makeLLM(*m_cachedKey, m_preferences.resolvedAIModel());

    QPointer self(this);
    auto reading = readKeyOffThread(m_services.readAPIKey);
    const std::optional<QString> key = co_await std::move(reading);
    // Throws instead of returning a null client; run() ends quietly on this exception.
    if (!self)
        throw OperationCancelled();
    // A missing key is not remembered, so each new run looks again and works once a key has been
    // stored.
    if (!key)
        throw AIError::missingAPIKey();
    m_cachedKey = key;
    co_return m_services.makeLLM(*key, m_preferences.resolvedAIModel());
}

std::shared_ptr<KnowledgeRetrieval> AssistantController::knowledgeTask()
{
    if (!m_selected)
        return nullptr;
    const QString key = retrievalKey(*m_selected);
    // Matches a running and a finished retrieval alike, so a reply asked for after an explanation
    // does not search twice. Both parts are needed, since close() clears the key but keeps the
    // task.
    if (m_retrievalKey == key && m_retrievalTask)
        return m_retrievalTask;
    if (m_retrievalTask)
        m_retrievalTask->cancel();
    m_retrievalKey = key;
    setKnowledge(KnowledgePhase::loading());

    // The text of the line just before the selected one: with lines A, B, C and C selected it is
    // B's text. It stays empty for the first line and for a line no longer in the session.
    std::optional<QString> previous;
    const auto& lines = m_session.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].id == m_selected->id) {
            if (i > 0)
                previous = lines[i - 1].text;
            break;
        }
    }

    auto retrieval = std::make_shared<KnowledgeRetrieval>(key);
    m_retrievalTask = retrieval; // before the search starts: it may finish at once
    retrieveKnowledge(retrieval, m_selected->text, std::move(previous), runProjectID());
    return retrieval;
}

QCoro::Task<> AssistantController::retrieveKnowledge(std::shared_ptr<KnowledgeRetrieval> retrieval, QString statement,
                                                     std::optional<QString> previous,
                                                     std::optional<QString> projectID)
{
    QPointer self(this);
    // A copy in the coroutine's frame, because the controller and its services may be gone while
    // the search is still running.
    const Retrieve retrieve = m_services.retrieve;
    // Stays empty without a search function or after an error. The tab then gets a loaded, empty
    // context, not a failure, and the runs go on without knowledge.
    std::optional<RetrievedContext> result;
    if (retrieve) {
        try {
            auto search = retrieve(std::move(statement), std::move(previous), std::move(projectID));
            result = co_await std::move(search);
        } catch (...) {
            result.reset(); // the search reports its problems as notes; anything else gives no knowledge
        }
    }
    // Published before the waiting runs go on, so the context tab never lags behind an answer.
    if (self && !retrieval->isCancelled() && self->m_retrievalKey == retrieval->key())
        self->setKnowledge(KnowledgePhase::loaded(result.value_or(RetrievedContext{})));
    // Reached on every path, even when the search failed, was cancelled or the controller is gone;
    // a run waiting for this retrieval would otherwise not be released by it.
    retrieval->finish(std::move(result));
}

void AssistantController::record(AIInteractionType type, const StructuredPrompt& prompt, const LLMResponse& response,
                                 const QString& provider, const QString& outputLanguage,
                                 const std::optional<QString>& projectID, const std::optional<QString>& meetingID)
{
    // A row needs a project to belong to, so an exchange without one is not stored; the meeting id
    // may be missing.
    if (!m_preferences.saveAIHistory() || !m_history || !projectID)
        return;
    AIInteractionRecord entry;
    entry.id = makeIdentifier();
    entry.projectID = *projectID;
    entry.meetingID = meetingID;
    entry.type = type;
    // Of the prompt, only the user part is kept; the answer is stored as received, before
    // decoding.
    entry.inputText = prompt.user;
    entry.outputJSON = response.content;
    entry.outputLanguage = outputLanguage;
    entry.provider = provider;
    entry.model = response.model;
    entry.usage = response.usage;
    entry.latencyMs = response.latencyMs;
    entry.createdAt = QDateTime::currentDateTimeUtc();
    // Not awaited, so a slow insert does not hold up the run.
    insertHistory(*m_history, std::move(entry));
}

QString AssistantController::stats(const LLMResponse& response)
{
    QStringList parts{response.model};
    // A count that was not reported adds zero; when the total is zero, the token part is left out
    // altogether.
    const qint64 total = response.usage.inputTokens.value_or(0) + response.usage.outputTokens.value_or(0);
    if (total >= 1) {
        // Up to 999 the plain number is shown. Input 900 and output 350 give 1250, so 1.25 goes to
        // the one-decimal formatter, followed by "k tokens".
        parts << (total > 999 ? NumberText::oneDecimal(double(total) / 1000.0) + QStringLiteral("k tokens")
                              : QString::number(total) + QStringLiteral(" tokens"));
    }
    // Milliseconds to seconds: a latency of 1500 is formatted from 1.5. The division is done in
    // double, since whole numbers would lose the fraction.
    parts << NumberText::oneDecimal(double(response.latencyMs) / 1000.0) + QStringLiteral(" s");
    return parts.join(QStringLiteral(" · "));
}
