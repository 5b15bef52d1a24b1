#pragma once

#include "Core/Models/Project.h"
#include "Features/Knowledge/KnowledgeWorkspace.h"
#include "Features/Meetings/MeetingReview.h"
#include "Persistence/Repositories/MeetingRepository.h"

#include <QPointer>
#include <QWidget>

class ElidedLabel;
class KnowledgeSection;
class MeetingActivity;
class ProjectRecordsSection;
class ProjectDraft;
class ProjectMeetingsSection;
class ProjectStore;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;

// The right-hand column of the main window for one project: the meeting card
// (start, watch and stop a meeting of this project), the tab row and the
// selected tab: the meeting history, the approved decisions and tasks, the
// project's knowledge, or the project editor. The editor saves by
// itself 0.6 s after the last edit, when the view goes away and before a meeting
// starts.
class ProjectDetailView : public QWidget {
    Q_OBJECT

public:
    enum class Tab { meetings, decisions, knowledge, details };

    ProjectDetailView(const Project& project, ProjectStore* store, MeetingRepository meetings,
                      MeetingActivity* activity, MeetingReview review = {}, KnowledgeWorkspace knowledge = {},
                      QWidget* parent = nullptr);
    // Saves pending edits.
    ~ProjectDetailView() override;

    QString projectID() const;
    ProjectDraft* draft() const { return m_draft; }
    Tab tab() const;
    void setTab(Tab tab);
    ProjectMeetingsSection* meetingsSection() const { return m_meetings; }
    ProjectRecordsSection* recordsSection() const { return m_records; }
    KnowledgeSection* knowledgeSection() const { return m_knowledge; }
    // The review banner's action: shows the meetings and asks for that meeting's summary.
    void reviewMeeting(const QString& meetingID);
    // The navigation title: the draft's name, "Untitled Project" when empty.
    QString title() const;

    // "Start Meeting": saves the edits, then starts with the draft as it is.
    void startMeeting();

signals:
    void titleChanged(const QString& title);

private:
    void refreshCard();
    void showDraft();
    void editField();

    QPointer<ProjectStore> m_store;
    QPointer<MeetingActivity> m_activity;
    ProjectDraft* m_draft;
    bool m_showing = false;

    ElidedLabel* m_title;
    QLabel* m_cardLine;
    QComboBox* m_language;
    QPushButton* m_showCaptions;
    QPushButton* m_start;
    QPushButton* m_stop;
    QTabBar* m_tabs;
    QStackedWidget* m_pages;
    ProjectMeetingsSection* m_meetings;
    ProjectRecordsSection* m_records;
    KnowledgeSection* m_knowledge;
    MeetingReview m_review;
    QLineEdit* m_name;
    QLineEdit* m_client;
    QComboBox* m_defaultLanguage;
    QPlainTextEdit* m_description;
    QPlainTextEdit* m_keyterms;
    QPlainTextEdit* m_instructions;
};
