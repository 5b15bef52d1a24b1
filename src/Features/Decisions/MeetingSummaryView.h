#pragma once

#include "Core/Models/Meeting.h"
#include "Core/Models/MeetingRecord.h"
#include "Core/Models/MeetingSummary.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class MeetingIntelligenceStore;
class RecordGroups;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// One meeting's AI summary and the review of its decisions, requirements and
// action items: the run status, "Copy Summary" and "Regenerate", the empty state
// with "Generate Summary", the summary's blocks, and a record row per record
// with a jump to its place in the transcript. Reads the stored summary and
// records itself, again whenever the store's version changes (a load overtaken
// by a newer one is dropped); a review names the records it changed, and only
// those are read again. A reload changes only what changed: the summary's blocks
// when the summary did, the records' rows by id (`RecordGroups`); a run starting
// or ending changes only the header.
class MeetingSummaryView : public QWidget {
    Q_OBJECT

public:
    MeetingSummaryView(Meeting meeting, std::function<void(qint64 ms)> onShowTranscript,
                       MeetingIntelligenceStore* intelligence, QWidget* parent = nullptr);

    const std::optional<MeetingSummary>& summary() const { return m_summary; }
    const std::vector<MeetingRecord>& records() const { return m_records; }
    bool isLoaded() const { return m_loaded; }
    // A load is under way whose result is not shown yet.
    bool isLoading() const { return m_shownGeneration != m_loadGeneration || m_recordReads > 0; }
    // The list of the records (shown while there is a summary).
    RecordGroups* groups() const { return m_groups; }

    QCoro::Task<> load();
    // Puts the plain-text digest of the summary and the approved records on the
    // clipboard; nothing without a summary.
    void copySummary();
    void generate();
    void approveAll();

signals:
    void loaded();

private:
    // The store changed: the records it names are read again, or everything.
    void storeChanged();
    QCoro::Task<> reloadRecords(QStringList ids);
    // The header, and which parts of the body show: cheap, on every run change.
    void showState();
    void showSummary();

    Meeting m_meeting;
    std::function<void(qint64)> m_onShowTranscript;
    QPointer<MeetingIntelligenceStore> m_intelligence;
    std::optional<MeetingSummary> m_summary;
    std::optional<QDateTime> m_generatedAt;
    std::vector<MeetingRecord> m_records;
    bool m_loaded = false;
    quint64 m_loadGeneration = 0;
    quint64 m_shownGeneration = 0;
    int m_recordReads = 0;
    std::optional<MeetingSummary> m_shownSummary;

    QProgressBar* m_progress;
    QLabel* m_statusIcon;
    QLabel* m_status;
    QPushButton* m_copy;
    QPushButton* m_regenerate;
    QWidget* m_blocks;
    QWidget* m_review;
    QLabel* m_waiting;
    QPushButton* m_approveAll;
    QLabel* m_noRecords;
    RecordGroups* m_groups;
    QWidget* m_empty;
    QPushButton* m_generate;
};
