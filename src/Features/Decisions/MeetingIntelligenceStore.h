#pragma once

#include "Core/Models/MeetingRecord.h"
#include "Core/Utilities/DescribedError.h"
#include "Core/Utilities/KeyReading.h"
#include "Intelligence/Providers/LLMProvider.h"
#include "Persistence/Repositories/AIInteractionRepository.h"
#include "Persistence/Repositories/MeetingIntelligenceRepository.h"
#include "Persistence/Repositories/MeetingRepository.h"

#include <QCoroTask>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcMeetingIntelligence)

class AppPreferences;
class DiagnosticsLog;
class ProjectStore;

// The store's own error.
class MeetingIntelligenceError : public DescribedError {
public:
    static MeetingIntelligenceError emptyTranscript()
    {
        return MeetingIntelligenceError(QStringLiteral("This meeting has no transcript to summarize."));
    }

private:
    using DescribedError::DescribedError;
};

// The one owner of the meeting-intelligence workflow, on the GUI thread: turns a
// finished meeting's stored transcript into a saved summary and fresh draft
// records, keeps each meeting's summary run state, and carries out every review
// action on a record (approve, reject, move back, edit, change status), handing
// the record's new state to the knowledge base. Every change to summaries or
// records raises `version` afterwards; the views that list them reload on it.
// No operation throws.
class MeetingIntelligenceStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(int version READ version NOTIFY versionChanged)

public:
    // One meeting's summary run; a meeting without an entry has none going.
    struct RunState {
        enum class Kind { running, failed };
        Kind kind = Kind::running;
        QString message; // the failure text

        static RunState running() { return {}; }
        static RunState failed(QString text) { return {Kind::failed, std::move(text)}; }
        bool isRunning() const { return kind == Kind::running; }
        bool operator==(const RunState& other) const
        {
            return kind == other.kind && (kind == Kind::running || message == other.message);
        }
    };

    // (key, model) → the client of one run.
    using MakeLLM = std::function<std::shared_ptr<LLMProvider>(const QString& key, const QString& model)>;
    // The language-model key; called off the GUI thread (the keyring may block).
    using ReadAPIKey = ::KeyReader;
    // Hands a record's new state to the knowledge base.
    using SyncRecord = std::function<QCoro::Task<>(MeetingRecord)>;

    // An empty function is replaced by its default; no syncRecord hands nothing on.
    struct Services {
        MakeLLM makeLLM;       // default: OpenAIProvider
        ReadAPIKey readAPIKey; // default: the keyring's OpenAI key
        SyncRecord syncRecord;
    };

    static constexpr int partChars = 60000;
    static constexpr int existingDecisionLimit = 40;
    static constexpr int automaticMinimumSegments = 4;

    // `diagnostics` must outlive the store. Without `history` no run is recorded
    // in the AI history.
    MeetingIntelligenceStore(MeetingIntelligenceRepository repository, MeetingRepository meetings,
                             ProjectStore* projects, AppPreferences* preferences,
                             std::optional<AIInteractionRepository> history, DiagnosticsLog* diagnostics,
                             Services services = {}, QObject* parent = nullptr);

    const MeetingIntelligenceRepository& repository() const { return m_repository; }
    const QHash<QString, RunState>& runs() const { return m_runs; }
    std::optional<RunState> run(const QString& meetingID) const;
    bool isRunning(const QString& meetingID) const;
    int version() const { return m_version; }
    // The records of `ids` read again, for a list that shows them; nothing when
    // they cannot be read (the list then reads all of its records).
    QCoro::Task<std::optional<std::vector<MeetingRecord>>> rereadRecords(QStringList ids) const;
    // The records the latest raise of `version` is about, by id: a review
    // operation names the records it changed, so a long list re-reads just those.
    // Empty when the raise may concern anything (a run, a refresh).
    const QStringList& changedRecords() const { return m_changedRecords; }

    // Summarizes one meeting. Refused at once while a run of it is going.
    QCoro::Task<> generate(QString meetingID);
    // The automatic summary after a meeting ends: only when automatic summaries
    // are on and the meeting has at least four stored segments.
    QCoro::Task<> meetingFinished(QString meetingID);
    // Forgets every failed run (running ones stay) and raises `version`.
    void refresh();

    // Review operations; each takes the record as the caller last loaded it.
    QCoro::Task<> approve(MeetingRecord record);
    // Approves each pending record of the list, in its order.
    QCoro::Task<> approveAll(std::vector<MeetingRecord> records);
    QCoro::Task<> reject(MeetingRecord record);
    QCoro::Task<> moveBackToReview(MeetingRecord record);
    // A title blank after trimming changes nothing.
    QCoro::Task<> edit(MeetingRecord record, QString title, QString description);
    QCoro::Task<> setStatus(MeetingRecord record, QString status);

    static std::shared_ptr<LLMProvider> defaultMakeLLM(const QString& key, const QString& model);
    static std::optional<QString> defaultReadAPIKey();

signals:
    void runsChanged();
    void versionChanged(int version);

private:
    // True when the approval was written. `version` is raised after a written
    // approval unless the caller raises it itself once it is done.
    enum class Raise { now, byCaller };
    QCoro::Task<bool> setApproval(MeetingRecord record, RecordApproval approval, Raise raise = Raise::now);
    // Marks the decision an approved one replaces superseded, and hands it on;
    // true when it changed it.
    QCoro::Task<bool> supersede(QString olderID);
    QCoro::Task<> sync(MeetingRecord record);
    void setRun(const QString& meetingID, std::optional<RunState> state);
    void raiseVersion(QStringList changedRecords = {});
    void fail(const QString& meetingID, const QString& text);

    MeetingIntelligenceRepository m_repository;
    MeetingRepository m_meetings;
    QPointer<ProjectStore> m_projects;
    QPointer<AppPreferences> m_preferences;
    std::optional<AIInteractionRepository> m_history;
    DiagnosticsLog* m_diagnostics;
    Services m_services;
    QHash<QString, RunState> m_runs;
    int m_version = 0;
    QStringList m_changedRecords;
};
