// The Knowledge page: its steppers' ranges, steps and texts, the bound switches
// and fields, and the stored embeddings of a real knowledge store (counted on the
// database's thread, cleared through the confirmation).
#include "Features/Settings/KnowledgeSettings.h"

#include "Features/Knowledge/KnowledgeStore.h"
#include "Persistence/Migrations/Migrations.h"
#include "SettingsFixture.h"
#include "support/Gate.h"
#include "support/SampleRows.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

using P = AppPreferences;

// Puts a migrated database in the fixture's temporary folder and a real KnowledgeStore over it.
// The page reaches the store through a raw pointer in the environment, so the store has to outlive
// the page; the tests keep their page in a local, which is gone before TearDown() runs.
class KnowledgeSettingsTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        // The base has to run first: it makes the preferences and the environment that the lines
        // below dereference.
        SettingsFixture::SetUp();
        db = std::make_shared<Database>(folder.filePath(QStringLiteral("brennovale.sqlite")));
        await(db->migrate(Migrations::all()));
        KnowledgeStore::Services services;
        services.meetings = MeetingRepository{db};
        // Answers that no key is set, whatever the machine running the tests has in its keyring.
        services.readAPIKey = [] { return std::optional<QString>(); };
        store = std::make_unique<KnowledgeStore>(KnowledgeRepository{db}, *preferences, std::move(services));
        environment->knowledgeStore = store.get();
    }
    void TearDown() override
    {
        // Some tests change the default locale, which belongs to the whole process. Without this a
        // German or US format would leak into the tests that run next.
        QLocale::setDefault(QLocale::c());
        // The store goes before the drain, so that it cannot hand the database new work while the
        // rest is finishing.
        store.reset();
        db->drain();
    }

    // The page, shown, once its first count has arrived.
    std::unique_ptr<KnowledgeSettings> open()
    {
        auto page = std::make_unique<KnowledgeSettings>(*preferences, *environment);
        // The spy is connected before show(), or a count that arrives early would be missed and
        // the wait below would run to its limit.
        QSignalSpy loaded(page.get(), &KnowledgeSettings::countLoaded);
        page->show();
        // EXPECT rather than ASSERT, since ASSERT needs a function returning void and this one
        // returns the page.
        EXPECT_TRUE(spinUntil([&] { return !loaded.isEmpty(); }, 20000));
        return page;
    }

    // `count` chunks "ledger0" … with a vector each, in one document of the project.
    void embeddedChunks(const QString& projectID, int first, int count)
    {
        // The path takes its number from `first`, so calls with different starts make documents
        // with different paths: "/tmp/ledger0" and "/tmp/ledger1000".
        const QString document = SampleRows::document(*db, projectID, QStringLiteral("/tmp/ledger%1").arg(first));
        const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
        // Four floats, 16 bytes. Their number has to match the 4 written as dimensions in the
        // INSERT below.
        const float vector[] = {1, 2, 3, 4};
        const QByteArray bytes(reinterpret_cast<const char*>(vector), sizeof vector);
        std::vector<SQLStatement> rows;
        for (int i = first; i < first + count; ++i) {
            // One id for both rows: it is the chunk's key and the embedding's chunk_id. The chunk
            // is queued first, so the row referred to exists when the embedding arrives.
            const QString id = makeIdentifier();
            rows.push_back({QStringLiteral("INSERT INTO document_chunks (id, document_id, project_id, content, "
                                           "chunk_index, token_count, content_hash, created_at) "
                                           "VALUES (?, ?, ?, ?, ?, 1, 'hash', ?)"),
                            {id, document, projectID, QStringLiteral("ledger%1").arg(i), i, now}});
            rows.push_back({QStringLiteral("INSERT INTO embeddings (chunk_id, model_name, dimensions, vector, "
                                           "created_at) VALUES (?, 'model', 4, ?, ?)"),
                            {id, bytes, now}});
        }
        // Two statements a chunk, so 1000 chunks make 2000 statements, sent as one batch instead
        // of being awaited one by one.
        await(db->executeBatch(std::move(rows)));
    }

    // Clicks the first button with the role, so the tests do not depend on the order of the
    // buttons. A box without such a button fails the test instead of leaving the question open
    // unnoticed.
    void answer(QMessageBox& box, QMessageBox::ButtonRole role)
    {
        for (QAbstractButton* button : box.buttons()) {
            if (box.buttonRole(button) == role) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button of role " << role;
    }

    std::shared_ptr<Database> db;
    std::unique_ptr<KnowledgeStore> store;
};

// Each row pairs a spin box's object name with the getter its value must reach, so one loop checks
// the limits, the text, the preference and the saved file.
TEST_F(KnowledgeSettingsTest, TokenAndCountSteppersKeepToTheirRangesAndSteps)
{
    auto page = open();
    const struct {
        const char* name;
        int minimum, maximum, step, initial;
        QString initialText, minimumText, maximumText;
        int (P::*stored)() const;
    } cases[] = {
        {"chunkTargetTokens", 200, 1500, 50, 600, "~600 tokens", "~200 tokens", "~1500 tokens", &P::chunkTargetTokens},
        {"chunkOverlapTokens", 0, 300, 10, 80, "~80 tokens", "~0 tokens", "~300 tokens", &P::chunkOverlapTokens},
        {"keywordResultLimit", 0, 50, 1, 15, "15", "0", "50", &P::keywordResultLimit},
        {"semanticResultLimit", 0, 50, 1, 15, "15", "0", "50", &P::semanticResultLimit},
        {"finalResultLimit", 1, 20, 1, 8, "8", "1", "20", &P::finalResultLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = child<QSpinBox>(*page, QString::fromLatin1(c.name));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->minimum(), c.minimum);
        EXPECT_EQ(box->maximum(), c.maximum);
        EXPECT_EQ(box->value(), c.initial);
        EXPECT_EQ(box->text(), c.initialText);
        box->stepBy(1);
        // Calls the getter through its member pointer. For chunkTargetTokens that is 600 + 50 =
        // 650.
        EXPECT_EQ(((*preferences).*c.stored)(), c.initial + c.step);
        // The saved key is derived from the widget's name: "keywordResultLimit" becomes
        // "knowledge.keywordLimit", while "chunkTargetTokens" has nothing to replace and becomes
        // "knowledge.chunkTargetTokens".
        const QString key = QStringLiteral("knowledge.")
            + QString::fromLatin1(c.name).replace(QStringLiteral("ResultLimit"), QStringLiteral("Limit"));
        EXPECT_EQ(stored(key).toInt(), c.initial + c.step) << key.toStdString();
        // A thousand steps overshoot even the ranges with a step of 1, so the box has to stop at
        // its limit: 650 - 1000 × 50 ends at 200.
        box->stepBy(-1000);
        EXPECT_EQ(box->text(), c.minimumText);
        EXPECT_EQ(((*preferences).*c.stored)(), c.minimum);
        box->stepBy(1000);
        EXPECT_EQ(box->text(), c.maximumText);
        EXPECT_EQ(((*preferences).*c.stored)(), c.maximum);
    }
}

TEST_F(KnowledgeSettingsTest, SimilarityStepsByFiveHundredthsWithAPointInAnyLocale)
{
    // Set before the page is built, because a widget takes its locale from the default when it is
    // created. German would write 0,30.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); // a comma locale
    auto page = open();
    auto* box = child<QDoubleSpinBox>(*page, QStringLiteral("minSimilarity"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("0.30"));
    box->stepBy(1);
    EXPECT_EQ(box->text(), QStringLiteral("0.35"));
    // EXPECT_EQ compares doubles exactly, so the preference must hold the same double as the
    // literal; a sum off in its last bit would fail.
    EXPECT_EQ(preferences->minSimilarity(), 0.35);
    // Ten steps up stop at the top with no drift on the way.
    for (int i = 0; i < 10; ++i)
        box->stepBy(1);
    // From 0.35 ten steps would give 0.85. The ninth reaches 0.80, the upper limit, and the tenth
    // changes nothing.
    EXPECT_EQ(box->text(), QStringLiteral("0.80"));
    EXPECT_EQ(preferences->minSimilarity(), 0.8);
    EXPECT_EQ(stored(QStringLiteral("knowledge.minSimilarity")).toDouble(), 0.8);
    // Back down from 0.80 by 11 × 0.05 is 0.25, again compared exactly.
    for (int i = 0; i < 11; ++i)
        box->stepBy(-1);
    EXPECT_EQ(box->text(), QStringLiteral("0.25"));
    EXPECT_EQ(preferences->minSimilarity(), 0.25);
    box->stepBy(-100);
    EXPECT_EQ(box->text(), QStringLiteral("0.00"));
    EXPECT_EQ(preferences->minSimilarity(), 0.0);
    // A value set elsewhere shows at once.
    preferences->setMinSimilarity(0.45);
    // No event loop runs after the setter, so the box has to follow the preference's change
    // directly.
    EXPECT_EQ(box->text(), QStringLiteral("0.45"));
}

TEST_F(KnowledgeSettingsTest, SwitchesAndFieldsStoreTheirPreferences)
{
    auto page = open();
    const struct {
        const char* name;
        QString text;
        bool initial;
        bool (P::*stored)() const;
    } toggles[] = {
        {"useProjectKnowledgeInAI", "Use project knowledge in Explain and Reply", true, &P::useProjectKnowledgeInAI},
        {"indexMeetings", "Make finished meetings searchable", true, &P::indexMeetings},
        {"autoSummarizeMeetings", "Summarize meetings automatically when they end", true, &P::autoSummarizeMeetings},
        {"translateBanglaQueries", "Also search in English for Bangla statements", true, &P::translateBanglaQueries},
        {"aiGraphExtraction", "Extract entities and relationships with AI", true, &P::aiGraphExtraction},
        {"aiReranking", "Rerank results with AI (more accurate, ~1 s slower)", false, &P::aiReranking},
    };
    for (const auto& t : toggles) {
        SCOPED_TRACE(t.name);
        auto* box = child<QCheckBox>(*page, QString::fromLatin1(t.name));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), t.text);
        EXPECT_EQ(box->isChecked(), t.initial);
        // The expected value is the opposite of the initial one: aiReranking goes on, the other
        // five go off.
        box->click();
        EXPECT_EQ(((*preferences).*t.stored)(), !t.initial);
    }

    const struct {
        const char* name;
        QString initial;
        QString (P::*stored)() const;
    } fields[] = {
        {"embeddingModel", "text-embedding-3-small", &P::embeddingModel},
        {"utilityModel", "gpt-5.4-nano", &P::utilityModel},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        auto* field = child<QLineEdit>(*page, QString::fromLatin1(f.name));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), f.initial);
        // Selecting the text first lets a single Backspace empty the field.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        // An emptied field is stored as empty and does not fall back to the default model.
        // QString() equals any empty string, so null or empty both pass.
        EXPECT_EQ(((*preferences).*f.stored)(), QString());
        // No Return is sent and the focus does not move, so the preference has to follow the
        // typing itself.
        QTest::keyClicks(field, QStringLiteral("model-2"));
        EXPECT_EQ(((*preferences).*f.stored)(), QStringLiteral("model-2"));
    }
}

TEST_F(KnowledgeSettingsTest, NoStoredVectorsDisableClearing)
{
    // Set before open(), which also proves that the page announces a count when there is no store;
    // otherwise its wait would fail.
    environment->knowledgeStore = nullptr; // also without a store
    auto page = open();
    EXPECT_EQ(child<QLabel>(*page, QStringLiteral("storedEmbeddings"))->text(), QStringLiteral("0"));
    EXPECT_FALSE(child<QPushButton>(*page, QStringLiteral("clearEmbeddings"))->isEnabled());

    environment->knowledgeStore = store.get();
    // The new page is built before the assignment destroys the old one, so both exist for a
    // moment.
    page = open();
    EXPECT_EQ(page->embeddingCount(), 0);
    EXPECT_FALSE(child<QPushButton>(*page, QStringLiteral("clearEmbeddings"))->isEnabled());
}

TEST_F(KnowledgeSettingsTest, CountsEveryProjectsVectorsWithoutHoldingTheWindowAndClearsOnlyWhenConfirmed)
{
    // The count is shown with the locale's thousands separator, so "1,001" below needs a fixed
    // locale, set before the page is built.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString atlas = SampleRows::project(*db, QStringLiteral("Atlas"));
    const QString borealis = SampleRows::project(*db, QStringLiteral("Borealis"));
    embeddedChunks(atlas, 0, 1000);
    // Starting at 1000 carries the numbering on: the second project's one chunk is "ledger1000",
    // and the total is 1001.
    embeddedChunks(borealis, 1000, 1);
    await(store->load(atlas)); // the count is not the shown project's alone

    // While the database is busy the page is up at once, showing 0.
    Gate busy;
    // Occupies the database until the gate opens. The lambda holds a copy of the gate, and open()
    // on the original below releases it.
    auto holding = db->transaction([busy](Database::Transaction&) { busy.waitOpen(); });
    // Built by hand, as open() would wait for a count that cannot arrive while the gate is shut. A
    // page that counted on this thread would hang here, because the gate is opened further down.
    auto page = std::make_unique<KnowledgeSettings>(*preferences, *environment);
    QSignalSpy loaded(page.get(), &KnowledgeSettings::countLoaded);
    page->show();
    // Runs the event loop for a while, so that a count announced too early would reach the spy.
    QTest::qWait(50);
    EXPECT_TRUE(loaded.isEmpty());
    EXPECT_EQ(child<QLabel>(*page, QStringLiteral("storedEmbeddings"))->text(), QStringLiteral("0"));
    EXPECT_FALSE(child<QPushButton>(*page, QStringLiteral("clearEmbeddings"))->isEnabled());
    busy.open();
    // Waits for the holding transaction to end before looking for the count queued behind it.
    await(std::move(holding));
    ASSERT_TRUE(spinUntil([&] { return !loaded.isEmpty(); }, 20000));
    EXPECT_EQ(child<QLabel>(*page, QStringLiteral("storedEmbeddings"))->text(), QStringLiteral("1,001"));
    auto* clear = child<QPushButton>(*page, QStringLiteral("clearEmbeddings"));
    ASSERT_TRUE(clear->isEnabled());
    EXPECT_EQ(clear->text(), QStringLiteral("Clear Embeddings…"));

    // Cancelled: nothing goes.
    clear->click();
    // click() has returned with the question still open, which is why the box can be found as a
    // child of the page. A box that blocked in its own loop would stop the test at the click.
    auto* box = page->findChild<QMessageBox*>(QStringLiteral("confirmation"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Clear all stored embeddings?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Keyword search keeps working. Re-index documents to rebuild semantic search "
                                          "(uses the OpenAI API)."));
    // Counted instead of stopping at the first, so that a second destructive button would be
    // noticed; with two buttons in total the other one is the way out.
    int destructive = 0;
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) {
            ++destructive;
            EXPECT_EQ(button->text(), QStringLiteral("Clear Embeddings"));
        }
    }
    EXPECT_EQ(destructive, 1);
    EXPECT_EQ(box->buttons().size(), 2);
    answer(*box, QMessageBox::RejectRole);
    // Gives a clearing started by mistake time to run before the rows are counted.
    QTest::qWait(50);
    // Asked of the database itself and then of the page, as the page could show an old number.
    EXPECT_EQ(await(KnowledgeRepository{db}.embeddingCount()), 1001);
    EXPECT_EQ(page->embeddingCount(), 1001);

    // Confirmed: every project's vectors go, the chunks and their words stay.
    clear->click();
    // Looked up again, since the box of the first question may be gone by now.
    box = page->findChild<QMessageBox*>(QStringLiteral("confirmation"));
    ASSERT_NE(box, nullptr);
    // The spy still holds the signal of the first count. Without clearing it the wait below would
    // end at once, before the vectors are gone.
    loaded.clear();
    answer(*box, QMessageBox::DestructiveRole);
    ASSERT_TRUE(spinUntil([&] { return !loaded.isEmpty(); }, 20000));
    EXPECT_EQ(page->embeddingCount(), 0);
    EXPECT_EQ(child<QLabel>(*page, QStringLiteral("storedEmbeddings"))->text(), QStringLiteral("0"));
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_EQ(await(KnowledgeRepository{db}.embeddingCount()), 0);
    // The chunks outlive their vectors: 1000 + 1 rows are still there.
    EXPECT_EQ(await(db->query(QStringLiteral("SELECT id FROM document_chunks"))).size(), 1001u);
    // MATCH without a star looks for the whole word, so "ledger7" finds one row and not "ledger70"
    // or "ledger700". It shows that keyword search still works after the clearing.
    EXPECT_EQ(await(db->query(QStringLiteral("SELECT rowid FROM documents_fts WHERE documents_fts MATCH 'ledger7'")))
                  .size(),
              1u);
}

} // namespace
