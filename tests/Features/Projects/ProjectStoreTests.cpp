/*
 * Checks that a ProjectStore keeps the projects table, its in-memory list and its selected id in
 * step through loading, creating, saving and deleting. The fixture gives each test a store over
 * the test database and records the calls of the selection hook; helpers write or read rows behind
 * the store's back, so that a test can compare the store with what is really in the table. Rows
 * added that way reach the list only through a load, and setup steps that assign a selection are
 * followed by clearing the recorded calls where only the later ones count. Failures are made in
 * SQLite itself, by a trigger that refuses a statement, a renamed table or a limit on the file's
 * size. The last tests use that limit to follow an unsaved edit through timed retries and through
 * the questions asked at quit.
 */
#include "Features/Projects/ProjectStore.h"

#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "support/DatabaseFixture.h"
#include "support/SampleRows.h"

#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using Selection = std::optional<QString>;

// The store and the recorded hook calls are shared by the helpers and the test bodies. A test that
// replaces the store loses the hook, because SetUp installs it on the first store only.
class ProjectStoreTests : public DatabaseFixture {
protected:
    void SetUp() override
    {
        // The base fixture must be ready before db is handed to the repository on the next line.
        DatabaseFixture::SetUp();
        store = std::make_unique<ProjectStore>(ProjectRepository{db});
        store->setOnSelectionChange([this](const Selection& id) {
            // The new value is already stored when the hook runs.
            EXPECT_EQ(store->selectedID(), id);
            // Repeated and empty selections are recorded too, so a test can check the number and
            // order of the calls as well as the last value.
            hookCalls.push_back(id);
        });
    }

    // A project row written directly, so the store learns of it only by loading.
    QString addRow(const QString& name, const QString& status = QStringLiteral("active"))
    {
        const QString id = makeIdentifier();
        const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
        exec(QStringLiteral("INSERT INTO projects (id, name, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?)"),
             {id, name, status, now, now});
        return id;
    }

    // Keeps the order of the store's list and does not sort, so comparing the result also checks
    // the order.
    QStringList names() const
    {
        QStringList result;
        for (const Project& project : store->projects())
            result.append(project.name);
        return result;
    }

    // The pointer leads into the store's list, so use it before the next operation that may change
    // that list. A null result means that the list has no such project.
    const Project* entry(const QString& id) const
    {
        for (const Project& project : store->projects())
            if (project.id == id)
                return &project;
        return nullptr;
    }

    // Reads the row straight from the table, so it shows what was written and not what the store
    // remembers. The row must exist and decode: the code takes the first result and dereferences
    // it without a check.
    Project stored(const QString& id)
    {
        SQLValues bindings{id};
        return *ProjectRepository::decode(rows(QStringLiteral("SELECT * FROM projects WHERE id = ?"), bindings).front());
    }

    // A full disk: the file may not grow by a single page.
    void fillDisk()
    {
        // The present size of the database in pages becomes its limit. A small edit may still fit
        // into pages the file already has, which is why the disk tests save the long text made by
        // grown().
        const qint64 pages = rows(QStringLiteral("PRAGMA page_count")).front().integer(QStringLiteral("page_count")).value();
        exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
    }
    // Raises the limit far above the size of a test database, so the file can grow again. It does
    // no harm when the limit was never lowered.
    void freeDisk() { exec(QStringLiteral("PRAGMA max_page_count = 1073741823")); }

    // A copy of the project with instructions long enough to need pages of their own.
    Project grown(const Project& project, QChar letter)
    {
        Project edited = project;
        // 64 * 1024 is 65,536 characters. Even at SQLite's largest page size of 65,536 bytes, such
        // a text and the rest of its row cannot share one page.
        edited.instructions = QString(64 * 1024, letter);
        return edited;
    }

    // The operation is INSERT, UPDATE or DELETE; arg() puts it into both the trigger's name and
    // its event. ABORT undoes the refused statement, and its message is what the store reports as
    // "SQL error: refused". The trigger fires per row and stays in place, so create the rows a
    // test needs before calling this.
    void failStatements(const QString& operation)
    {
        exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON projects BEGIN SELECT RAISE(ABORT, 'refused'); END")
                 .arg(operation));
    }

    std::unique_ptr<ProjectStore> store;
    // One entry for each call since the last clear(); std::nullopt stands for a call that reported
    // no selection.
    std::vector<Selection> hookCalls;
};

TEST_F(ProjectStoreTests, everyAssignmentOfTheSelectionCallsTheHookAfterPublishing)
{
    int published = 0;
    QObject::connect(store.get(), &ProjectStore::selectedIDChanged, [&published] { ++published; });
    // No project has this id. The selection is expected to take it all the same: assigning does
    // not look it up in the list, only loading and deleting repair a selection.
    const QString id = QStringLiteral("8D2C5F0E-0000-4000-8000-000000000001");

    store->setSelectedID(id);
    // The same value again must still publish and call the hook, so three assignments give three
    // calls although the value changes only twice.
    store->setSelectedID(id);
    store->setSelectedID(std::nullopt);

    EXPECT_EQ(hookCalls, (std::vector<Selection>{id, id, std::nullopt}));
    EXPECT_EQ(published, 3);
    EXPECT_EQ(store->selectedID(), std::nullopt);
}

TEST_F(ProjectStoreTests, loadChoosesTheSelectionAndCallsTheHookOnce)
{
    struct Case {
        const char* name;
        bool withActive;         // "Beta" and "alpha" (active) besides "Archive" (archived)
        bool withArchived;
        const char* current;     // name of the selected project before loading, or "gone"
        const char* argument;    // name to select, or "gone" for an id that no longer exists
        const char* expected;    // name of the selected project afterwards; nullptr for none
    };
    // Together the rows give the order of choice: an argument that exists; without an argument,
    // the current project if it still exists; then the first active project; then the first
    // archived one; then none. "alpha" counts as first before "Beta" because case is ignored; in
    // byte order the capital B would win.
    const Case cases[] = {
        {"the argument when it exists", true, true, "Beta", "Archive", "Archive"},
        {"a vanished argument falls to the first active, not the current", true, true, "Beta", "gone", "alpha"},
        {"without argument the current one stays", true, true, "Beta", nullptr, "Beta"},
        {"a vanished current one falls to the first active", true, true, "gone", nullptr, "alpha"},
        {"only archived: the first archived", false, true, nullptr, nullptr, "Archive"},
        {"no projects: nothing", false, false, "gone", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec(QStringLiteral("DELETE FROM projects"));
        // This id gets no row, which makes it a project that has vanished.
        std::map<QString, QString> ids{{QStringLiteral("gone"), makeIdentifier()}};
        if (c.withActive) {
            ids[QStringLiteral("Beta")] = addRow(QStringLiteral("Beta"));
            ids[QStringLiteral("alpha")] = addRow(QStringLiteral("alpha"));
        }
        if (c.withArchived)
            ids[QStringLiteral("Archive")] = addRow(QStringLiteral("Archive"), QStringLiteral("archived"));
        store->setSelectedID(c.current ? Selection(ids.at(QString::fromUtf8(c.current))) : std::nullopt);
        // Drops the call caused by the assignment above, so that only the calls made by load are
        // counted.
        hookCalls.clear();

        await(store->load(c.argument ? Selection(ids.at(QString::fromUtf8(c.argument))) : std::nullopt));

        const Selection expected = c.expected ? Selection(ids.at(QString::fromUtf8(c.expected))) : std::nullopt;
        EXPECT_EQ(store->selectedID(), expected);
        // Exactly one call is expected even where load leaves the selection as it was, as in the
        // case that stays on "Beta".
        EXPECT_EQ(hookCalls, std::vector<Selection>{expected});
    }
    // Vanished ids and an empty table are ordinary input for load and must not be reported as
    // errors.
    EXPECT_EQ(store->lastError(), std::nullopt);
}

TEST_F(ProjectStoreTests, loadKeepsTheRepositoryOrder)
{
    // The rows go in nearly the reverse of the expected order, so insertion order cannot pass:
    // active projects come first, by name without regard to case, and the archived "Zulu" comes
    // last.
    addRow(QStringLiteral("Zulu"), QStringLiteral("archived"));
    addRow(QStringLiteral("beta"));
    addRow(QStringLiteral("Alpha"));

    await(store->load(std::nullopt));

    EXPECT_EQ(names(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Zulu")}));
}

TEST_F(ProjectStoreTests, aFailedLoadKeepsTheListStillSelectsAndTheErrorStaysUntilAWrite)
{
    const QString first = addRow(QStringLiteral("First"));
    const QString second = addRow(QStringLiteral("Second"));
    await(store->load(second));
    // With the table renamed, the store's next read fails while the rows survive and can be
    // brought back below.
    exec(QStringLiteral("ALTER TABLE projects RENAME TO projects_away"));
    hookCalls.clear();

    // The unknown id is looked up in the list that was kept. It is not there, so the selection
    // falls to "First", although "Second" was selected: the same rule as for a vanished argument
    // after a successful load.
    await(store->load(makeIdentifier()));

    EXPECT_EQ(names(), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
    EXPECT_EQ(store->selectedID(), first);
    EXPECT_EQ(hookCalls, std::vector<Selection>{first});
    ASSERT_TRUE(store->lastError());
    EXPECT_TRUE(store->lastError()->startsWith(QStringLiteral("SQL error: no such table: projects"))) << store->lastError()->toStdString();

    // A read that succeeds proves nothing about writing: the error stays. The
    // next successful write clears it.
    const QString before = *store->lastError();
    exec(QStringLiteral("ALTER TABLE projects_away RENAME TO projects"));
    await(store->load(std::nullopt));
    EXPECT_EQ(store->lastError(), before);
    ASSERT_TRUE(await(store->create(QStringLiteral("Third"))));
    EXPECT_EQ(store->lastError(), std::nullopt);
}

TEST_F(ProjectStoreTests, createInsertsTheNameAsGivenAndSelectsTheNewProject)
{
    int listChanged = 0;
    // The number of notifications is left open: the check below asks for at least one.
    QObject::connect(store.get(), &ProjectStore::projectsChanged, [&listChanged] { ++listChanged; });
    const QDateTime before = QDateTime::currentDateTimeUtc();

    const auto created = await(store->create(QStringLiteral("  Launch plan \n")));

    ASSERT_TRUE(created);
    // The id must be a random (version 4) UUID in capitals: the third group starts with 4 and the
    // fourth with 8, 9, A or B.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                    .match(created->id)
                    .hasMatch())
        << created->id.toStdString();
    // Creating keeps the spaces and the line break; only saving trims a name.
    EXPECT_EQ(created->name, QStringLiteral("  Launch plan \n"));
    EXPECT_EQ(created->description, QString());
    EXPECT_EQ(created->instructions, QString());
    EXPECT_EQ(created->keyterms, QString());
    EXPECT_EQ(created->clientName, std::nullopt);
    EXPECT_EQ(created->defaultLanguage, MeetingLanguage::english);
    EXPECT_EQ(created->status, Project::Status::active);
    EXPECT_EQ(created->createdAt, created->updatedAt);
    EXPECT_GE(created->createdAt, before.addMSecs(-1)); // stored to the millisecond
    // The returned project, the row and the list entry must be equal in all compared fields, so
    // create may not return times finer than those the table keeps.
    EXPECT_EQ(stored(created->id), *created);
    EXPECT_EQ(store->projects(), std::vector<Project>{*created});
    EXPECT_EQ(store->selectedID(), created->id);
    EXPECT_EQ(hookCalls, std::vector<Selection>{created->id});
    EXPECT_GE(listChanged, 1);
}

TEST_F(ProjectStoreTests, aFailedCreateChangesNothingAndReportsTheError)
{
    const auto kept = await(store->create(QStringLiteral("Kept")));
    // Placed after the first create, which has to succeed. From here on no project can be
    // inserted.
    failStatements(QStringLiteral("INSERT"));
    hookCalls.clear();

    EXPECT_EQ(await(store->create(QStringLiteral("Refused"))), std::nullopt);

    EXPECT_EQ(names(), QStringList{QStringLiteral("Kept")});
    EXPECT_EQ(store->selectedID(), kept->id);
    // A failed create must not even assign the old selection again, since that alone would call
    // the hook.
    EXPECT_TRUE(hookCalls.empty());
    EXPECT_EQ(store->lastError(), QStringLiteral("SQL error: refused"));
    EXPECT_EQ(count(QStringLiteral("projects")), 1);
}

// The list follows the collation of the current locale, ignoring case, not the
// byte order of the names.
TEST_F(ProjectStoreTests, createSortsByTheLocalesCollation)
{
    // A default-constructed QLocale is the current default. It is kept because setDefault below
    // changes the locale for the whole process and later tests must not inherit it.
    const QLocale previous;
    struct Case {
        QLocale locale;
        QStringList created;
        QStringList expected;
    };
    const Case cases[] = {
        // Swedish sorts Ö after Z; German sorts it with O.
        {QLocale(QLocale::Swedish, QLocale::Sweden), {"Zeta", "Öland", "Oslo"}, {"Oslo", "Zeta", "Öland"}},
        {QLocale(QLocale::German, QLocale::Germany), {"Zeta", "Öland", "Oslo"}, {"Öland", "Oslo", "Zeta"}},
        // Accents and case do not push a name behind "Zebra" as they would in byte order.
        {QLocale(QLocale::English, QLocale::UnitedStates), {"Zebra", "éclair", "apple", "Banana"},
         {"apple", "Banana", "éclair", "Zebra"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        QLocale::setDefault(c.locale);
        exec(QStringLiteral("DELETE FROM projects"));
        // Loading the emptied table clears the list of the previous locale's names.
        await(store->load(std::nullopt));
        for (const QString& name : c.created)
            await(store->create(name));
        // Nothing is loaded after the creates, so this order is the work of create, which puts
        // each new name in its place under the current locale.
        EXPECT_EQ(names(), c.expected);
    }
    QLocale::setDefault(previous);
}

TEST_F(ProjectStoreTests, createPutsANewActiveProjectAfterEqualNamesAndBeforeArchivedOnes)
{
    addRow(QStringLiteral("Alpha"));
    addRow(QStringLiteral("Aardvark"), QStringLiteral("archived"));
    await(store->load(std::nullopt));

    // The list goes from Alpha, Aardvark to Alpha, ALPHA, Aardvark and then to Alpha, ALPHA, Zoo,
    // Aardvark. Names that differ only in case count as equal, and the newer one goes behind; the
    // archived Aardvark stays last although its name sorts first.
    const auto second = await(store->create(QStringLiteral("ALPHA")));
    const auto third = await(store->create(QStringLiteral("Zoo")));

    EXPECT_EQ(names(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QStringLiteral("Zoo"),
                                    QStringLiteral("Aardvark")}));
    EXPECT_EQ(store->selectedID(), third->id);
}

TEST_F(ProjectStoreTests, saveNormalisesNameAndClientAndStoresTheRest)
{
    struct Case {
        QString name;
        std::optional<QString> client;
        QString storedName;
        std::optional<QString> storedClient;
    };
    // Outer white space is removed from both fields. If nothing remains, the name becomes
    // "Untitled Project" and the client becomes no value rather than an empty text.
    const Case cases[] = {
        {QStringLiteral(" Roadmap \n"), QStringLiteral(" Acme Ltd\t"), QStringLiteral("Roadmap"), QStringLiteral("Acme Ltd")},
        {QStringLiteral(" \n\t "), QStringLiteral("   "), QStringLiteral("Untitled Project"), std::nullopt},
        {QString(), std::nullopt, QStringLiteral("Untitled Project"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Earlier cases leave their projects behind, so the checks below find this one by its id
        // and not by its place in the list.
        const Project original = *await(store->create(QStringLiteral(" Draft ")));
        hookCalls.clear();
        Project edited = original;
        edited.name = c.name;
        edited.clientName = c.client;
        // The outer spaces must survive: trimming applies to the name and the client, not to the
        // description.
        edited.description = QStringLiteral("  kept as written  ");
        edited.defaultLanguage = MeetingLanguage::bangla;
        edited.keyterms = QStringLiteral("Kafka, gRPC");
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);

        await(store->save(edited));

        const Project row = stored(original.id);
        EXPECT_EQ(row.name, c.storedName);
        EXPECT_EQ(row.clientName, c.storedClient);
        EXPECT_EQ(row.description, edited.description);
        EXPECT_EQ(row.defaultLanguage, MeetingLanguage::bangla);
        EXPECT_EQ(row.keyterms, edited.keyterms);
        EXPECT_EQ(row.createdAt, original.createdAt);
        EXPECT_GE(row.updatedAt, before);
        ASSERT_TRUE(entry(original.id));
        // The list entry must hold the trimmed texts and the new update time as stored, not the
        // copy passed to save.
        EXPECT_EQ(*entry(original.id), row);
        EXPECT_TRUE(hookCalls.empty());
    }
    EXPECT_EQ(store->lastError(), std::nullopt);
}

TEST_F(ProjectStoreTests, savingAnArchivedCopyMovesItBehindActiveProjectsAndKeepsTheSelection)
{
    const Project first = *await(store->create(QStringLiteral("Apple")));
    await(store->create(QStringLiteral("Mango")));
    // Creating "Mango" selected it, so "Apple" is selected again before its move.
    store->setSelectedID(first.id);
    hookCalls.clear();

    Project archived = first;
    archived.status = Project::Status::archived;
    await(store->save(archived));

    // The status outweighs the name: Apple stood before Mango while both were active and goes
    // behind it once archived.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Mango"), QStringLiteral("Apple")}));
    EXPECT_EQ(store->selectedID(), first.id);
    EXPECT_TRUE(hookCalls.empty());
}

// Gone is deleted, or being deleted (its deletion's first step has marked it, and
// the deletion or the next launch removes it): a save brings it back in neither case.
TEST_F(ProjectStoreTests, savingAProjectThatIsGoneAddsNothingAndIsNoError)
{
    for (const bool deletionFinished : {true, false}) {
        SCOPED_TRACE(deletionFinished ? "deleted" : "being deleted");
        exec(QStringLiteral("DELETE FROM projects"));
        await(store->load(std::nullopt));
        const Project kept = *await(store->create(QStringLiteral("Kept")));
        const Project gone = *await(store->create(QStringLiteral("Gone")));
        // The first way goes through the store, which drops the project from its list. The second
        // marks the row directly, so the store still lists the project and the save has to find
        // out from the table.
        if (deletionFinished)
            await(store->deleteProject(gone.id));
        else
            exec(QStringLiteral("UPDATE projects SET status = 'deleting' WHERE id = ?"), {gone.id});

        Project renamed = gone;
        renamed.name = QStringLiteral("Back again?");
        await(store->save(renamed));

        // The list is checked only after a finished deletion, because the store was not told of
        // the mark set directly in the table.
        if (deletionFinished) {
            EXPECT_EQ(store->projects(), std::vector<Project>{kept});
        }
        EXPECT_EQ(rows(QStringLiteral("SELECT id FROM projects WHERE status != 'deleting'")).size(), 1u);
        // Covers the marked row as well: the save may neither insert a row with the new name nor
        // rename the one being deleted.
        EXPECT_EQ(count(QStringLiteral("projects WHERE name = 'Back again?'")), 0);
        EXPECT_EQ(store->lastError(), std::nullopt);
    }
}

TEST_F(ProjectStoreTests, aFailedSaveKeepsTheOldEntry)
{
    const Project original = *await(store->create(QStringLiteral("Original")));
    failStatements(QStringLiteral("UPDATE"));

    Project renamed = original;
    renamed.name = QStringLiteral("Renamed");
    await(store->save(renamed));

    // The list must still hold the old project in full; the edited copy may enter it only after
    // the row was written.
    EXPECT_EQ(store->projects(), std::vector<Project>{original});
    EXPECT_EQ(stored(original.id).name, QStringLiteral("Original"));
    EXPECT_EQ(store->lastError(), QStringLiteral("SQL error: refused"));
}

TEST_F(ProjectStoreTests, deleteRemovesEverythingThatBelongsToTheProject)
{
    const QString doomed = addRow(QStringLiteral("Doomed"));
    const QString other = addRow(QStringLiteral("Other"));
    // Both projects get the same set of rows, so the counts below show at once that the doomed
    // project's rows went and that the other's stayed.
    for (const QString& project : {doomed, other}) {
        const QString meeting = SampleRows::meeting(*db, project, QDateTime::currentDateTimeUtc());
        SampleRows::segment(*db, meeting);
        const QString document = SampleRows::document(*db, project, QStringLiteral("file:///notes.md"));
        SampleRows::chunk(*db, document, project, QStringLiteral("notes about ") + project);
        SampleRows::aiInteraction(*db, project, QDateTime::currentDateTimeUtc());
        // A relationship needs a source and a target, hence two entities for each project.
        const QString a = makeIdentifier();
        const QString b = makeIdentifier();
        for (const QString& entity : {a, b})
            exec(QStringLiteral("INSERT INTO knowledge_entities (id, project_id, entity_type, name, normalized_name, "
                                "created_at) VALUES (?, ?, 'Technology', ?, ?, 't')"),
                 {entity, project, entity, entity});
        exec(QStringLiteral("INSERT INTO knowledge_relationships (id, project_id, source_entity_id, target_entity_id, "
                            "relationship_type, confidence, extraction_method, created_at) "
                            "VALUES (?, ?, ?, ?, 'USES_TECHNOLOGY', 1, 'rule', 't')"),
             {makeIdentifier(), project, a, b});
        exec(QStringLiteral("INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, status, "
                            "created_at, updated_at) VALUES (?, ?, ?, 'decision', 'Ship it', 'open', 't', 't')"),
             {makeIdentifier(), project, meeting});
        exec(QStringLiteral("INSERT INTO ingestion_jobs (id, project_id, source_id, job_type, status, created_at, "
                            "updated_at) VALUES (?, ?, 'd', 'index', 'done', 't', 't')"),
             {makeIdentifier(), project});
    }
    await(store->load(std::nullopt));

    await(store->deleteProject(doomed));

    EXPECT_EQ(names(), QStringList{QStringLiteral("Other")});
    // What is left is the other project's: one of each, two entities.
    for (const char* table : {"projects", "meetings", "transcript_segments", "documents", "document_chunks",
                              "embeddings", "documents_fts", "ai_interactions", "knowledge_relationships",
                              "meeting_records", "ingestion_jobs"})
        EXPECT_EQ(count(QString::fromUtf8(table)), 1) << table;
    EXPECT_EQ(count(QStringLiteral("knowledge_entities")), 2);
    // A count of one does not tell whose text remained in the search index, so the project id is
    // compared too.
    EXPECT_EQ(rows(QStringLiteral("SELECT project_id FROM documents_fts")).front().text(QStringLiteral("project_id")), other);
    EXPECT_EQ(store->lastError(), std::nullopt);
}

TEST_F(ProjectStoreTests, deleteRepairsOnlyADeletedSelection)
{
    struct Case {
        const char* name;
        const char* selected; // before the delete
        const char* deleted;
        const char* expected;
        bool hookCalled;
    };
    // With Beta, Gamma and the archived Archive listed in this order, deleting the selected Beta
    // leaves Gamma as the first. If another project goes, or none was selected, the selection is
    // not assigned at all, so the hook stays silent.
    const Case cases[] = {
        {"the selected one goes: the first remaining, active first", "Beta", "Beta", "Gamma", true},
        {"another one goes: nothing changes", "Beta", "Gamma", "Beta", false},
        {"nothing selected stays so", nullptr, "Gamma", nullptr, false},
        {"the last one goes: nothing", "Solo", "Solo", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec(QStringLiteral("DELETE FROM projects"));
        std::map<QString, QString> ids;
        if (QString::fromUtf8(c.deleted) == QStringLiteral("Solo")) {
            ids[QStringLiteral("Solo")] = addRow(QStringLiteral("Solo"));
        } else {
            ids[QStringLiteral("Archive")] = addRow(QStringLiteral("Archive"), QStringLiteral("archived"));
            ids[QStringLiteral("Beta")] = addRow(QStringLiteral("Beta"));
            ids[QStringLiteral("Gamma")] = addRow(QStringLiteral("Gamma"));
        }
        await(store->load(std::nullopt));
        // Loading has already chosen a project by itself; this replaces its choice with the case's
        // own, or with none.
        store->setSelectedID(c.selected ? Selection(ids.at(QString::fromUtf8(c.selected))) : std::nullopt);
        hookCalls.clear();

        await(store->deleteProject(ids.at(QString::fromUtf8(c.deleted))));

        const Selection expected = c.expected ? Selection(ids.at(QString::fromUtf8(c.expected))) : std::nullopt;
        EXPECT_EQ(store->selectedID(), expected);
        // A repaired selection means exactly one call with the new value, also when that value is
        // none because the last project went.
        EXPECT_EQ(hookCalls, c.hookCalled ? std::vector<Selection>{expected} : std::vector<Selection>{});
        EXPECT_EQ(entry(ids.at(QString::fromUtf8(c.deleted))), nullptr);
    }
}

TEST_F(ProjectStoreTests, aFailedDeleteKeepsListAndSelection)
{
    const Project project = *await(store->create(QStringLiteral("Stays")));
    failStatements(QStringLiteral("DELETE"));
    hookCalls.clear();

    await(store->deleteProject(project.id));

    // The project may leave the list only once the deletion has succeeded, so after the refusal
    // both the list and the selection are as before.
    EXPECT_EQ(store->projects(), std::vector<Project>{project});
    EXPECT_EQ(store->selectedID(), project.id);
    EXPECT_TRUE(hookCalls.empty());
    EXPECT_EQ(store->lastError(), QStringLiteral("SQL error: refused"));
}

} // namespace

namespace {

TEST_F(ProjectStoreTests, aSaveTheDiskRefusedIsSavedAgainOnATimerAndTheErrorGoesOnceItIsStored)
{
    // The usual first wait is two seconds; 20 milliseconds let several retries happen within the
    // time limits below.
    store->setFirstRetryDelay(std::chrono::milliseconds(20));
    const auto project = await(store->create(QStringLiteral("Alpha")));
    ASSERT_TRUE(project);
    int failures = 0;
    QObject::connect(store.get(), &ProjectStore::lastErrorChanged, [&failures](const std::optional<QString>& error) {
        // Adds one when an error is published and nothing when it is cleared. The first failed
        // save counts as one, so three failures mean at least two retries.
        failures += error.has_value();
    });
    fillDisk();
    const Project edited = grown(*project, u'x');

    await(store->save(edited));

    ASSERT_TRUE(store->lastError());
    EXPECT_TRUE(store->lastError()->contains(QStringLiteral("database or disk is full"))) << store->lastError()->toStdString();
    EXPECT_TRUE(store->hasUnsavedEdits());
    // Tried again by itself while the disk stays full.
    ASSERT_TRUE(spinUntil([&] { return failures >= 3; }, 10000)) << "no retry";
    // The failed attempts must have left the stored row as it was, with no part of the long text.
    EXPECT_EQ(stored(project->id).instructions, QString());

    // Space is freed; nobody touches the project.
    freeDisk();
    ASSERT_TRUE(spinUntil([&] { return stored(project->id).instructions == edited.instructions; }, 10000))
        << "the edit was never saved again";
    // Waited for separately, because the row can be readable a moment before the store has dealt
    // with the result of its write.
    ASSERT_TRUE(spinUntil([&] { return !store->lastError(); }, 5000)) << "the error stays after the save";
    EXPECT_FALSE(store->hasUnsavedEdits());
    EXPECT_EQ(entry(project->id)->instructions, edited.instructions);
}

TEST_F(ProjectStoreTests, aNewerSaveThatSucceedsIsNeverOverwrittenByTheRetryOfAnOlderOne)
{
    store->setFirstRetryDelay(std::chrono::milliseconds(20));
    const auto project = await(store->create(QStringLiteral("Alpha")));
    ASSERT_TRUE(project);
    fillDisk();
    await(store->save(grown(*project, u'o')));
    ASSERT_TRUE(store->hasUnsavedEdits());

    freeDisk();
    // Starts from the project as created, not from the edit that failed, so its instructions are
    // empty. If the older edit were retried after all, it would bring back the long instructions
    // and lose the description "Newer".
    Project newer = *project;
    newer.description = QStringLiteral("Newer");
    await(store->save(newer));

    EXPECT_FALSE(store->hasUnsavedEdits());
    EXPECT_EQ(store->lastError(), std::nullopt);
    spinFor(std::chrono::milliseconds(300)); // many retry periods
    EXPECT_EQ(stored(project->id).description, QStringLiteral("Newer"));
    EXPECT_EQ(stored(project->id).instructions, QString());
}

TEST_F(ProjectStoreTests, retriesWaitLongerAfterEachFailureUpToALimit)
{
    // Attempts count from 1 and the wait doubles: 2000 ms times 16 gives 32000 at the fifth. The
    // sixth would be 64000 and is cut to 60000. Attempt 40 checks that the limit still holds where
    // plain doubling would have gone far beyond 32 bits.
    const std::vector<std::pair<int, std::chrono::milliseconds>> cases{
        {1, std::chrono::milliseconds(2000)},  {2, std::chrono::milliseconds(4000)},
        {3, std::chrono::milliseconds(8000)},  {5, std::chrono::milliseconds(32000)},
        {6, std::chrono::milliseconds(60000)}, {40, std::chrono::milliseconds(60000)},
    };
    for (const auto& [attempt, delay] : cases)
        EXPECT_EQ(store->retryDelay(attempt), delay) << "attempt " << attempt;
}

// At quit the user decides: every answer in turn, the disk freed at one of them.
TEST_F(ProjectStoreTests, atQuitAnEditThatCannotBeWrittenIsTriedAgainOrLeftAsTheUserAnswers)
{
    using Answer = ProjectStore::UnsavedEditsAnswer;
    struct Case {
        const char* what;
        bool refused; // the save failed before quitting
        std::vector<Answer> answers;
        // Questions count from 1, so 0 matches none of them.
        int freedAtQuestion; // the disk has room from this question on (0: never)
        bool storedAtEnd;
    };
    const std::vector<Case> cases{
        {"nothing unsaved: no question", false, {}, 0, true},
        {"quit without saving", true, {Answer::quitWithoutSaving}, 0, false},
        {"retry after freeing space", true, {Answer::retry}, 1, true},
        {"retry on a full disk asks again", true, {Answer::retry, Answer::retry}, 2, true},
        {"retry, still full, then quit", true, {Answer::retry, Answer::quitWithoutSaving}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each case, so that no unsaved edit, timer or question carries over. The
        // rows of earlier cases stay, and the checks go by the new project's id.
        store = std::make_unique<ProjectStore>(ProjectRepository{db});
        store->setFirstRetryDelay(std::chrono::hours(1)); // only the answers retry here
        const auto project = await(store->create(QStringLiteral("Alpha")));
        ASSERT_TRUE(project);
        std::vector<QString> asked;
        // The function keeps references to this case's variables, so the store may ask only within
        // this pass of the loop.
        store->setUnsavedEditsQuestion([&](QString error) -> QCoro::Task<Answer> {
            asked.push_back(error);
            // Space is freed before the answer is given, so the retry that follows this very
            // question can succeed.
            if (int(asked.size()) == c.freedAtQuestion)
                freeDisk();
            // The question has just been recorded, so the first one finds size 1 and takes answer
            // 0. A question beyond the planned answers gets "quit", which ends the asking, and the
            // comparison of counts below then fails instead of the test hanging.
            co_return asked.size() <= c.answers.size() ? c.answers.at(asked.size() - 1) : Answer::quitWithoutSaving;
        });
        const Project edited = grown(*project, u'q');
        if (c.refused)
            fillDisk();
        await(store->save(edited));

        // Returns once nothing is left unsaved. With two retries and space freed at the second
        // question, the first retry fails and leads to that question, and the second stores the
        // edit. Without an unsaved edit it must return without asking.
        await(store->settleUnsavedEdits());

        // Done in every case, because one that ends by quitting leaves the disk full and the next
        // case has to create a project.
        freeDisk();
        EXPECT_EQ(asked.size(), c.answers.size());
        for (const QString& error : asked)
            EXPECT_TRUE(error.contains(QStringLiteral("database or disk is full"))) << error.toStdString();
        EXPECT_EQ(stored(project->id).instructions == edited.instructions, c.storedAtEnd);
        // True also after quitting without saving: the edit is then given up and no longer counts
        // as unsaved.
        EXPECT_FALSE(store->hasUnsavedEdits());
    }
}

} // namespace
