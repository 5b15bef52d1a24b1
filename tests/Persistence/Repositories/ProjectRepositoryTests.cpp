/*
 * Checks that projects survive a round trip through the SQL database, that they are listed in the
 * right order, and that updates and bad rows are handled. Each test writes through the repository,
 * sometimes alters the row with raw SQL, and then reads it back through all() or directly from the
 * table. An unreadable update time drops a project from the list, while an unknown language or
 * status falls back to a default.
 */
#include "Persistence/Repositories/ProjectRepository.h"

#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "support/DatabaseFixture.h"

#include <gtest/gtest.h>

namespace {

// The 125 milliseconds make a loss of precision in storage visible.
const QDateTime created(QDate(2026, 11, 1), QTime(8, 0, 0, 125), Qt::UTC);

// Both times start out equal, so a test can tell which of them an update has moved. Optional
// fields such as the client name stay absent unless the test fills them.
Project makeProject(const QString& name, Project::Status status = Project::Status::active)
{
    Project project;
    project.id = makeIdentifier();
    project.name = name;
    project.status = status;
    project.createdAt = created;
    project.updatedAt = created;
    return project;
}

class ProjectRepositoryTests : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        repository = ProjectRepository{db};
    }

    // Keeps the order in which all() returns the projects, so a comparison checks sorting as well
    // as content.
    QStringList names()
    {
        QStringList result;
        for (const Project& project : await(repository.all()))
            result.append(project.name);
        return result;
    }

    ProjectRepository repository;
};

TEST_F(ProjectRepositoryTests, allOrdersActiveFirstThenByFoldedNameAndSkipsDamagedRows)
{
    await(repository.insert(makeProject(QStringLiteral("beta"))));
    await(repository.insert(makeProject(QStringLiteral("Alpha"), Project::Status::archived)));
    await(repository.insert(makeProject(QStringLiteral("alpha"))));
    const Project damaged = makeProject(QStringLiteral("Damaged"));
    await(repository.insert(damaged));
    exec(QStringLiteral("UPDATE projects SET updated_at = 'last week' WHERE id = ?"), {damaged.id});

    // The archived "Alpha" comes after "beta" because status outranks the name. "Damaged" is
    // missing since its update time cannot be read.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("Alpha")}));
}

TEST_F(ProjectRepositoryTests, insertStoresEveryFieldAndReadsItBack)
{
    Project full = makeProject(QStringLiteral("Payments"), Project::Status::archived);
    full.description = QStringLiteral("Card payments\nand refunds");
    full.instructions = QStringLiteral("Answer briefly.");
    full.clientName = QStringLiteral("");
    full.defaultLanguage = MeetingLanguage::bangla;
    // The leading space and the word repeated in another case would expose any trimming or merging
    // of terms.
    full.keyterms = QStringLiteral(" Kubernetes, kubernetes\nAPI gateway");
    full.updatedAt = created.addDays(3);
    Project bare = makeProject(QStringLiteral("Bare"));
    await(repository.insert(full));
    await(repository.insert(bare));

    // The active project comes first although it was inserted second.
    EXPECT_EQ(await(repository.all()), (std::vector{bare, full}));
    const auto stored = rows(QStringLiteral("SELECT client_name, keyterms, default_language, created_at FROM projects "
                                            "ORDER BY name"));
    EXPECT_TRUE(stored[0].value(QStringLiteral("client_name")).isNull());                  // Bare: absent is NULL
    EXPECT_EQ(stored[1].text(QStringLiteral("client_name")), QStringLiteral(""));           // empty stays empty
    EXPECT_EQ(stored[1].text(QStringLiteral("keyterms")), full.keyterms);                   // as entered
    EXPECT_EQ(stored[1].text(QStringLiteral("default_language")), QStringLiteral("bn"));
    EXPECT_EQ(stored[1].text(QStringLiteral("created_at")), QStringLiteral("2026-11-01T08:00:00.125"));
}

TEST_F(ProjectRepositoryTests, updateSavesTheChangeWithTheNewTimeAndKeepsCreation)
{
    Project project = makeProject(QStringLiteral("Draft"));
    project.clientName = QStringLiteral("Acme");
    await(repository.insert(project));

    project.name = QStringLiteral("Final");
    // Clearing a stored value checks that update writes NULL over "Acme" instead of leaving absent
    // fields alone.
    project.clientName.reset();
    project.status = Project::Status::archived;
    project.createdAt = created.addYears(-1); // ignored: creation is never rewritten
    const QDateTime now(QDate(2026, 12, 16), QTime(9, 15, 0, 500), Qt::UTC);
    // The caller supplies the save time, and the returned project carries it, whereas the local
    // copy still holds the old one.
    const Project saved = await(repository.update(project, now));

    EXPECT_EQ(saved.updatedAt, now);
    EXPECT_EQ(saved.name, QStringLiteral("Final"));
    const auto all = await(repository.all());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].updatedAt, now);
    EXPECT_EQ(all[0].createdAt, created);
    EXPECT_EQ(all[0].clientName, std::nullopt);
    EXPECT_EQ(all[0].status, Project::Status::archived);
}

TEST_F(ProjectRepositoryTests, updateOfADeletedProjectFailsInsteadOfReportingASave)
{
    const Project project = makeProject(QStringLiteral("Gone"));
    await(repository.insert(project));
    // In SQL, an UPDATE that matches no row is not an error in itself, so the repository has to
    // notice this case and throw.
    exec(QStringLiteral("DELETE FROM projects WHERE id = ?"), {project.id});

    try {
        await(repository.update(project, created.addDays(1)));
        FAIL() << "update of a deleted project reported success";
    } catch (const DatabaseError& error) {
        EXPECT_TRUE(error.description().contains(QStringLiteral("no longer exists"))) << error.what();
    }
    // The failed update must not bring the project back as a new row.
    EXPECT_EQ(count(QStringLiteral("projects")), 0);
}

TEST_F(ProjectRepositoryTests, duplicateIdIsRejectedAndUnknownStoredValuesReadAsDefaults)
{
    const Project project = makeProject(QStringLiteral("Once"));
    await(repository.insert(project));
    EXPECT_THROW(await(repository.insert(project)), DatabaseError);

    exec(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
    // No WHERE is needed, because the rejected duplicate leaves one row in the table. The checks
    // have to be off for these values to be stored at all.
    exec(QStringLiteral("UPDATE projects SET default_language = 'fr', status = 'deleted'"));
    const auto all = await(repository.all());
    ASSERT_EQ(all.size(), 1u); // unknown values read as the defaults, not as damage
    EXPECT_EQ(all[0].defaultLanguage, MeetingLanguage::english);
    EXPECT_EQ(all[0].status, Project::Status::active);
}

} // namespace
