#pragma once

#include "Core/Models/Meeting.h"
#include "Features/Meetings/MeetingReview.h"
#include "Features/Meetings/TranscriptSheet.h"
#include "Persistence/Repositories/MeetingRepository.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class MeetingActivity;
class QLabel;
class QListWidget;
class QMenu;

// One project's meeting history: every stored meeting, newest first, with its
// start, length, segment count and review badge; a click opens the meeting's
// sheet, the context menu opens, summarizes, renames or deletes it. Reloads
// itself whenever a meeting is created or finished, whenever the meeting
// intelligence changes anything, after every sheet closes and after a rename.
// Answers a summary request for one of its meetings by opening that meeting's
// sheet on its Summary tab.
class ProjectMeetingsSection : public QWidget {
    Q_OBJECT

public:
    // Asks before a destructive action: title, message, the destructive button's
    // text; true when the user chose it. Tests replace the dialog.
    using Confirm = std::function<bool(QWidget* parent, const QString& title, const QString& message,
                                       const QString& action)>;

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
    // The row's context menu, as the user sees it.
    QMenu* contextMenu(int row);
    void openMeeting(int row);
    // Opens the sheet of the summary request's meeting, when it is one of these.
    QCoro::Task<> openRequestedSummary();
    // Asks, then deletes the meeting (its transcript goes with it).
    QCoro::Task<> deleteMeeting(Meeting meeting);
    TranscriptSheet* openedSheet() const { return m_sheet; }

    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    static bool confirmWithDialog(QWidget* parent, const QString& title, const QString& message,
                                  const QString& action);

signals:
    void reloaded();
    void sheetOpened(TranscriptSheet* sheet);

private:
    void showRows();
    void present(const Meeting& meeting);
    bool openRequestedIfListed();

    QString m_projectID;
    MeetingRepository m_repository;
    QPointer<MeetingActivity> m_activity;
    MeetingReview m_review;
    std::vector<Meeting> m_meetings;
    QHash<QString, qint64> m_pending;
    bool m_openSummaryTab = false;
    std::optional<QString> m_error;
    quint64 m_loadGeneration = 0;
    Confirm m_confirm = &ProjectMeetingsSection::confirmWithDialog;
    QPointer<TranscriptSheet> m_sheet;

    QLabel* m_empty;
    QListWidget* m_list;
    QLabel* m_errorLabel;
};
