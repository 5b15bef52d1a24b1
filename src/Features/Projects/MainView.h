#pragma once

#include "Core/Models/Project.h"
#include "Features/Knowledge/KnowledgeWorkspace.h"
#include "Features/Meetings/MeetingReview.h"
#include "Features/Projects/ProjectDetailView.h"
#include "Persistence/Repositories/MeetingRepository.h"
#include "UI/DesignSystem/Confirmation.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class MeetingActivity;
class ProjectListModel;
class ProjectRowDelegate;
class ProjectStore;
class ErrorBanner;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QToolButton;

// The whole content of the main window: the app-level error banner over a split
// view of the project list (sections "Projects" and "Archived") and the selected
// project's page, or an empty state. Every change goes through the project store.
// The sidebar is a model (`ProjectListModel`) drawn by `ProjectRowDelegate`: a
// session change redraws the live project's row only.
class MainView : public QWidget {
    Q_OBJECT

public:
    MainView(ProjectStore* store, MeetingRepository meetings, MeetingActivity* activity, QWidget* parent = nullptr);
    ~MainView() override;

    // The meeting intelligence and the summary request the project pages use;
    // the page shown is built again with them.
    void setMeetingReview(MeetingReview review);
    // The knowledge store and the root's knowledge deletion the Knowledge tab
    // uses; the page shown is built again with them.
    void setKnowledge(KnowledgeWorkspace knowledge);

    // The composition root's own error; it wins over the store's.
    void setStartupError(const std::optional<QString>& error);
    // The banner text shown now; nothing when there is none.
    std::optional<QString> bannerText() const;

    // The sidebar row's context menu for a project.
    QMenu* contextMenu(const QString& projectID);
    bool isLive(const Project& project) const;
    // Asks, then deletes the project with all of its data.
    void deleteProject(const Project& project);
    void newProject();

    ProjectDetailView* detailView() const { return m_detail; }
    QListView* sidebar() const { return m_sidebar; }
    ProjectListModel* sidebarModel() const { return m_sidebarModel; }
    // "No Projects Yet", "No Project Selected", or empty while a project shows.
    QString emptyStateTitle() const;
    // Tests answer the question in place of the dialog.
    void setConfirm(Confirmation::Ask ask) { m_confirm = std::move(ask); }

private:
    void showProjects();
    void showLiveProject();
    void showDetail();
    void selectRow();
    // Removes the shown project page after saving its edits.
    void dropDetail();
    void showBanner();

    QPointer<ProjectStore> m_store;
    MeetingRepository m_meetings;
    QPointer<MeetingActivity> m_activity;
    MeetingReview m_review;
    KnowledgeWorkspace m_knowledge;
    std::optional<QString> m_startupError;
    Confirmation::Ask m_confirm = &Confirmation::ask;
    bool m_showingList = false;

    ErrorBanner* m_banner;
    ProjectListModel* m_sidebarModel;
    ProjectRowDelegate* m_sidebarDelegate;
    QListView* m_sidebar;
    QStackedWidget* m_detailStack;
    QWidget* m_emptyState;
    QLabel* m_emptySymbol;
    QLabel* m_emptyTitle;
    QLabel* m_emptyText;
    QToolButton* m_emptyButton;
    QPointer<ProjectDetailView> m_detail;
};
