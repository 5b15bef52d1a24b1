/*
 * Drives the project list, the project page and the autosaving draft against a database, checking
 * both what is shown and what is written. The fixture puts a store over the database, and a
 * trigger logs one row for each updated project row, so tests can count saves. Sample rows go into
 * the tables behind the store's back, so a load has to follow before the store or a view knows
 * them. Edits travel from a widget or a draft through the store to the table, and since saves
 * finish on the event loop, tests spin until the stored row changes. Session state comes from a
 * fake activity set by hand.
 */
#include "Features/Meetings/ProjectMeetingsSection.h"
#include "Features/Projects/MainView.h"
#include "Features/Projects/MeetingActivity.h"
#include "Features/Projects/ProjectDetailView.h"
#include "Features/Projects/ProjectDraft.h"
#include "Features/Projects/ProjectListModel.h"
#include "Features/Projects/ProjectRowDelegate.h"
#include "Features/Projects/ProjectStore.h"
#include "UI/DesignSystem/ElidedLabel.h"
#include "UI/DesignSystem/ErrorBanner.h"

#include "support/CapturedAudio.h"
#include "support/DatabaseFixture.h"
#include "support/DrawnText.h"
#include "support/FakeMeetingActivity.h"
#include "support/SampleRows.h"
#include "support/ShownText.h"

#include <QAction>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using Snapshot = MeetingActivity::Snapshot;

// Runs the event loop for a while.
void pause(int ms)
{
    // The condition never holds, so the wait lasts the full time limit while timers and finished
    // saves are still delivered.
    spinUntil([] { return false; }, ms);
}

TEST(MeetingCardStateTests, TheCardInEachSessionSituation)
{
    // The card is worked out for project A. The sessions below belong to A, to B or to no project.
    const QString mine = QStringLiteral("A");
    using Line = MeetingCardState::Line;
    struct Case {
        // Filled by position: whether a session is running, whether it is stopping, its project's
        // id, and as the last value the status text that the page shows on its card.
        Snapshot session;
        MeetingCardState card;
    };
    // A stopping session differs from a running one of the same project only in the card's last
    // flag. A running session without a project id gives the same card as one in another project.
    const std::vector<Case> cases{
        {{}, {Line::captionsHint, true, false, true}},
        {{false, false, mine, {}, {}}, {Line::captionsHint, true, false, true}}, // failed looks idle
        {{true, false, mine, {}, {}}, {Line::status, false, true, true}},
        {{true, true, mine, {}, {}}, {Line::status, false, true, false}},
        {{true, false, QStringLiteral("B"), {}, {}}, {Line::otherProject, false, false, false}},
        {{true, false, std::nullopt, {}, {}}, {Line::otherProject, false, false, false}},
    };
    // The index is printed on a failure and counts from 0, so 4 means the session running in
    // project B.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(MeetingCardState::of(cases[i].session, mine), cases[i].card) << i;
}

class ProjectViewsTests : public DatabaseFixture {
protected:
    // The base must run first: the store copies the database handle it opens, and the statements
    // below need that database.
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        // The store works on the same database as the fixture's SQL, so a test can change rows
        // directly and let the store find them on the next load.
        store = std::make_unique<ProjectStore>(ProjectRepository{db});
        updates = 0;
        // Nothing empties this table, so the count covers the whole test, not just the time since
        // the last check.
        exec(QStringLiteral("CREATE TABLE project_writes (n INTEGER)"));
        // SQLite runs the trigger once per updated row, even when the new values equal the old
        // ones, so a needless save is counted too. Inserts and deletes are not counted, but an
        // UPDATE run by a test is.
        exec(QStringLiteral("CREATE TRIGGER count_writes AFTER UPDATE ON projects BEGIN "
                            "INSERT INTO project_writes VALUES (1); END"));
    }

    // Waits for the load to end, so entry() can be used on the next line.
    void load(std::optional<QString> selecting = {}) { await(store->load(std::move(selecting))); }
    qint64 writes() { return count(QStringLiteral("project_writes")); }

    // Reads the table, not the store's list, and so shows what was really saved and keeps working
    // after the store is gone. The row must exist and decode, since neither front() nor the
    // dereference is checked.
    Project stored(const QString& id)
    {
        return *ProjectRepository::decode(rows(QStringLiteral("SELECT * FROM projects WHERE id = ?"), {id}).front());
    }
    // The pointer reaches into the store's own list, so copy the project or read it at once and do
    // not keep it across a save or a load. It is null for an id that is not loaded, and callers
    // that dereference it need a load first.
    const Project* entry(const QString& id) const
    {
        for (const auto& project : store->projects())
            if (project.id == id)
                return &project;
        return nullptr;
    }

    // Section titles with their rows, as the sidebar shows them.
    static QStringList sidebarTexts(const MainView& view)
    {
        QStringList texts;
        const ProjectListModel* model = view.sidebarModel();
        // Sections and projects share one flat list of rows. The two blanks before a project tell
        // them apart, so a project called "Archived" could not pass for the section.
        for (int row = 0; row < model->rowCount(); ++row)
            texts << (model->isSection(row) ? QString() : QStringLiteral("  "))
                         + model->data(model->index(row)).toString();
        return texts;
    }

    // Matches the whole text, so the ellipsis in "Delete…" counts. The result is null when no
    // entry has that text.
    static QAction* action(QMenu* menu, const QString& text)
    {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    // Views and drafts hold plain pointers to the store and the activity. As locals of a test body
    // they are gone before these members are destroyed.
    std::unique_ptr<ProjectStore> store;
    FakeMeetingActivity activity;
    int updates = 0;
};

TEST_F(ProjectViewsTests, ABurstOfEditsIsSavedOnceAfterTheQuietTime)
{
    const QString id = SampleRows::project(*db, QStringLiteral("Alpha"));
    load(id);
    // The quiet time is 500 ms and the edits come 40 ms apart, so each new edit arrives long
    // before the wait after the previous one could end.
    ProjectDraft draft(store.get(), *entry(id), std::chrono::milliseconds(500));
    Project edited = draft.draft();
    for (const char* text : {"B", "Be", "Bet", "Beta"}) {
        edited.name = QString::fromLatin1(text);
        draft.edit(edited);
        pause(40);
    }
    // About 160 ms have passed since the first edit, well under 500 ms, so a write here would mean
    // an edit was saved without waiting.
    EXPECT_EQ(writes(), 0);
    // Waits for the store's copy as well as the table, because the two are updated in separate
    // steps.
    ASSERT_TRUE(spinUntil([&] { return writes() >= 1 && entry(id)->name == QStringLiteral("Beta"); }, 5000));
    // If each edit had kept a timer of its own, they would end about 40 ms apart, the last some
    // 120 ms after the first. 300 ms is enough to catch such extra saves.
    pause(300);
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(stored(id).name, QStringLiteral("Beta"));
    // Nothing left to save: leaving writes nothing more.
    draft.flush();
    pause(100);
    EXPECT_EQ(writes(), 1);
}

TEST_F(ProjectViewsTests, FlushSavesAtOnceAndCancelsThePendingSave)
{
    const QString id = SampleRows::project(*db, QStringLiteral("Alpha"));
    load(id);
    // Held by pointer so that the test decides when the draft is destroyed, which is the moment
    // under test.
    auto draft = std::make_unique<ProjectDraft>(store.get(), *entry(id), std::chrono::milliseconds(200));
    Project edited = draft->draft();
    edited.keyterms = QStringLiteral("Redis, Laravel");
    edited.clientName = QString(); // a cleared client field
    draft->edit(edited);
    // Destroying the draft saves the pending edit without waiting for the 200 ms to pass.
    draft.reset(); // the view goes away
    ASSERT_TRUE(spinUntil([&] { return writes() == 1; }, 5000));
    // Twice the quiet time: a timer that survived the draft would have fired by now and made a
    // second write.
    pause(400);
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(stored(id).keyterms, QStringLiteral("Redis, Laravel"));
    // The edit held an empty string, which is a value, but the row must end up with no client at
    // all.
    EXPECT_EQ(stored(id).clientName, std::nullopt);
}

TEST_F(ProjectViewsTests, TheDraftNeverWritesAnOlderStatusBackOverANewerOne)
{
    const QString id = SampleRows::project(*db, QStringLiteral("Alpha"));
    load(id);
    // The draft is made while the project is still active. Saving that first copy whole would undo
    // the archiving below.
    ProjectDraft draft(store.get(), *entry(id), std::chrono::milliseconds(50));
    // Archived from the list while the page is open.
    Project archived = *entry(id);
    archived.status = Project::Status::archived;
    // Goes through the store and past the draft, as a change made in the list does. It is awaited
    // so that the newer status is in place before the draft saves.
    await(store->save(archived));
    Project edited = draft.draft();
    edited.description = QStringLiteral("Mobile app");
    draft.edit(edited);
    // Saves now instead of after the 50 ms. The wait below is only for the write itself.
    draft.flush();
    ASSERT_TRUE(spinUntil([&] { return stored(id).description == QStringLiteral("Mobile app"); }, 5000));
    EXPECT_EQ(stored(id).status, Project::Status::archived);
    // Fields not edited here follow the store.
    EXPECT_EQ(draft.draft().status, Project::Status::archived);
}

// Makes the autosave fail for lack of space, then checks that the edit stays pending and is
// written when the draft goes.
TEST_F(ProjectViewsTests, AnEditWhoseSaveFailedIsSavedAgainOnLeavingThePage)
{
    const QString id = SampleRows::project(*db, QStringLiteral("Alpha"));
    load(id);
    auto draft = std::make_unique<ProjectDraft>(store.get(), *entry(id), std::chrono::milliseconds(50));
    // A full disk: the file may not grow by a single page.
    const qint64 pages = rows(QStringLiteral("PRAGMA page_count")).front().integer(QStringLiteral("page_count")).value();
    // Capping the database at its present page count makes any growth fail with SQLite's "full"
    // error. The limit belongs to the connection and not to the file, so it works only because the
    // store writes over the same one.
    exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
    Project edited = draft->draft();
    // A short text might fit into free space on a page already there and be saved after all.
    // 65,536 characters take 16 pages of 4096 bytes, so the write has to ask for new ones.
    edited.instructions = QString(64 * 1024, u'x'); // needs pages of its own
    draft->edit(edited);
    // The failure happens in the background after the quiet time, so the store's last error is
    // what tells the test about it.
    ASSERT_TRUE(spinUntil([&] { return store->lastError().has_value(); }, 5000)) << "the autosave never failed";
    EXPECT_TRUE(store->lastError()->contains(QStringLiteral("database or disk is full"))) << store->lastError()->toStdString();
    EXPECT_EQ(stored(id).instructions, QString());
    // Still being pending is what makes the draft try again when it is destroyed. An edit marked
    // as saved too early would be lost.
    EXPECT_TRUE(draft->hasPendingEdits());

    // The user frees space and leaves the page.
    exec(QStringLiteral("PRAGMA max_page_count = 1073741823"));
    // No new edit is made after the failure, so this save can only come from what the draft kept.
    draft.reset();
    ASSERT_TRUE(spinUntil([&] { return stored(id).instructions == edited.instructions; }, 5000))
        << "the edit was never saved again";
}

// Checks that a save under way does not need the store object to live until it ends.
TEST_F(ProjectViewsTests, TheLastEditSavedAsTheStoreGoesStillReachesTheDatabase)
{
    const QString id = SampleRows::project(*db, QStringLiteral("Alpha"));
    load(id);
    auto draft = std::make_unique<ProjectDraft>(store.get(), *entry(id), std::chrono::milliseconds(500));
    Project edited = draft->draft();
    edited.description = QStringLiteral("Last words");
    draft->edit(edited);
    draft.reset(); // the page goes, saving
    // No events are handled between the two resets, so the save started by the draft has had no
    // chance to finish through the event loop.
    store.reset(); // and the store right after it, the save still under way
    // Only the table can be asked now: entry() and load() would go through the store, which is
    // null.
    ASSERT_TRUE(spinUntil([&] { return stored(id).description == QStringLiteral("Last words"); }, 5000));
    spinFor(std::chrono::milliseconds(100)); // the save's end finds the store gone
}

TEST_F(ProjectViewsTests, AnEditStoredAsTheStoreNormalizesItIsNotSavedAgain)
{
    const QString id = SampleRows::project(*db, QStringLiteral("Alpha"));
    load(id);
    ProjectDraft draft(store.get(), *entry(id), std::chrono::milliseconds(50));
    Project edited = draft.draft();
    // The outer blanks are cut, so "  Beta " is stored as "Beta", and a client of blanks only is
    // stored as no client.
    edited.name = QStringLiteral("  Beta ");
    edited.clientName = QStringLiteral("   ");
    draft.edit(edited);
    ASSERT_TRUE(spinUntil([&] { return writes() == 1; }, 5000));
    EXPECT_EQ(stored(id).name, QStringLiteral("Beta"));
    EXPECT_EQ(stored(id).clientName, std::nullopt);
    // The draft keeps the blanks the user typed; the store has what they mean.
    EXPECT_FALSE(draft.hasPendingEdits());
    // Comparing the typed "  Beta " with the stored "Beta" letter by letter would find a
    // difference each time and write again here.
    draft.flush();
    // Four times the quiet time, so an autosave scheduled again after the first one would show up
    // as well.
    pause(200);
    EXPECT_EQ(writes(), 1);
}

TEST_F(ProjectViewsTests, StartingAMeetingSavesAndUsesTheEditedKeyTerms)
{
    const QString id = SampleRows::project(*db, QStringLiteral("Alpha"));
    load(id);
    // The language the fake reports as spoken. It has to come back in the start request below.
    activity.spoken = MeetingLanguage::bangla;
    ProjectDetailView view(*entry(id), store.get(), MeetingRepository{db}, &activity);
    view.setTab(ProjectDetailView::Tab::details);
    auto* keyterms = view.findChild<QPlainTextEdit*>(QStringLiteral("keyterms"));
    // Setting the text sends the same change signal as typing, so the draft sees an edit without
    // any key events.
    keyterms->setPlainText(QStringLiteral("Kubernetes"));
    // click() runs the connected slots before it returns, so the start request can be checked at
    // once.
    view.findChild<QPushButton*>(QStringLiteral("startMeeting"))->click();
    ASSERT_EQ(activity.started.size(), 1u);
    // The meeting must get the text just typed and not the project as it was loaded, although the
    // save of that text is only waited for further down.
    EXPECT_EQ(activity.started[0].keyterms, QStringLiteral("Kubernetes"));
    EXPECT_EQ(activity.startLanguages[0], MeetingLanguage::bangla);
    ASSERT_TRUE(spinUntil([&] { return stored(id).keyterms == QStringLiteral("Kubernetes"); }, 5000));
}

TEST_F(ProjectViewsTests, TheMeetingCardFollowsTheSession)
{
    const QString id = SampleRows::project(*db, QStringLiteral("Alpha"));
    load(id);
    ProjectDetailView view(*entry(id), store.get(), MeetingRepository{db}, &activity);
    auto* line = view.findChild<QLabel*>(QStringLiteral("cardLine"));
    auto* start = view.findChild<QPushButton*>(QStringLiteral("startMeeting"));
    auto* stop = view.findChild<QPushButton*>(QStringLiteral("stopMeeting"));
    auto* language = view.findChild<QComboBox*>(QStringLiteral("sessionLanguage"));
    EXPECT_EQ(line->text(), QStringLiteral("Captions appear in the floating window."));
    // The view is never shown here, so isVisible() would be false for all its widgets.
    // isVisibleTo() asks whether the button would show if the view did.
    EXPECT_TRUE(start->isVisibleTo(&view) && start->isEnabled());

    // The card is checked right after the call with no event loop in between, so the page has to
    // follow the activity's change directly.
    activity.set({true, false, id, QStringLiteral("M"), QStringLiteral("Paused")});
    EXPECT_EQ(line->text(), QStringLiteral("Paused"));
    EXPECT_TRUE(stop->isVisibleTo(&view) && stop->isEnabled());
    EXPECT_FALSE(start->isVisibleTo(&view));
    EXPECT_FALSE(language->isEnabled());
    stop->click();
    EXPECT_EQ(activity.stops, 1);

    // A meeting that is already stopping cannot be stopped again, so the button is off.
    activity.set({true, true, id, QStringLiteral("M"), QStringLiteral("Stopping")});
    EXPECT_FALSE(stop->isEnabled());

    // For a meeting in another project the start button stays in view but is off, and the line
    // says why. The captions can still be opened, since there is a meeting to show.
    activity.set({true, false, QStringLiteral("OTHER"), QStringLiteral("M"), {}});
    EXPECT_EQ(line->text(), QStringLiteral("A meeting is running in another project."));
    EXPECT_TRUE(start->isVisibleTo(&view));
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("showCaptions"))->isEnabled());
}

TEST_F(ProjectViewsTests, TheTitleIsTheDraftsNameOrUntitled)
{
    const QString id = SampleRows::project(*db, QStringLiteral("Alpha"));
    load(id);
    {
        // The inner scope destroys the view before the wait at the end, so the save made on
        // leaving is already under way when the test looks for it.
        ProjectDetailView view(*entry(id), store.get(), MeetingRepository{db}, &activity);
        EXPECT_EQ(view.title(), QStringLiteral("Alpha"));
        auto* name = view.findChild<QLineEdit*>(QStringLiteral("name"));
        name->clear();
        // Qt sends textEdited only for changes by the user and not for clear(), so the signal is
        // sent by hand to stand for the user emptying the field.
        emit name->textEdited(QString());
        EXPECT_EQ(view.title(), QStringLiteral("Untitled Project"));
        EXPECT_EQ(view.findChild<ElidedLabel*>(QStringLiteral("projectTitle"))->fullText(),
                  QStringLiteral("Untitled Project"));
    }
    // The page saved its edit as it went: the store is done before it goes.
    EXPECT_TRUE(spinUntil([&] { return store->operationsInFlight() == 0; }, 5000));
}

TEST_F(ProjectViewsTests, EmptyStatesAndSections)
{
    MainView view(store.get(), MeetingRepository{db}, &activity);
    load();
    // The "Projects" section is there even when the store has no projects.
    EXPECT_EQ(sidebarTexts(view), QStringList{QStringLiteral("Projects")});
    EXPECT_EQ(view.emptyStateTitle(), QStringLiteral("No Projects Yet"));

    // Inserted and archived by SQL, so the view learns of it only through the load below.
    const QString archived = SampleRows::project(*db, QStringLiteral("Old"));
    exec(QStringLiteral("UPDATE projects SET status = 'archived' WHERE id = ?"), {archived});
    load();
    // Only archived projects: "Projects" is there and empty.
    EXPECT_EQ(sidebarTexts(view), (QStringList{QStringLiteral("Projects"), QStringLiteral("Archived"), QStringLiteral("  Old")}));
    // No project has this id. The list is no longer empty, so the text asks for a selection
    // instead of a first project.
    store->setSelectedID(QStringLiteral("GONE"));
    EXPECT_EQ(view.emptyStateTitle(), QStringLiteral("No Project Selected"));
    EXPECT_EQ(view.detailView(), nullptr);
}

TEST_F(ProjectViewsTests, NewProjectCreatesAndSelectsAnUntitledProject)
{
    MainView view(store.get(), MeetingRepository{db}, &activity);
    load();
    view.show();
    view.activateWindow();
    view.findChild<QToolButton*>(QStringLiteral("emptyNewProject"))->click();
    // The click only starts the creation. The project joins the store's list once the insert is
    // done.
    ASSERT_TRUE(spinUntil([&] { return store->projects().size() == 1; }, 5000));
    EXPECT_EQ(store->projects()[0].name, QStringLiteral("Untitled Project"));
    ASSERT_NE(view.detailView(), nullptr);
    EXPECT_EQ(view.detailView()->projectID(), store->projects()[0].id);
    // With a project on show there is no empty state, and its title is empty.
    EXPECT_EQ(view.emptyStateTitle(), QString());
    // The window's shortcut does the same.
    view.findChild<QAction*>(QStringLiteral("newProjectAction"))->trigger();
    ASSERT_TRUE(spinUntil([&] { return store->projects().size() == 2; }, 5000));
    // The second project takes over the selection, so the page must have changed from the first
    // one to it.
    EXPECT_EQ(view.detailView()->projectID(), *store->selectedID());
}

TEST_F(ProjectViewsTests, ArchiveMovesTheRowAndDeleteAsksAndIsBlockedWhileLive)
{
    const QString a = SampleRows::project(*db, QStringLiteral("Alpha"));
    const QString b = SampleRows::project(*db, QStringLiteral("Beta"));
    load(a);
    MainView view(store.get(), MeetingRepository{db}, &activity);
    // Makes Alpha's meeting the live one. Beta is there to show that only the live project is
    // protected from deletion.
    activity.set({true, false, a, QStringLiteral("M"), QStringLiteral("Recording")});

    // The caller owns the returned menu, so it is kept in a unique_ptr.
    std::unique_ptr<QMenu> menu(view.contextMenu(a));
    EXPECT_FALSE(action(menu.get(), QStringLiteral("Delete…"))->isEnabled());
    std::unique_ptr<QMenu> other(view.contextMenu(b));
    EXPECT_TRUE(action(other.get(), QStringLiteral("Delete…"))->isEnabled());

    // A project can be archived while its meeting runs.
    action(menu.get(), QStringLiteral("Archive"))->trigger();
    ASSERT_TRUE(spinUntil([&] { return entry(a)->status == Project::Status::archived; }, 5000));
    EXPECT_EQ(sidebarTexts(view),
              (QStringList{QStringLiteral("Projects"), QStringLiteral("  Beta"), QStringLiteral("Archived"),
                           QStringLiteral("  Alpha")}));
    // The entries reflect the project as it was when the menu was built, so the change to
    // "Unarchive" needs a new menu.
    menu.reset(view.contextMenu(a));
    EXPECT_NE(action(menu.get(), QStringLiteral("Unarchive")), nullptr);

    QStringList asked;
    // Replaces the question dialog: the texts are recorded and the deletion is confirmed at once,
    // so no window waits for an answer.
    view.setConfirm([&](QWidget*, const QString& title, const QString& message, const QString& button,
                        std::function<void()> onConfirm) {
        asked << title << message << button;
        onConfirm();
    });
    activity.set({false, false, a, {}, {}}); // the meeting failed: nothing blocks
    view.deleteProject(*entry(a));
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Delete \u201CAlpha\u201D?"),
                                  QStringLiteral("This removes the project and all of its data from this computer. It "
                                                 "cannot be undone."),
                                  QStringLiteral("Delete Project")}));
    ASSERT_TRUE(spinUntil([&] { return store->projects().size() == 1; }, 5000));
    // Alpha was selected when it was deleted, so the selection passes to Beta, the one project
    // left, and the page follows.
    EXPECT_EQ(store->selectedID(), b);
    ASSERT_NE(view.detailView(), nullptr);
    EXPECT_EQ(view.detailView()->projectID(), b);
}

TEST_F(ProjectViewsTests, AFailedWriteShowsUnderTheStartupError)
{
    MainView view(store.get(), MeetingRepository{db}, &activity);
    auto* banner = view.findChild<ErrorBanner*>(QStringLiteral("banner"));
    EXPECT_FALSE(banner->isVisibleTo(&view));
    // Makes each insert into projects fail with a message the test can recognise. Updates are not
    // touched.
    exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON projects BEGIN SELECT RAISE(ABORT, 'read-only'); END"));
    await(store->create(QStringLiteral("X")));
    ASSERT_TRUE(view.bannerText().has_value());
    EXPECT_TRUE(view.bannerText()->contains(QStringLiteral("read-only")));
    EXPECT_TRUE(banner->isVisibleTo(&view));
    // Kept as a whole because the wording around "read-only" is not fixed here, while the checks
    // below compare complete texts.
    const QString failedWrite = *view.bannerText();
    view.setStartupError(QStringLiteral("Database migration failed: boom"));
    // The two errors are joined with the startup error on the first line and the failed write
    // below it.
    EXPECT_EQ(view.bannerText(), QStringLiteral("Database migration failed: boom\n") + failedWrite);
    EXPECT_EQ(banner->message(), QStringLiteral("Database migration failed: boom\n") + failedWrite);
    // Taking the startup error away must leave the other one, so the two have to be held
    // separately.
    view.setStartupError(std::nullopt);
    EXPECT_EQ(view.bannerText(), failedWrite);
}

TEST_F(ProjectViewsTests, SwitchingProjectsSavesThePendingEditAtOnce)
{
    const QString a = SampleRows::project(*db, QStringLiteral("Alpha"));
    const QString b = SampleRows::project(*db, QStringLiteral("Beta"));
    load(a);
    MainView view(store.get(), MeetingRepository{db}, &activity);
    ASSERT_NE(view.detailView(), nullptr);
    // This field belongs to Alpha's page. Do not use the pointer after the selection changes, when
    // another page has taken its place.
    auto* description = view.detailView()->findChild<QPlainTextEdit*>(QStringLiteral("description"));
    description->setPlainText(QStringLiteral("Backend rewrite"));
    // Proves the edit is still waiting for its timer, so the save seen below comes from the
    // switch.
    EXPECT_TRUE(view.detailView()->draft()->saveScheduled());
    store->setSelectedID(b);
    EXPECT_EQ(view.detailView()->projectID(), b);
    // Well before the quiet time would have ended.
    ASSERT_TRUE(spinUntil([&] { return stored(a).description == QStringLiteral("Backend rewrite"); }, 400));
    EXPECT_EQ(writes(), 1);
}

// A session change redraws the live project's row and nothing else of the window's
// lists; the sidebar keeps its rows through a reload.
TEST_F(ProjectViewsTests, ASessionChangeRedrawsOnlyTheLiveProjectsRow)
{
    const QString a = SampleRows::project(*db, QStringLiteral("Alpha"));
    const QString b = SampleRows::project(*db, QStringLiteral("Beta"));
    load(a);
    MainView view(store.get(), MeetingRepository{db}, &activity);
    ProjectListModel* model = view.sidebarModel();
    // A reset would make the list view drop its selection and current row, so none may happen,
    // neither for a session change nor for a reload.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QList<int> changedRows;
    // The signal names a range of rows. Writing out each row shows a change reported for the whole
    // list as several numbers.
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& first, const QModelIndex& last) {
        for (int row = first.row(); row <= last.row(); ++row)
            changedRows << row;
    });
    activity.set({true, false, b, QStringLiteral("M"), QStringLiteral("Live")});
    activity.set({true, false, b, QStringLiteral("M"), QStringLiteral("Live · lost 1.0 s")});
    activity.set({true, false, b, QStringLiteral("M"), QStringLiteral("Paused")});
    // Only the first of the three calls makes Beta live. The other two change the status text
    // alone, so its row is listed once and not three times.
    EXPECT_EQ(changedRows, QList<int>{model->rowOf(b)});
    EXPECT_TRUE(model->isLive(model->rowOf(b)));
    EXPECT_FALSE(model->isLive(model->rowOf(a)));
    // Nothing in the table has changed, so this load must neither reset the list nor report a row.
    load(a);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(changedRows, QList<int>{model->rowOf(b)});
}

// A name and client with line breaks and tabs are drawn on one line each.
TEST_F(ProjectViewsTests, NamesWithLineBreaksAreDrawnOnOneLine)
{
    const QString id = SampleRows::project(*db, QStringLiteral("Orion\nPlatform\tMigration"));
    exec(QStringLiteral("UPDATE projects SET client_name = 'Acme\nCorp' WHERE id = ?"), {id});
    load(id);
    MainView view(store.get(), MeetingRepository{db}, &activity);
    view.resize(900, 600);
    view.show();
    // Gives the window time to lay out and paint before the row is measured.
    spinFor(std::chrono::milliseconds(50));
    QListView* sidebar = view.sidebar();
    const QModelIndex index = view.sidebarModel()->index(view.sidebarModel()->rowOf(id));
    // All the words must sit on a single baseline. If the line break were drawn, "Platform" would
    // be on a second one.
    EXPECT_EQ(baselinesOf(sidebar, index, {QStringLiteral("Orion"), QStringLiteral("Platform"), QStringLiteral("Migration")})
                  .size(),
              1u);
    EXPECT_EQ(baselinesOf(sidebar, index, {QStringLiteral("Acme"), QStringLiteral("Corp")}).size(), 1u);
}

// A long name is one line, elided: the client line and the badge stay, and the
// sidebar never scrolls sideways. The project page's title is one line too.
TEST_F(ProjectViewsTests, LongNamesKeepTheClientLineAndNeverWidenTheWindow)
{
    // 28 characters repeated 12 times make 336, far more than a 900 pixel window can show on one
    // line.
    const QString longName = QString(QStringLiteral("Payments platform migration ")).repeated(12);
    const QString id = SampleRows::project(*db, longName);
    exec(QStringLiteral("UPDATE projects SET client_name = 'Acme Corp' WHERE id = ?"), {id});
    load(id);
    MainView view(store.get(), MeetingRepository{db}, &activity);
    view.resize(900, 600);
    view.show();
    spinFor(std::chrono::milliseconds(50));
    // The live badge takes room from the name, so the row is measured in its tightest form.
    activity.set({true, false, id, QStringLiteral("M"), QStringLiteral("Live")});

    QListView* sidebar = view.sidebar();
    const int row = view.sidebarModel()->rowOf(id);
    const QRect rect = sidebar->visualRect(view.sidebarModel()->index(row));
    // A maximum of 0 means the bar has nowhere to scroll to, so no row is wider than the list.
    EXPECT_EQ(sidebar->horizontalScrollBar()->maximum(), 0);
    // The cast is unchecked and holds only while the sidebar uses this delegate class.
    const auto* delegate = static_cast<const ProjectRowDelegate*>(sidebar->itemDelegate());
    // Gives the places of the row's parts without painting, so they can be compared as rectangles.
    const ProjectRowDelegate::Parts parts = delegate->parts(rect, row);
    EXPECT_FALSE(parts.client.isEmpty());
    EXPECT_GT(parts.client.top(), parts.name.top());
    EXPECT_TRUE(rect.contains(parts.client));
    EXPECT_TRUE(sidebar->viewport()->rect().contains(parts.language));
    // The name has to end where the badge begins, or the two would be drawn over each other.
    EXPECT_LE(parts.name.right(), parts.live.left());
    EXPECT_EQ(delegate->toolTipAt(rect, row, parts.live.center()), QStringLiteral("Meeting in progress"));

    // The page fits the window; its title is cut, not the window widened.
    auto* title = view.detailView()->findChild<ElidedLabel*>(QStringLiteral("projectTitle"));
    // A title asking for its full width would raise the smallest size of the whole window above
    // 900.
    EXPECT_LE(view.minimumSizeHint().width(), 900);
    EXPECT_LE(title->geometry().right(), view.detailView()->width());
    EXPECT_TRUE(title->isElided());
    EXPECT_EQ(title->fullText(), longName);
}

TEST_F(ProjectViewsTests, OutsideTextIsShownAsTypedAndNeverReadAsMarkup)
{
    // The tags would turn into formatting and an image load if read as rich text, and Qt can take
    // an ampersand as the mark of a shortcut letter.
    const QString name = QStringLiteral("R&D <b>Payroll</b> <img src=\"/tmp/x.png\">");
    const QString id = SampleRows::project(*db, name);
    exec(QStringLiteral("UPDATE projects SET client_name = '<i>Acme</i>' WHERE id = ?"), {id});
    const QString meeting = SampleRows::meeting(*db, id, QDateTime::currentDateTimeUtc().addDays(-1));
    exec(QStringLiteral("UPDATE meetings SET title = 'Meet - <b>Payroll</b>' WHERE id = ?"), {meeting});
    load(id);
    MainView view(store.get(), MeetingRepository{db}, &activity);
    view.resize(900, 600);
    view.show();
    // A status carrying a server's words, as a failed reconnection does.
    activity.set({true, false, id, QStringLiteral("M"), QStringLiteral("Reconnecting: <a href=\"x\">proxy</a>")});
    // The meetings are loaded in the background. Checking the labels earlier would miss the one
    // with the meeting's title.
    ASSERT_TRUE(spinUntil([&] { return !view.detailView()->meetingsSection()->isLoading(); }));

    // Compared with an empty list instead of a count, so a failure prints what was found.
    EXPECT_EQ(ShownText::labelsReadingMarkup(&view), QStringList());
    EXPECT_EQ(ShownText::of(view.findChild<QLabel*>(QStringLiteral("cardLine"))),
              QStringLiteral("Reconnecting: <a href=\"x\">proxy</a>"));
    EXPECT_EQ(view.findChild<ElidedLabel*>(QStringLiteral("projectTitle"))->fullText(), name);
}

// The empty states show their symbols.
TEST_F(ProjectViewsTests, EmptyStatesShowTheirSymbol)
{
    MainView view(store.get(), MeetingRepository{db}, &activity);
    load();
    auto* symbol = view.findChild<QLabel*>(QStringLiteral("emptySymbol"));
    ASSERT_NE(symbol, nullptr);
    // The label keeps the symbol's name in a property, so the test can tell which one is shown
    // without comparing pictures.
    EXPECT_EQ(symbol->property("symbol").toString(), QStringLiteral("folder.badge.plus"));
    EXPECT_FALSE(symbol->pixmap().isNull());
    SampleRows::project(*db, QStringLiteral("Alpha"));
    load();
    store->setSelectedID(QStringLiteral("GONE"));
    EXPECT_EQ(view.emptyStateTitle(), QStringLiteral("No Project Selected"));
    // The same label serves both empty states, so the pointer found earlier must now carry the
    // other symbol.
    EXPECT_EQ(symbol->property("symbol").toString(), QStringLiteral("folder"));
    EXPECT_FALSE(symbol->pixmap().isNull());
}

} // namespace
