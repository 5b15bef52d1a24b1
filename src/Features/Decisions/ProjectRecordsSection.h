#pragma once

#include "Core/Models/MeetingRecord.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class MeetingIntelligenceStore;
class RecordGroups;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The list behind a project's "Decisions & Tasks" tab: every approved decision,
// requirement and action item of the project, grouped by kind, each a record row
// with its review actions; above them a banner counting the records still
// waiting for review, which leads to the newest such meeting. Reloads whenever
// the store's version changes; a load overtaken by a newer one is dropped. A
// review operation names the records it changed: only those are read again and
// only their rows touched, so the cost of a review does not grow with the
// project's records. Rows are kept by record id (`RecordGroups`): a reload
// redraws only the rows that changed.
class ProjectRecordsSection : public QWidget {
    Q_OBJECT

public:
    ProjectRecordsSection(QString projectID, std::function<void(const QString& meetingID)> onReview,
                          MeetingIntelligenceStore* intelligence, QWidget* parent = nullptr);

    const std::vector<MeetingRecord>& records() const { return m_records; }
    bool showsClosed() const { return m_showClosed; }
    void setShowClosed(bool show);
    // The list of the records shown.
    RecordGroups* groups() const { return m_groups; }
    // Reloads the records; resolves when this load is applied (or dropped).
    QCoro::Task<> reload();
    // A load is under way whose records are not shown yet.
    bool isLoading() const { return m_shownGeneration != m_loadGeneration || m_recordReads > 0; }

signals:
    void reloaded();

private:
    // The store changed: the records it names are read again, or all of them.
    void storeChanged();
    QCoro::Task<> reloadRecords(QStringList ids);
    void showRecords();

    QString m_projectID;
    std::function<void(const QString&)> m_onReview;
    QPointer<MeetingIntelligenceStore> m_intelligence;
    std::vector<MeetingRecord> m_records;
    bool m_showClosed = false;
    quint64 m_loadGeneration = 0;
    quint64 m_shownGeneration = 0;
    int m_recordReads = 0;

    QCheckBox* m_showClosedBox;
    QWidget* m_banner;
    QLabel* m_bannerText;
    QPushButton* m_review;
    QLabel* m_empty;
    RecordGroups* m_groups;
};
