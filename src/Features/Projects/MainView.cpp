#include "Features/Projects/MainView.h"

#include "Features/Meetings/ProjectMeetingsSection.h"
#include "Features/Meetings/TranscriptSheet.h"
#include "Features/Projects/MeetingActivity.h"
#include "Features/Projects/ProjectDetailView.h"
#include "Features/Projects/ProjectDraft.h"
#include "Features/Projects/ProjectStore.h"
#include "Features/Projects/ViewStyle.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/ErrorBanner.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/LanguageBadge.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {

constexpr int projectIDRole = Qt::UserRole + 1;
const QString untitled = QStringLiteral("Untitled Project");

const Project* findProject(const ProjectStore* store, const QString& id)
{
    for (const auto& project : store->projects())
        if (project.id == id)
            return &project;
    return nullptr;
}

} // namespace

MainView::MainView(ProjectStore* store, MeetingRepository meetings, MeetingActivity* activity, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_meetings(std::move(meetings))
    , m_activity(activity)
    , m_confirm(&ProjectMeetingsSection::confirmWithDialog)
{
    setObjectName(QStringLiteral("mainView"));
    setMinimumSize(720, 460);

    m_banner = new ErrorBanner(QString(), this);
    m_banner->setObjectName(QStringLiteral("banner"));

    // Sidebar
    auto* sidebarColumn = new QWidget(this);
    auto* newButton = new QToolButton(sidebarColumn);
    newButton->setObjectName(QStringLiteral("newProject"));
    newButton->setText(QStringLiteral("+ New Project"));
    newButton->setToolTip(QStringLiteral("New project (Ctrl+N)"));
    newButton->setAutoRaise(true);
    connect(newButton, &QToolButton::clicked, this, &MainView::newProject);
    auto* newAction = new QAction(QStringLiteral("New Project"), this);
    newAction->setObjectName(QStringLiteral("newProjectAction"));
    newAction->setShortcut(QKeySequence::New);
    newAction->setShortcutContext(Qt::WindowShortcut);
    connect(newAction, &QAction::triggered, this, &MainView::newProject);
    addAction(newAction);

    m_sidebar = new QTreeWidget(sidebarColumn);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setHeaderHidden(true);
    m_sidebar->setRootIsDecorated(false);
    // The name (and client) on the left, the language badge on the right.
    m_sidebar->setColumnCount(2);
    m_sidebar->header()->setStretchLastSection(false);
    m_sidebar->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_sidebar->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_sidebar->setContextMenuPolicy(Qt::CustomContextMenu);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    auto* toolbar = new QHBoxLayout;
    toolbar->addStretch();
    toolbar->addWidget(newButton);
    sidebarLayout->addLayout(toolbar);
    sidebarLayout->addWidget(m_sidebar, 1);
    sidebarColumn->setMinimumWidth(200);
    sidebarColumn->setMaximumWidth(320);

    connect(m_sidebar, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (m_showingList || !item || !m_store)
            return;
        const QString id = item->data(0, projectIDRole).toString();
        if (!id.isEmpty())
            m_store->setSelectedID(id);
    });
    connect(m_sidebar, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        auto* item = m_sidebar->itemAt(at);
        if (!item || item->data(0, projectIDRole).toString().isEmpty())
            return;
        QMenu* menu = contextMenu(item->data(0, projectIDRole).toString());
        menu->exec(m_sidebar->viewport()->mapToGlobal(at));
        menu->deleteLater();
    });

    // Detail column with its two empty states.
    m_detailStack = new QStackedWidget(this);
    m_emptyState = new QWidget(m_detailStack);
    m_emptyState->setObjectName(QStringLiteral("emptyState"));
    m_emptyTitle = new QLabel(m_emptyState);
    m_emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    QFont big = m_emptyTitle->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    m_emptyTitle->setFont(big);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyText = new QLabel(m_emptyState);
    m_emptyText->setWordWrap(true);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setForegroundRole(QPalette::PlaceholderText);
    m_emptyButton = new QToolButton(m_emptyState);
    m_emptyButton->setObjectName(QStringLiteral("emptyNewProject"));
    m_emptyButton->setText(QStringLiteral("New Project"));
    connect(m_emptyButton, &QToolButton::clicked, this, &MainView::newProject);
    auto* emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->addStretch();
    emptyLayout->addWidget(m_emptyTitle);
    emptyLayout->addWidget(m_emptyText);
    emptyLayout->addWidget(m_emptyButton, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    m_detailStack->addWidget(m_emptyState);

    auto* split = new QSplitter(this);
    split->addWidget(sidebarColumn);
    split->addWidget(m_detailStack);
    split->setStretchFactor(1, 1);
    split->setCollapsible(0, false);
    split->setSizes({230, 670});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_banner);
    layout->addWidget(split, 1);

    if (store) {
        connect(store, &ProjectStore::projectsChanged, this, [this] {
            showProjects();
            showDetail();
        });
        connect(store, &ProjectStore::selectedIDChanged, this, [this] {
            // The list may be inside its own selection signal: only move the row.
            selectRow();
            showDetail();
        });
        connect(store, &ProjectStore::lastErrorChanged, this, &MainView::showBanner);
    }
    if (activity)
        connect(activity, &MeetingActivity::changed, this, &MainView::showProjects);
    showProjects();
    showDetail();
    showBanner();
}

void MainView::setStartupError(const std::optional<QString>& error)
{
    m_startupError = error;
    showBanner();
}

std::optional<QString> MainView::bannerText() const
{
    if (m_startupError)
        return m_startupError;
    if (m_store)
        return m_store->lastError();
    return std::nullopt;
}

void MainView::showBanner()
{
    const auto text = bannerText();
    m_banner->setMessage(text.value_or(QString()));
    m_banner->setVisible(text.has_value());
}

bool MainView::isLive(const Project& project) const
{
    if (!m_activity)
        return false;
    const auto session = m_activity->snapshot();
    return session.active && session.projectID && *session.projectID == project.id;
}

void MainView::showProjects()
{
    if (!m_store)
        return;
    m_showingList = true;
    m_sidebar->clear();
    auto* active = new QTreeWidgetItem(m_sidebar, {QStringLiteral("Projects")});
    active->setFlags(Qt::ItemIsEnabled);
    QTreeWidgetItem* archived = nullptr;
    QTreeWidgetItem* selected = nullptr;
    for (const auto& project : m_store->projects()) {
        QTreeWidgetItem* section = active;
        if (project.status == Project::Status::archived) {
            if (!archived) {
                archived = new QTreeWidgetItem(m_sidebar, {QStringLiteral("Archived")});
                archived->setFlags(Qt::ItemIsEnabled);
            }
            section = archived;
        }
        QString text = project.name;
        if (project.clientName)
            text += QLatin1Char('\n') + *project.clientName;
        auto* row = new QTreeWidgetItem(section, {text});
        row->setData(0, projectIDRole, project.id);
        QStringList hints{ViewStyle::languageName(project.defaultLanguage)};
        auto* badge = new LanguageBadge();
        badge->setObjectName(QStringLiteral("languageBadge"));
        badge->setLanguage(project.defaultLanguage);
        m_sidebar->setItemWidget(row, 1, badge);
        if (isLive(project)) {
            row->setIcon(0, Icons::icon(QStringLiteral("waveform"), QColor(Qt::red)));
            row->setForeground(0, QColor(Qt::red));
            hints.prepend(QStringLiteral("Meeting in progress"));
        }
        row->setToolTip(0, hints.join(QStringLiteral(" \u00B7 ")));
        if (m_store->selectedID() && *m_store->selectedID() == project.id)
            selected = row;
    }
    m_sidebar->expandAll();
    if (selected)
        m_sidebar->setCurrentItem(selected);
    m_showingList = false;
}

void MainView::selectRow()
{
    if (!m_store)
        return;
    m_showingList = true;
    QTreeWidgetItem* selected = nullptr;
    for (QTreeWidgetItemIterator it(m_sidebar); *it; ++it)
        if (m_store->selectedID() && (*it)->data(0, projectIDRole).toString() == *m_store->selectedID())
            selected = *it;
    if (selected)
        m_sidebar->setCurrentItem(selected);
    else
        m_sidebar->clearSelection();
    m_showingList = false;
}

MainView::~MainView()
{
    // The project page goes with the children below and saves its edits on the
    // way; a save that completes at once publishes the store's change while this
    // view is half gone, so it must not hear it any more.
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    if (m_activity)
        disconnect(m_activity, nullptr, this, nullptr);
}

void MainView::dropDetail()
{
    if (!m_detail)
        return;
    ProjectDetailView* old = m_detail;
    m_detail = nullptr;
    old->draft()->flush();
    m_detailStack->removeWidget(old);
    old->deleteLater();
}

void MainView::setMeetingReview(MeetingReview review)
{
    m_review = review;
    dropDetail();
    showDetail();
}

void MainView::setKnowledge(KnowledgeWorkspace knowledge)
{
    m_knowledge = std::move(knowledge);
    dropDetail();
    showDetail();
}

void MainView::showDetail()
{
    if (!m_store)
        return;
    const Project* selected = m_store->selectedID() ? findProject(m_store, *m_store->selectedID()) : nullptr;
    if (selected) {
        // Each project gets its own page; a new value of the same project keeps it.
        if (m_detail && m_detail->projectID() == selected->id)
            return;
        dropDetail();
        m_detail = new ProjectDetailView(*selected, m_store, m_meetings, m_activity, m_review, m_knowledge,
                                         m_detailStack);
        m_detailStack->addWidget(m_detail);
        m_detailStack->setCurrentWidget(m_detail);
        return;
    }
    dropDetail();
    if (m_store->projects().empty()) {
        m_emptyTitle->setText(QStringLiteral("No Projects Yet"));
        m_emptyText->setText(QStringLiteral("A project keeps the meetings, decisions and documents for one client or "
                                            "product together. Create one to start a meeting."));
        m_emptyButton->setStyleSheet(QStringLiteral("font-weight: bold; padding: 6px 16px;"));
    } else {
        m_emptyTitle->setText(QStringLiteral("No Project Selected"));
        m_emptyText->setText(QStringLiteral("Choose a project in the list on the left."));
        m_emptyButton->setStyleSheet(QString());
    }
    m_detailStack->setCurrentWidget(m_emptyState);
}

QString MainView::emptyStateTitle() const
{
    return m_detailStack->currentWidget() == m_emptyState ? m_emptyTitle->text() : QString();
}

QMenu* MainView::contextMenu(const QString& projectID)
{
    auto* menu = new QMenu(this);
    const Project* found = m_store ? findProject(m_store, projectID) : nullptr;
    if (!found)
        return menu;
    const Project project = *found;
    const bool isActive = project.status == Project::Status::active;
    menu->addAction(isActive ? QStringLiteral("Archive") : QStringLiteral("Unarchive"), this, [this, project, isActive] {
        if (!m_store)
            return;
        // Only the status changes; the rest comes from the stored project.
        const Project* current = findProject(m_store, project.id);
        Project copy = current ? *current : project;
        copy.status = isActive ? Project::Status::archived : Project::Status::active;
        auto running = m_store->save(copy);
    });
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Delete…"), this, [this, project] { deleteProject(project); });
    remove->setEnabled(!isLive(project));
    return menu;
}

void MainView::deleteProject(const Project& project)
{
    if (!m_store || isLive(project))
        return;
    const QString title = QStringLiteral("Delete \u201C") + project.name + QStringLiteral("\u201D?");
    if (!m_confirm(this, title,
                   QStringLiteral("This removes the project and all of its data from this computer. It cannot be undone."),
                   QStringLiteral("Delete Project")))
        return;
    auto running = m_store->deleteProject(project.id);
}

void MainView::newProject()
{
    if (m_store)
        auto running = m_store->create(untitled);
}
