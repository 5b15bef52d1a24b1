/*
 * Carries a meeting from its stored transcript to a saved summary with draft records, and writes
 * the user's review decisions on those records to the database. A run goes through generate, which
 * reads the meeting, its segments and the key, asks the language model, stores the answer and
 * clears the run state; an error on that path ends in fail. Review operations write first, then
 * hand the record on where that is needed, then raise the version with the ids concerned.
 * Coroutines that use the store after a wait hold a QPointer to it, because the store can be
 * destroyed meanwhile.
 */
#include "Features/Decisions/MeetingIntelligenceStore.h"

#include "Core/Configuration/AppPreferences.h"
#include "Core/Models/Identifier.h"
#include "Core/Utilities/DiagnosticsLog.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Features/Projects/ProjectStore.h"
#include "Intelligence/MeetingSummary/MeetingIntelligenceExtractor.h"
#include "Intelligence/Providers/AIError.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "Persistence/Keychain/KeychainStore.h"

#include <exception>

Q_LOGGING_CATEGORY(lcMeetingIntelligence, "com.brennovale.app.MeetingIntelligence")

MeetingIntelligenceStore::MeetingIntelligenceStore(MeetingIntelligenceRepository repository, MeetingRepository meetings,
                                                   ProjectStore* projects, AppPreferences* preferences,
                                                   std::optional<AIInteractionRepository> history,
                                                   DiagnosticsLog* diagnostics, Services services, QObject* parent)
    : QObject(parent)
    , m_repository(std::move(repository))
    , m_meetings(std::move(meetings))
    , m_projects(projects)
    , m_preferences(preferences)
    , m_history(std::move(history))
    , m_diagnostics(diagnostics)
    , m_services(std::move(services))
{
    // Each function is tested on its own, so a caller can supply one and keep the default of the
    // other. Afterwards both can be called without a test; syncRecord may stay empty, which sync
    // allows for.
    if (!m_services.makeLLM)
        m_services.makeLLM = defaultMakeLLM;
    if (!m_services.readAPIKey)
        m_services.readAPIKey = defaultReadAPIKey;
}

std::shared_ptr<LLMProvider> MeetingIntelligenceStore::defaultMakeLLM(const QString& key, const QString& model)
{
    // The provider takes the model first and the key second, the reverse of this function's
    // parameters. Both are QString, so a swapped pair would still compile.
    return std::make_shared<OpenAIProvider>(model, key);
}

// Runs on another thread through readKeyOffThread, so it must not touch the store's members or a
// widget.
std::optional<QString> MeetingIntelligenceStore::defaultReadAPIKey()
{
    return KeychainStore::read(KeychainStore::Service::openAI, QStringLiteral("default"));
}

std::optional<MeetingIntelligenceStore::RunState> MeetingIntelligenceStore::run(const QString& meetingID) const
{
    const auto found = m_runs.constFind(meetingID);
    if (found == m_runs.constEnd())
        return std::nullopt;
    // A copy, which stays valid when a later setRun or refresh changes the hash.
    return *found;
}

bool MeetingIntelligenceStore::isRunning(const QString& meetingID) const
{
    const auto state = run(meetingID);
    // A failed entry counts as not running, so generate accepts a meeting whose last run failed
    // and overwrites the failure.
    return state && state->isRunning();
}

// An empty state removes the entry: that is how a run that ended well differs from a failed one,
// whose entry stays until refresh or the next run.
void MeetingIntelligenceStore::setRun(const QString& meetingID, std::optional<RunState> state)
{
    if (state)
        m_runs.insert(meetingID, *state);
    else
        m_runs.remove(meetingID);
    emit runsChanged();
}

void MeetingIntelligenceStore::raiseVersion(QStringList changedRecords)
{
    // Stored before the signal goes out, because a view reads changedRecords() from inside its
    // slot and would otherwise act on the ids of the previous raise.
    m_changedRecords = std::move(changedRecords);
    ++m_version;
    emit versionChanged(m_version);
}

void MeetingIntelligenceStore::fail(const QString& meetingID, const QString& text)
{
    setRun(meetingID, RunState::failed(text));
    qCCritical(lcMeetingIntelligence, "Summary failed: %s", qUtf8Printable(text));
    if (m_diagnostics)
        m_diagnostics->write(QStringLiteral("Meeting summary failed: ") + text);
    // A run can fail after saveSummary has already stored a new summary, so the views must reload
    // here too.
    raiseVersion();
}

QCoro::Task<std::optional<std::vector<MeetingRecord>>> MeetingIntelligenceStore::rereadRecords(QStringList ids) const
{
    // The copy lives in the coroutine, so the reading can finish without the store; nothing after
    // the wait touches a member.
    const MeetingIntelligenceRepository repository = m_repository;
    try {
        auto reading = repository.records(std::move(ids));
        co_return co_await std::move(reading);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<> MeetingIntelligenceStore::generate(QString meetingID)
{
    if (isRunning(meetingID))
        co_return;
    // Marked before the first wait, so a second call made meanwhile is refused.
    setRun(meetingID, RunState::running());

    // Turns null when the store is destroyed. Each wait below is followed by a test of it before a
    // member is used again; a new wait needs the same test.
    const QPointer<MeetingIntelligenceStore> self(this);

    // The repositories are used only after the store is known to exist: no copy
    // keeps the database alive across the long wait for the language model.
    try {
        const std::optional<Meeting> meeting = co_await m_meetings.find(meetingID);
        if (!self)
            co_return;
        // This error and the two below are caught at the end of this function and become the run's
        // failure text, just like a failed request to the model.
        if (!meeting)
            throw AIError::invalidResponse(QStringLiteral("meeting not found"));

        std::vector<TranscriptSegment> segments = co_await m_meetings.segments(meetingID);
        if (!self)
            co_return;
        if (segments.empty())
            throw MeetingIntelligenceError::emptyTranscript();

        auto reading = readKeyOffThread(m_services.readAPIKey);
        const std::optional<QString> key = co_await std::move(reading);
        if (!self)
            co_return;
        if (!key)
            throw AIError::missingAPIKey();

        const QString model = m_preferences ? m_preferences->resolvedAIModel() : QString();
        std::shared_ptr<LLMProvider> llm = m_services.makeLLM(*key, model);

        MeetingIntelligenceExtractor::Input input;
        input.meetingTitle = meeting->title;
        input.meetingDate = meeting->startedAt;
        input.language = meeting->language;
        // The project is copied into the input before the next wait, so the pointer into the
        // project store is not held across it. An unknown project leaves the field unset and the
        // run goes on.
        if (const Project* project = m_projects ? m_projects->find(meeting->projectID) : nullptr)
            input.project = *project;
        try {
            input.existingDecisions = co_await m_repository.currentDecisions(meeting->projectID, existingDecisionLimit);
        } catch (const std::exception&) {
            // The summary is still worth making without them.
        }
        if (!self)
            co_return;
        // Taken before the segments are moved into the input; the history entry and the
        // diagnostics line need the number later.
        const qsizetype segmentCount = static_cast<qsizetype>(segments.size());
        input.segments = std::move(segments);

        const MeetingIntelligenceExtractor extractor{llm, partChars};
        MeetingIntelligenceExtractor::Output output = co_await extractor.run(std::move(input));
        if (!self)
            co_return;
        // The project comes from the meeting read at the start of the run, also when the project
        // store did not know it.
        for (MeetingRecord& record : output.records)
            record.projectID = meeting->projectID;
        // Counted before the repository leaves out records matching reviewed ones.
        const qsizetype recordCount = static_cast<qsizetype>(output.records.size());

        // Stored ahead of the records. If replacing the records then fails, the run is reported as
        // failed but this summary is not taken back.
        co_await m_repository.saveSummary(meetingID, output.summary, output.model);
        if (!self)
            co_return;
        co_await m_repository.replacePendingRecords(meetingID, output.records);
        if (!self)
            co_return;

        // Reached only once the summary and records are stored. The entry keeps the size of the
        // input instead of its words: 120 segments give "120 transcript segments". The insert has
        // its own try, since an error reaching the outer handler would mark a stored summary as
        // failed.
        if (m_history && m_preferences && m_preferences->saveAIHistory()) {
            AIInteractionRecord entry;
            entry.id = makeIdentifier();
            entry.projectID = meeting->projectID;
            entry.meetingID = meetingID;
            entry.type = AIInteractionType::meetingSummary;
            entry.inputText = QStringLiteral("%1 transcript segments").arg(segmentCount);
            entry.outputJSON = QString::fromUtf8(output.summary.toJSON());
            entry.outputLanguage = toRaw(meeting->language);
            entry.provider = llm->providerName();
            entry.model = output.model;
            entry.usage = output.usage;
            entry.latencyMs = output.latencyMs;
            entry.createdAt = QDateTime::currentDateTimeUtc();
            try {
                co_await m_history->insert(std::move(entry));
            } catch (const std::exception&) {
                // The history is a record of use; the summary itself is stored.
            }
            if (!self)
                co_return;
        }

        // Removed before the version rises, so a view that reloads on the raise no longer finds
        // the meeting running.
        setRun(meetingID, std::nullopt);
        if (m_diagnostics)
            m_diagnostics->write(QStringLiteral("Meeting summary generated: segments=%1 records=%2 latencyMs=%3")
                                     .arg(segmentCount)
                                     .arg(recordCount)
                                     .arg(output.latencyMs));
        raiseVersion();
    } catch (...) {
        // With the store gone there is no run state left to set, and the error is dropped.
        const QString text = describeError(std::current_exception());
        if (self)
            fail(meetingID, text);
    }
}

QCoro::Task<> MeetingIntelligenceStore::meetingFinished(QString meetingID)
{
    if (!m_preferences || !m_preferences->autoSummarizeMeetings())
        co_return;
    const QPointer<MeetingIntelligenceStore> self(this);
    const MeetingRepository meetings = m_meetings;
    std::vector<TranscriptSegment> segments;
    try {
        segments = co_await meetings.segments(meetingID);
    } catch (const std::exception&) {
        co_return;
    }
    // The segments are read here only to be counted; generate reads them again. Three segments end
    // the call, four let it go on.
    if (!self || static_cast<int>(segments.size()) < automaticMinimumSegments)
        co_return;
    co_await generate(meetingID);
}

void MeetingIntelligenceStore::refresh()
{
    bool removed = false;
    // Erasing returns the next entry, so the iterator is advanced by hand only for an entry that
    // stays.
    for (auto entry = m_runs.begin(); entry != m_runs.end();) {
        if (entry->isRunning()) {
            ++entry;
        } else {
            entry = m_runs.erase(entry);
            removed = true;
        }
    }
    if (removed)
        emit runsChanged();
    // Raised without ids, even when no run was removed, which tells the views to read everything
    // again.
    raiseVersion();
}

QCoro::Task<> MeetingIntelligenceStore::sync(MeetingRecord record)
{
    // Copied into the coroutine because a lambda that is itself a coroutine reaches its captures
    // through the function object, which must therefore outlive the wait even if the store does
    // not.
    const SyncRecord syncRecord = m_services.syncRecord;
    if (syncRecord)
        co_await syncRecord(std::move(record));
}

QCoro::Task<bool> MeetingIntelligenceStore::setApproval(MeetingRecord record, RecordApproval approval, Raise raise)
{
    const QPointer<MeetingIntelligenceStore> self(this);
    const MeetingIntelligenceRepository repository = m_repository;
    try {
        co_await repository.setApproval(record.id, approval);
    } catch (...) {
        qCCritical(lcMeetingIntelligence, "Approval update failed: %s",
                   qUtf8Printable(describeError(std::current_exception())));
        // Nothing was written, so the record is not handed on and the version stays as it is.
        co_return false;
    }
    if (!self)
        co_return true;
    // Set only after the write, so what is handed on matches the database. Rejected and pending
    // records are handed on as well, whereas edit and setStatus hand on approved ones only.
    record.approval = approval;
    const QString id = record.id;
    co_await sync(std::move(record));
    if (self && raise == Raise::now)
        raiseVersion({id});
    co_return true;
}

QCoro::Task<> MeetingIntelligenceStore::approve(MeetingRecord record)
{
    const QPointer<MeetingIntelligenceStore> self(this);
    // Passes a copy, since the id, the kind and supersedesID are still needed below.
    const bool approved = co_await setApproval(record, RecordApproval::approved, Raise::byCaller);
    if (!self || !approved)
        co_return;
    // An older decision is superseded only once the newer one is really approved,
    // and the views hear of the approval only once the supersession is stored:
    // raised earlier, their reload would read the older decision as still agreed.
    QStringList changed{record.id};
    if (record.kind == RecordKind::decision && record.supersedesID) {
        const bool superseded = co_await supersede(*record.supersedesID);
        if (!self)
            co_return;
        if (superseded)
            changed << *record.supersedesID;
    }
    // One raise covers both records: approving B, which replaces A, names B and A. If A was
    // already superseded or could not be updated, only B is named.
    raiseVersion(std::move(changed));
}

QCoro::Task<bool> MeetingIntelligenceStore::supersede(QString olderID)
{
    const QPointer<MeetingIntelligenceStore> self(this);
    const MeetingIntelligenceRepository repository = m_repository;
    std::optional<MeetingRecord> older;
    try {
        older = co_await repository.record(olderID);
    } catch (const std::exception&) {
        co_return false;
    }
    // An older decision that is missing or already superseded is neither written nor handed on
    // again. The version is left to approve, which raises it for both records.
    if (!self || !older || older->status == QLatin1String("superseded"))
        co_return false;
    try {
        co_await repository.setStatus(older->id, QStringLiteral("superseded"));
    } catch (...) {
        qCCritical(lcMeetingIntelligence, "Status update failed: %s",
                   qUtf8Printable(describeError(std::current_exception())));
        co_return false;
    }
    if (!self)
        co_return true;
    older->status = QStringLiteral("superseded");
    co_await sync(std::move(*older));
    co_return true;
}

QCoro::Task<> MeetingIntelligenceStore::approveAll(std::vector<MeetingRecord> records)
{
    const QPointer<MeetingIntelligenceStore> self(this);
    // One after the other: each approval, with its supersession and its raise, is finished before
    // the next begins. Three pending records that are all written give three raises.
    for (MeetingRecord& record : records) {
        if (!self)
            co_return;
        if (record.approval == RecordApproval::pending)
            co_await approve(std::move(record));
    }
}

QCoro::Task<> MeetingIntelligenceStore::reject(MeetingRecord record)
{
    co_await setApproval(std::move(record), RecordApproval::rejected);
}

QCoro::Task<> MeetingIntelligenceStore::moveBackToReview(MeetingRecord record)
{
    // Handing the pending state on tells the knowledge base that a formerly approved record no
    // longer counts as approved.
    co_await setApproval(std::move(record), RecordApproval::pending);
}

QCoro::Task<> MeetingIntelligenceStore::edit(MeetingRecord record, QString title, QString description)
{
    // Only the title is trimmed, so "  Ship it " is stored as "Ship it"; the description is stored
    // as typed.
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        co_return;
    const QPointer<MeetingIntelligenceStore> self(this);
    const MeetingIntelligenceRepository repository = m_repository;
    bool written = true;
    try {
        co_await repository.update(record.id, trimmed, description);
    } catch (...) {
        // The user sees no error; the views show what is stored once `version` rises.
        written = false;
        qCCritical(lcMeetingIntelligence, "Record update failed: %s",
                   qUtf8Printable(describeError(std::current_exception())));
    }
    if (!self)
        co_return;
    // Drafts and rejected records stay out of the knowledge base's way here, and so does an edit
    // that was not stored.
    if (written && record.approval == RecordApproval::approved) {
        record.title = trimmed;
        record.description = description;
        co_await sync(record);
        if (!self)
            co_return;
    }
    raiseVersion({record.id});
}

QCoro::Task<> MeetingIntelligenceStore::setStatus(MeetingRecord record, QString status)
{
    const QPointer<MeetingIntelligenceStore> self(this);
    const MeetingIntelligenceRepository repository = m_repository;
    bool written = true;
    try {
        co_await repository.setStatus(record.id, status);
    } catch (...) {
        written = false;
        qCCritical(lcMeetingIntelligence, "Status update failed: %s",
                   qUtf8Printable(describeError(std::current_exception())));
    }
    if (!self)
        co_return;
    if (written && record.approval == RecordApproval::approved) {
        record.status = status;
        co_await sync(record);
        if (!self)
            co_return;
    }
    // Raised after a failed write too, so a view that already shows the new status goes back to
    // the stored one.
    raiseVersion({record.id});
}
