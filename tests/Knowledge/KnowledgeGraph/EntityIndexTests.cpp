// The entities a question names, and the project's entities held in memory
// between searches: what a change of the graph must do to be seen.
#include "Knowledge/KnowledgeGraph/EntityIndex.h"

#include "support/DatabaseFixture.h"
#include "support/GraphRows.h"
#include "support/QtPrinters.h"
#include "support/SampleRows.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using Entity = GraphRepository::Entity;

namespace {

// Keeps the order of the entities, so an expectation on the result checks their order as well as
// which ones came back.
QStringList namesOf(const std::vector<Entity>& entities)
{
    QStringList names;
    for (const Entity& entity : entities)
        names << entity.normalized;
    return names;
}

// Gives each entity the same string as display and normalized name, so names in the cases must
// already be in normalized form. "stripe" becomes an entity with the id "id-stripe"; type and
// approval are fixed because the cases compare names only.
std::vector<Entity> entitiesNamed(const QStringList& names)
{
    std::vector<Entity> entities;
    for (const QString& name : names)
        entities.push_back(Entity{u"id-"_s + name, u"feature"_s, name, name, u"auto"_s});
    return entities;
}

TEST(EntityNamesTest, AQuestionNamesTheEntitiesWhoseWholeNameItHoldsInTheOrderGiven)
{
    struct Case {
        const char* name;
        QStringList entities; // normalized names, in storage order
        QString question;
        QStringList expected;
    };
    // Each row isolates one matching rule. In the row of shared first words, "the payment service"
    // yields both "payment" and "payment service" but not "payment gateway": a shorter match does
    // not hide a longer one, and a shared first word is not enough.
    const std::vector<Case> cases{
        {"a one-word name, whatever its case", {u"stripe"_s}, u"How does Stripe bill?"_s, {u"stripe"_s}},
        {"a name inside a longer word is none", {u"react"_s}, u"reactive forms"_s, {}},
        {"a two-word name held whole", {u"payment service"_s}, u"Who owns the Payment Service?"_s,
         {u"payment service"_s}},
        {"only the first word of a two-word name", {u"payment service"_s}, u"payment of services"_s, {}},
        {"a name with signs needs them all", {u"c++"_s, u"c#"_s}, u"we write c++ here"_s, {u"c++"_s}},
        {"the first word of a name with signs alone", {u"c++"_s}, u"plan c now"_s, {}},
        {"names sharing a first word",
         {u"payment gateway"_s, u"payment"_s, u"payment service"_s},
         u"the payment service"_s,
         {u"payment"_s, u"payment service"_s}},
        {"storage order, not the question's",
         {u"billing"_s, u"stripe"_s, u"refunds"_s, u"ledger"_s, u"invoices"_s, u"payouts"_s},
         u"payouts, invoices and ledger, refunds via stripe for billing"_s,
         {u"billing"_s, u"stripe"_s, u"refunds"_s, u"ledger"_s, u"invoices"_s, u"payouts"_s}},
        {"a Bangla name among Bangla words", {u"রিফান্ড"_s, u"বিলিং"_s}, u"রিফান্ড কবে হবে?"_s, {u"রিফান্ড"_s}},
        {"a question without words", {u"stripe"_s}, u"?! …"_s, {}},
        {"no entities", {}, u"stripe"_s, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(namesOf(EntityNames(entitiesNamed(c.entities)).named(c.question)), c.expected) << c.name;
        // The same question in capitals must name the same entities, so "HOW DOES STRIPE BILL?"
        // still finds "stripe". Bangla has no letter case, so for that row both sides ask the same
        // question.
        EXPECT_EQ(namesOf(EntityNames(entitiesNamed(c.entities)).named(c.question)),
                  namesOf(EntityNames(entitiesNamed(c.entities)).named(c.question.toUpper())))
            << c.name << " (upper case)";
    }
}

class EntityIndexTest : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        projectID = SampleRows::project(*db);
        otherID = SampleRows::project(*db, u"Other"_s);
        GraphRows::entity(*db, projectID, u"technology"_s, u"Stripe"_s, u"auto"_s);
        // Ledger is named by the question in `seeds`, so its absence from the results can only
        // come from its rejected status.
        GraphRows::entity(*db, projectID, u"technology"_s, u"Ledger"_s, u"rejected"_s);
        GraphRows::entity(*db, otherID, u"technology"_s, u"Kafka"_s, u"auto"_s);
    }

    // The question names all four entities used in these tests. What comes back therefore depends
    // on what the index holds for the project, not on the wording.
    QStringList seeds(EntityIndex& index, const QString& project)
    {
        return namesOf(await(index.seeds(project, u"stripe, kafka, ledger and postgres"_s)));
    }

    QString projectID;
    QString otherID;
};

TEST_F(EntityIndexTest, SeedsAreThoseOfTheProjectThatAreNotRejected)
{
    // One index serves all three searches. The last returns to the first project after the other
    // was loaded, which shows that the two projects' entities neither mix nor replace each other.
    EntityIndex index{GraphRepository{db}};
    EXPECT_EQ(seeds(index, projectID), QStringList{u"stripe"_s});
    EXPECT_EQ(seeds(index, otherID), QStringList{u"kafka"_s});
    EXPECT_EQ(seeds(index, projectID), QStringList{u"stripe"_s});
}

// The held entities are those of the last load until an invalidation that
// covers their project: an entity stored later is then seen.
TEST_F(EntityIndexTest, AnEntityStoredLaterIsSeenOnceItsProjectIsInvalidated)
{
    struct Case {
        const char* name;
        // The inner type must be spelled out for "every project": a bare `std::nullopt` would
        // empty the outer optional and mean that no call is made.
        std::optional<std::optional<QString>> invalidation; // none: no call; inner none: every project
        bool seen;
    };
    const QString other = otherID;
    const std::vector<Case> cases{
        {"no invalidation: the held entities", std::nullopt, false},
        {"that project", std::optional<QString>(projectID), true},
        {"every project", std::optional<QString>(std::nullopt), true},
        {"another project", std::optional<QString>(other), false},
    };
    for (const Case& c : cases) {
        // A new index per case starts with nothing held, so no case profits from the load or
        // invalidation of the one before.
        EntityIndex index{GraphRepository{db}};
        // This search makes the index load before Postgres is stored. Without it the next search
        // would be the first load and would find Postgres in every case.
        EXPECT_EQ(seeds(index, projectID), QStringList{u"stripe"_s}) << c.name;
        const QString added = GraphRows::entity(*db, projectID, u"technology"_s, u"Postgres"_s, u"auto"_s);
        if (c.invalidation)
            index.invalidate(*c.invalidation);
        const QStringList expected = c.seen ? QStringList{u"stripe"_s, u"postgres"_s} : QStringList{u"stripe"_s};
        EXPECT_EQ(seeds(index, projectID), expected) << c.name;
        // Removes the row again, since the next case expects its first search to find Stripe
        // alone.
        exec(u"DELETE FROM knowledge_entities WHERE id = ?"_s, {added});
    }
}

// A load that read the entities before a change but ends after the change's
// invalidation answers its own search and is not kept.
TEST_F(EntityIndexTest, ALoadBegunBeforeAnInvalidationIsNotKept)
{
    EntityIndex index{GraphRepository{db}};
    // Started at once: its read is queued on the database before the insert.
    auto first = index.seeds(projectID, u"stripe and postgres"_s);
    // Not awaited yet, so that the invalidation below comes while the first load is still under
    // way.
    auto inserting = db->executeBatch(
        {GraphRows::entityRow(u"E-PG"_s, projectID, u"technology"_s, u"Postgres"_s, u"auto"_s)});
    index.invalidate(projectID);
    // The question names Postgres too, so getting Stripe alone proves that the read came before
    // the insert.
    EXPECT_EQ(namesOf(await(std::move(first))), QStringList{u"stripe"_s});
    await(std::move(inserting));
    // Had the first load been kept, this would still be Stripe alone.
    EXPECT_EQ(seeds(index, projectID), (QStringList{u"stripe"_s, u"postgres"_s}));
}

TEST_F(EntityIndexTest, AFailedLoadThrowsAndKeepsWhatWasHeld)
{
    EntityIndex index{GraphRepository{db}};
    EXPECT_EQ(seeds(index, projectID), QStringList{u"stripe"_s});
    // With the table renamed, a read of the entities fails. The other project has not been loaded
    // yet and must read, so it throws; the first is answered from memory, although the table is
    // still gone.
    exec(u"ALTER TABLE knowledge_entities RENAME TO gone"_s);
    EXPECT_THROW(seeds(index, otherID), DatabaseError);
    EXPECT_EQ(seeds(index, projectID), QStringList{u"stripe"_s});
}

} // namespace
