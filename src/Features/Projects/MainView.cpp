/*
 * Shows the projects in a sidebar and, beside it, the page of the selected project or one of two
 * empty states. The store holds the list and the selection: a click in the sidebar only writes the
 * selected ID, and the store's signals then move the row and swap the page. The same route brings
 * back the results of creating, archiving and deleting, so none of these touches the widgets
 * itself. A flag shared by the refill and row-selection methods keeps the view's own changes to
 * the list from being taken for clicks. Meeting activity marks the live project and bars its
 * deletion.
 */
#include "Features/Projects/MainView.h"

#include "Features/Projects/MeetingActivity.h"
#include "Features/Projects/ProjectDetailView.h"
#include "Features/Projects/ProjectDraft.h"
#include "Features/Projects/ProjectListModel.h"
#include "Features/Projects/ProjectRowDelegate.h"
#include "Features/Projects/ProjectStore.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/ErrorBanner.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/PlainText.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The name handed to the store for each project created from this view.
const QString untitled = QStringLiteral("Untitled Project");
// Used for both the icon and the pixmap taken from it, so the two sizes must stay equal.
constexpr int emptySymbolSize = 40;

} // namespace

MainView::MainView(ProjectStore* store, MeetingRepository meetings, MeetingActivity* activity, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_meetings(std::move(meetings))
    , m_activity(activity)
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
    // The shortcut works wherever the focus is in this window, but only because the action is also
    // added to the view below; an action that belongs to no widget never receives its keys.
    newAction->setShortcutContext(Qt::WindowShortcut);
    connect(newAction, &QAction::triggered, this, &MainView::newProject);
    addAction(newAction);

    m_sidebarModel = new ProjectListModel(this);
    m_sidebarDelegate = new ProjectRowDelegate(*m_sidebarModel, this);
    m_sidebar = new QListView(sidebarColumn);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setModel(m_sidebarModel);
    m_sidebar->setItemDelegate(m_sidebarDelegate);
    m_sidebar->setResizeMode(QListView::Adjust);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebar->setContextMenuPolicy(Qt::CustomContextMenu);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setMouseTracking(true);
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    auto* toolbar = new QHBoxLayout;
    toolbar->addStretch();
    toolbar->addWidget(newButton);
    sidebarLayout->addLayout(toolbar);
    sidebarLayout->addWidget(m_sidebar, 1);
    sidebarColumn->setMinimumWidth(200);
    sidebarColumn->setMaximumWidth(320);

    // Must follow setModel(), which gives the list a new selection model; a connection made
    // earlier would stay with the old one.
    connect(m_sidebar->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // m_showingList is set while the view itself refills the list or moves the row. Without
        // that test, such a change would be written back to the store as if the user had picked a
        // row. Section rows have no project to select.
        if (m_showingList || !current.isValid() || !m_store || m_sidebarModel->isSection(current.row()))
            return;
        m_store->setSelectedID(m_sidebarModel->at(current.row()).key);
    });
    connect(m_sidebar, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_sidebar->indexAt(at);
        if (!index.isValid() || m_sidebarModel->isSection(index.row()))
            return;
        QMenu* menu = contextMenu(m_sidebarModel->at(index.row()).key);
        // The requested position is in the viewport's coordinates, as indexAt() takes it, so the
        // viewport and not the list maps it to the screen. exec() returns once the menu is closed.
        menu->exec(m_sidebar->viewport()->mapToGlobal(at));
        // The menu is a child of the main view and would otherwise stay until the view goes, one
        // more for each right click.
        menu->deleteLater();
    });

    // Detail column with its two empty states.
    m_detailStack = new QStackedWidget(this);
    m_emptyState = new QWidget(m_detailStack);
    m_emptyState->setObjectName(QStringLiteral("emptyState"));
    m_emptySymbol = PlainText::label(QString(), m_emptyState);
    m_emptySymbol->setObjectName(QStringLiteral("emptySymbol"));
    m_emptySymbol->setAlignment(Qt::AlignCenter);
    m_emptyTitle = PlainText::label(QString(), m_emptyState);
    m_emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    QFont big = m_emptyTitle->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    m_emptyTitle->setFont(big);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyText = PlainText::label(QString(), m_emptyState);
    m_emptyText->setWordWrap(true);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setForegroundRole(QPalette::PlaceholderText);
    m_emptyButton = new QToolButton(m_emptyState);
    m_emptyButton->setObjectName(QStringLiteral("emptyNewProject"));
    m_emptyButton->setText(QStringLiteral("New Project"));
    connect(m_emptyButton, &QToolButton::clicked, this, &MainView::newProject);
    auto* emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->addStretch();
    emptyLayout->addWidget(m_emptySymbol);
    emptyLayout->addWidget(m_emptyTitle);
    emptyLayout->addWidget(m_emptyText);
    emptyLayout->addWidget(m_emptyButton, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    // The first page of a stack becomes its current one, so the empty state is in front until a
    // project page is added. It stays in the stack for good, while project pages come and go.
    m_detailStack->addWidget(m_emptyState);

    auto* split = new QSplitter(this);
    split->addWidget(sidebarColumn);
    split->addWidget(m_detailStack);
    // Only the detail column has a stretch factor, so a wider window gives its extra width to the
    // project page.
    split->setStretchFactor(1, 1);
    split->setCollapsible(0, false);
    // The first width must lie within the sidebar's limits of 200 to 320. The splitter scales the
    // pair to the width it really has: at about 900 the sidebar gets 230.
    split->setSizes({230, 670});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_banner);
    layout->addWidget(split, 1);

    // Both the store and the activity may be null. Without a store the sidebar stays empty and the
    // empty state keeps its blank texts.
    if (store) {
        // The page is checked as well as the list, because the change may have removed the
        // selected project.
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
        connect(activity, &MeetingActivity::changed, this, &MainView::showLiveProject);
    // The signals connected above only tell of later changes, so the present state is shown once
    // by hand.
    showProjects();
    showLiveProject();
    showDetail();
    showBanner();
}

// Passing no error takes the startup error away; a failed write, if there is one, then shows
// alone.
void MainView::setStartupError(const std::optional<QString>& error)
{
    m_startupError = error;
    showBanner();
}

std::optional<QString> MainView::bannerText() const
{
    // A failed write still shows under the startup error: a run that cannot save
    // must not fail silently on top of it.
    const std::optional<QString> failedWrite = m_store ? m_store->lastError() : std::nullopt;
    // With the startup error "A" and the failed write "B" the banner reads "A", a line break, then
    // "B". With neither, the result is empty and showBanner() hides the banner.
    if (m_startupError && failedWrite)
        return *m_startupError + u'\n' + *failedWrite;
    return m_startupError ? m_startupError : failedWrite;
}

void MainView::showBanner()
{
    const auto text = bannerText();
    m_banner->setMessage(text.value_or(QString()));
    m_banner->setVisible(text.has_value());
}

// False also for a running session that belongs to no project.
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
    m_sidebarModel->setProjects(m_store->projects());
    // Cleared before selectRow(), which sets and clears the same flag itself. The flag does not
    // count nested uses, so a call made while it is still needed here would end it early.
    m_showingList = false;
    selectRow();
}

// Without an active session, or when the session has no project, the model is given no ID, which
// takes the mark off the row that had it.
void MainView::showLiveProject()
{
    std::optional<QString> live;
    if (m_activity) {
        const auto session = m_activity->snapshot();
        if (session.active)
            live = session.projectID;
    }
    m_sidebarModel->setLiveProject(live);
}

void MainView::selectRow()
{
    if (!m_store)
        return;
    m_showingList = true;
    // -1 stands for no selection; a selected project without a row in the list is handled the same
    // way.
    const int row = m_store->selectedID() ? m_sidebarModel->rowOf(*m_store->selectedID()) : -1;
    if (row >= 0)
        m_sidebar->setCurrentIndex(m_sidebarModel->index(row));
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
    // Edits not yet saved are handed on now, while the page is still whole, and do not have to
    // wait for its deletion.
    old->draft()->flush();
    m_detailStack->removeWidget(old);
    // Deleted from the event loop, so a handler of the page that led here can still return into
    // it.
    old->deleteLater();
}

// A page receives the review only when it is built. showDetail() alone would keep the page of the
// same project, so the page is dropped first and built again with the new value.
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

// Brings the detail column in line with the store's selection. It runs on every change of the
// projects, so it must leave a page that already fits alone; rebuilding it would disturb the
// user's editing.
void MainView::showDetail()
{
    if (!m_store)
        return;
    // A selected ID the store no longer knows counts as no selection.
    const Project* selected = m_store->selectedID() ? m_store->find(*m_store->selectedID()) : nullptr;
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
    const bool none = m_store->projects().empty();
    const QString symbol = none ? QStringLiteral("folder.badge.plus") : QStringLiteral("folder");
    // The pixmap does not tell which symbol it shows; the property keeps the name readable on the
    // label.
    m_emptySymbol->setProperty("symbol", symbol);
    m_emptySymbol->setPixmap(
        Icons::icon(symbol, DS::Colour::secondary(palette()), emptySymbolSize).pixmap(emptySymbolSize, emptySymbolSize));
    if (none) {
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

// Empty while a project page is in front, even though the label still holds its last text.
QString MainView::emptyStateTitle() const
{
    return m_detailStack->currentWidget() == m_emptyState ? m_emptyTitle->text() : QString();
}

// The caller deletes the menu. For an ID the store does not know, it comes back without entries.
QMenu* MainView::contextMenu(const QString& projectID)
{
    auto* menu = new QMenu(this);
    const Project* found = m_store ? m_store->find(projectID) : nullptr;
    if (!found)
        return menu;
    // The actions run after this method has returned, so they capture a copy and not the store's
    // pointer.
    const Project project = *found;
    const bool isActive = project.status == Project::Status::active;
    menu->addAction(isActive ? QStringLiteral("Archive") : QStringLiteral("Unarchive"), this, [this, project, isActive] {
        if (!m_store)
            return;
        // Only the status changes; the rest comes from the stored project.
        const Project* current = m_store->find(project.id);
        Project copy = current ? *current : project;
        // The direction is the one the menu entry named: "Archive" archives even if the status has
        // changed since the menu was built.
        copy.status = isActive ? Project::Status::archived : Project::Status::active;
        auto running = m_store->save(copy);
    });
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Delete…"), this, [this, project] { deleteProject(project); });
    // The state at the time the menu is built; deleteProject() asks again, since a meeting may
    // start while the menu is open.
    remove->setEnabled(!isLive(project));
    return menu;
}

void MainView::deleteProject(const Project& project)
{
    if (!m_store || isLive(project))
        return;
    // The title names the project as it was when "Delete…" was chosen.
    const QString title = QStringLiteral("Delete \u201C") + project.name + QStringLiteral("\u201D?");
    // The answer may come after the store is gone. The callback therefore holds a weak pointer and
    // the ID, nothing of this view, and does nothing once the pointer is null.
    const QPointer<ProjectStore> store = m_store;
    m_confirm(this, title,
              QStringLiteral("This removes the project and all of its data from this computer. It cannot be undone."),
              QStringLiteral("Delete Project"), [store, id = project.id] {
                  if (store)
                      auto running = store->deleteProject(id);
              });
}

// Does nothing without a store. The new row appears when the store announces its projects as
// changed.
void MainView::newProject()
{
    if (m_store)
        auto running = m_store->create(untitled);
}
