#pragma once

#include "Core/Models/Meeting.h"
#include "Features/Meetings/MeetingReview.h"
#include "Features/Meetings/TranscriptSheet.h"
#include "Persistence/Repositories/MeetingRepository.h"
#include "UI/DesignSystem/Confirmation.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class MeetingActivity;
class MeetingListModel;
class MeetingRowDelegate;
class QLabel;
class QListView;
class QMenu;
class QTimer;

// One project's meeting history: every stored meeting, newest first, with its
// start, length, segment count and review badge; a click opens the meeting's
// sheet, the context menu opens, summarizes, renames or deletes it. Reloads
// itself whenever a meeting is created or finished, whenever the meeting
// intelligence changes anything, after every sheet closes and after a rename.
// Answers a summary request for one of its meetings by opening that meeting's
// sheet on its Summary tab. The list is a model (`MeetingListModel`, kept by
// meeting id) drawn by `MeetingRowDelegate`: a reload, a session change or a
// summary run redraws only the rows it changes, whatever the number of meetings.
class ProjectMeetingsSection : public QWidget {
    Q_OBJECT

public:
    ProjectMeetingsSection(QString projectID, MeetingRepository meetings, MeetingActivity* activity,
                           MeetingReview review = {}, QWidget* parent = nullptr);

    const QString& projectID() const { return m_projectID; }
    const std::vector<Meeting>& meetings() const { return m_meetings; }
    const std::optional<QString>& error() const { return m_error; }
    // Whether the meeting is the one being recorded now.
    bool isLive(const Meeting& meeting) const;
    // Records of the meeting waiting for review, as last loaded.
    qint64 pendingReview(const QString& meetingID) const { return m_pending.value(meetingID); }
    bool isSummarizing(const QString& meetingID) const;

    // Reloads the list; a load that finishes after a newer one has been started
    // is dropped. Resolves when this load is applied (or dropped).
    QCoro::Task<> reload();
    // A load is under way whose list is not shown yet.
    bool isLoading() const { return m_shownGeneration != m_loadGeneration || m_countReads > 0; }
    // A meeting's context menu, as the user sees it. Its actions act on that
    // meeting, wherever a reload meanwhile put its row (or nothing once it is gone).
    QMenu* contextMenu(const QString& meetingID);
    void openMeeting(const QString& meetingID);
    QListView* list() const { return m_list; }
    MeetingListModel* model() const { return m_model; }
    // Opens the sheet of the summary request's meeting, when it is one of these.
    QCoro::Task<> openRequestedSummary();
    // "Delete Meeting…": asks, then deletes the meeting (not while it is live).
    void confirmDeletion(const QString& meetingID);
    // Deletes the meeting; its transcript goes with it.
    QCoro::Task<> deleteMeeting(QString meetingID);
    TranscriptSheet* openedSheet() const { return m_sheet; }

    // Tests answer the question in place of the dialog.
    void setConfirm(Confirmation::Ask ask) { m_confirm = std::move(ask); }

signals:
    void reloaded();
    void sheetOpened(TranscriptSheet* sheet);

private:
    // The meeting intelligence changed: a review of records changes only the
    // review badges, anything else may change the list.
    void intelligenceChanged();
    QCoro::Task<> reloadReviewCounts();
    void showRows();
    void showState();
    void showLiveMeeting();
    void showRuns();
    std::optional<Meeting> listed(const QString& meetingID) const;
    void present(const Meeting& meeting);
    bool openRequestedIfListed();

    QString m_projectID;
    MeetingRepository m_repository;
    QPointer<MeetingActivity> m_activity;
    MeetingReview m_review;
    std::vector<Meeting> m_meetings;
    QHash<QString, qint64> m_pending;
    quint64 m_shownGeneration = 0;
    int m_countReads = 0;
    bool m_openSummaryTab = false;
    std::optional<QString> m_error;
    quint64 m_loadGeneration = 0;
    Confirmation::Ask m_confirm = &Confirmation::ask;
    QPointer<TranscriptSheet> m_sheet;

    QLabel* m_empty;
    MeetingListModel* m_model;
    MeetingRowDelegate* m_delegate;
    QListView* m_list;
    QTimer* m_spinner;
    QLabel* m_errorLabel;
};
