// The graph review sheet over a real knowledge store and database: its texts, the
// rows and buttons per filter, decisions through the painted buttons, closing
// with Return, and a list of 5,000 relationships that keeps its place.
#include "Core/Configuration/AppPreferences.h"
#include "Core/Utilities/NumberText.h"
#include "Features/Knowledge/GraphRelationshipDelegate.h"
#include "Features/Knowledge/GraphRelationshipModel.h"
#include "Features/Knowledge/GraphReviewSheet.h"
#include "Features/Knowledge/GraphReviewText.h"
#include "Features/Knowledge/KnowledgeStore.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/GraphRows.h"
#include "support/QtPrinters.h"
#include "support/SampleRows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Edge = GraphRepository::Edge;
using Button = GraphRelationshipDelegate::Button;

namespace {

// Builds a relationship in memory, with no database behind it. The names stay Checkout and
// PostgreSQL whatever types are passed, so a row made with "Person" as its source type still reads
// "Checkout". Callers vary just the parts that the detail line is made from.
Edge edge(const QString& sourceType, const QString& targetType, const QString& method, double confidence,
          std::optional<QString> document, const QString& approval = u"proposed"_s)
{
    Edge made;
    made.id = u"R"_s;
    made.source = {u"S"_s, sourceType, u"Checkout"_s, u"checkout"_s, u"proposed"_s};
    made.target = {u"T"_s, targetType, u"PostgreSQL"_s, u"postgresql"_s, u"proposed"_s};
    made.type = u"USES_TECHNOLOGY"_s;
    made.confidence = confidence;
    made.method = method;
    made.approval = approval;
    made.documentName = std::move(document);
    return made;
}

TEST(GraphReviewText, RowLines)
{
    EXPECT_EQ(GraphReviewText::relation(edge(u"Module"_s, u"Technology"_s, u"ai"_s, 0.87, u"design.md"_s)),
              u"Checkout → uses technology → PostgreSQL"_s);
    // The relation text comes from the stored type: lower case, with underscores turned into
    // spaces. RESPONSIBLE_FOR_MODULE must read "responsible for module", so a type needs no entry
    // in a table of known phrases to pass here.
    Edge owned = edge(u"Person"_s, u"Module"_s, u"ai"_s, 0.7, {});
    owned.type = u"RESPONSIBLE_FOR_MODULE"_s;
    EXPECT_EQ(GraphReviewText::relation(owned), u"Checkout → responsible for module → PostgreSQL"_s);

    // The method reads as AI for the exact text "ai"; "manual" and even upper-case "AI" both fall
    // to "rule". Without a document name the line ends at the percentage, with no trailing
    // separator.
    const struct {
        Edge shown;
        QString detail;
    } cases[] = {
        {edge(u"Module"_s, u"Technology"_s, u"ai"_s, 0.87, u"design.md"_s), u"Module → Technology · AI · 87% · design.md"_s},
        {edge(u"Module"_s, u"Technology"_s, u"rule"_s, 0.5, {}), u"Module → Technology · rule · 50%"_s},
        {edge(u"Module"_s, u"Technology"_s, u"manual"_s, 1.0, {}), u"Module → Technology · rule · 100%"_s},
        {edge(u"Module"_s, u"Technology"_s, u"AI"_s, 0.0, {}), u"Module → Technology · rule · 0%"_s},
        // Cut off, never rounded up; a stored 0.29 or 0.58 still reads as stored.
        {edge(u"Person"_s, u"Module"_s, u"ai"_s, 0.999, {}), u"Person → Module · AI · 99%"_s},
        {edge(u"Person"_s, u"Module"_s, u"ai"_s, 0.29, {}), u"Person → Module · AI · 29%"_s},
        {edge(u"Person"_s, u"Module"_s, u"ai"_s, 0.58, u"নোট.md"_s), u"Person → Module · AI · 58% · নোট.md"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GraphReviewText::detail(c.shown), c.detail);
}

TEST(GraphReviewText, FiltersAndExplanations)
{
    // Both lists are compared whole, so the order of the filters is fixed as well as their words.
    // The sheet test further down relies on that order when it takes explanations by index from
    // filters()[0] to filters()[3].
    QStringList labels, statuses;
    for (const auto& filter : GraphReviewText::filters()) {
        labels << filter.label;
        statuses << filter.status;
    }
    EXPECT_EQ(labels, (QStringList{u"To review"_s, u"Approved"_s, u"Automatic"_s, u"Rejected"_s}));
    EXPECT_EQ(statuses, (QStringList{u"proposed"_s, u"approved"_s, u"auto"_s, u"rejected"_s}));
    EXPECT_EQ(GraphReviewText::explanation(u"approved"_s),
              u"Confirmed by you; the assistant may treat these as project facts."_s);
    EXPECT_EQ(GraphReviewText::explanation(u"auto"_s),
              u"Found by simple rules (technologies used by code modules). Used for search, never as facts."_s);
    // The rejected text doubles as the fallback: an unknown status and a null string get the same
    // sentence as "rejected".
    for (const QString& other : {u"rejected"_s, u"something"_s, QString()})
        EXPECT_EQ(GraphReviewText::explanation(other), u"Rejected relationships are never used."_s);
}

// As a double, 0.29 * 100 is 28.999999999999996, and 0.57 and 0.58 land just below their whole
// numbers too, so plain truncation would show 28, 56 and 57. The correction for that must stay
// tiny: 0.9999999 is 99.99999 percent and still has to read 99, not 100.
TEST(WholePercent, CutsOffWithoutLosingAStoredValue)
{
    const struct {
        double fraction;
        qint64 percent;
    } cases[] = {{0.0, 0}, {0.5, 50}, {0.87, 87}, {0.29, 29}, {0.57, 57}, {0.58, 58},
                 {0.999, 99}, {0.9999999, 99}, {1.0, 100}, {0.014, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(NumberText::wholePercent(c.fraction), c.percent) << c.fraction;
}

// Gives each test a real store over the fixture's database and one project named Atlas. The
// project is created but not loaded, and no sheet is open: a test seeds its rows, calls
// store->load() and then openSheet(), in that order, unless it is about what happens without one
// of those steps.
class GraphReviewSheetTest : public DatabaseFixture {
protected:
    void SetUp() override
    {
        // The base class has to run first, because the settings folder and the database used below
        // come from it.
        DatabaseFixture::SetUp();
        // The settings live in an INI file inside the test's own folder, so a run neither reads
        // nor changes the preferences of the person running it.
        preferences = std::make_unique<AppPreferences>(
            std::make_unique<QSettings>(folder.filePath(u"settings.ini"_s), QSettings::IniFormat));
        KnowledgeStore::Services services;
        services.meetings = MeetingRepository{db};
        // The key reader answers with an empty optional, so the store is given no API key in these
        // tests.
        services.readAPIKey = [] { return std::optional<QString>(); };
        store = std::make_unique<KnowledgeStore>(KnowledgeRepository{db}, *preferences, std::move(services));
        projectID = SampleRows::project(*db, u"Atlas"_s);
    }

    // The sheet was built on *store, so it must go before the store does. The database is drained
    // last, when neither object is left to hand it new work.
    void TearDown() override
    {
        sheet.reset();
        store.reset();
        db->drain();
    }

    // One relationship of each approval between the project's entities.
    void seedOneOfEach()
    {
        // The document's name is written explicitly, so the "design.md" expected at the end of the
        // detail line does not depend on how the helper derives a name from a path.
        const QString document = SampleRows::document(*db, projectID, u"/home/user/design.md"_s);
        exec(u"UPDATE documents SET name = 'design.md' WHERE id = ?"_s, {document});
        const QString checkout = GraphRows::entity(*db, projectID, u"Module"_s, u"Checkout"_s);
        const QString postgres = GraphRows::entity(*db, projectID, u"Technology"_s, u"PostgreSQL"_s, u"auto"_s);
        const QString redis = GraphRows::entity(*db, projectID, u"Technology"_s, u"Redis"_s, u"auto"_s);
        const QString rina = GraphRows::entity(*db, projectID, u"Person"_s, u"Rina"_s);
        // The confidences return in the row texts: 0.87 must read 87% and 0.29 must read 29%. The
        // approved row passes neither method nor document, and its detail line is expected to say
        // AI and to end at the percentage.
        proposed = GraphRows::relationship(*db, projectID, checkout, postgres, u"USES_TECHNOLOGY"_s, 0.87,
                                           u"proposed"_s, u"ai"_s, document);
        approved = GraphRows::relationship(*db, projectID, rina, checkout, u"RESPONSIBLE_FOR"_s, 0.29, u"approved"_s);
        automatic = GraphRows::relationship(*db, projectID, checkout, redis, u"USES_TECHNOLOGY"_s, 0.9, u"auto"_s,
                                            u"rule"_s);
        rejected = GraphRows::relationship(*db, projectID, postgres, redis, u"DEPENDS_ON"_s, 0.5, u"rejected"_s);
    }

    // Replaces any sheet from an earlier call with a new one and returns once its first load has
    // finished, so callers can read edges() straight away.
    void openSheet()
    {
        sheet = std::make_unique<GraphReviewSheet>(*store);
        sheet->show();
        ASSERT_TRUE(spinUntil([&] { return !sheet->isLoading(); }));
    }

    // Goes through the segment button, as a user would, and waits for the rows of the new filter.
    // Since it causes a fresh read, a test can also switch away and back to pick up rows written
    // behind the sheet's back.
    void chooseFilter(const QString& status)
    {
        QAbstractButton* segment = sheet->filterButton(status);
        ASSERT_NE(segment, nullptr) << status.toStdString();
        segment->click();
        ASSERT_TRUE(spinUntil([&] { return !sheet->isLoading(); }));
        ASSERT_EQ(sheet->filter(), status);
    }

    // The ids come in the order of edges(), and a position in this list is used as a row number by
    // buttonRect() and click().
    QStringList shownIDs() const
    {
        QStringList ids;
        for (const Edge& shown : sheet->edges())
            ids << shown.id;
        return ids;
    }

    // Asks the delegate's own layout function where the button is, so the tests hold no pixel
    // positions of their own. The rectangle is in viewport coordinates, and it is empty when the
    // row does not offer that action. The row must exist: at() throws for an index past the end.
    QRect buttonRect(int row, Button button) const
    {
        const QRect rect = sheet->list()->visualRect(sheet->list()->model()->index(row, 0));
        const auto placed = GraphRelationshipDelegate::buttons(rect, sheet->edges().at(std::size_t(row)));
        return button == Button::approve ? placed.approve : placed.reject;
    }

    // A click on a row's painted button, as the mouse gives it to the list.
    void click(int row, Button button)
    {
        // An action that the row does not offer has an empty rectangle; the test fails here
        // instead of clicking at a point that means nothing.
        const QRect target = buttonRect(row, button);
        ASSERT_FALSE(target.isEmpty());
        QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {}, target.center());
    }

    // Sends the help event straight to the viewport, which avoids waiting for the hover delay. An
    // empty result means that no tooltip appeared at that point.
    QString tooltipAt(const QPoint& point)
    {
        QToolTip::hideText(); // fades out: wait until the last one is gone
        EXPECT_TRUE(spinUntil([] { return !QToolTip::isVisible(); }));
        QWidget* viewport = sheet->list()->viewport();
        QHelpEvent help(QEvent::ToolTip, point, viewport->mapToGlobal(point));
        QApplication::sendEvent(viewport, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    // Members are destroyed in reverse order, so this order matters: the store is built on the
    // preferences and the sheet on the store, and each must outlive what was built on it.
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<KnowledgeStore> store;
    std::unique_ptr<GraphReviewSheet> sheet;
    QString projectID;
    // Ids of the four seeded relationships, named after the approval each one starts with. They
    // keep these names after a decision, so "proposed" may well be an approved row later in a
    // test. Empty until seedOneOfEach() has run.
    QString proposed, approved, automatic, rejected;
};

TEST_F(GraphReviewSheetTest, EachFilterShowsItsRelationshipsWithTheirButtons)
{
    seedOneOfEach();
    await(store->load(projectID));
    openSheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(680, 520));
    EXPECT_TRUE(sheet->doneButton()->isDefault());

    // The two flags say which buttons a row offers. A row never offers the decision it already
    // carries: approved rows can just be rejected and rejected rows just approved, while proposed
    // and automatic rows offer both.
    const struct {
        QString status;
        QString id;
        bool approve;
        bool reject;
        QString explanation;
    } cases[] = {
        {u"proposed"_s, proposed, true, true, GraphReviewText::filters()[0].explanation},
        {u"approved"_s, approved, false, true, GraphReviewText::filters()[1].explanation},
        {u"auto"_s, automatic, true, true, GraphReviewText::filters()[2].explanation},
        {u"rejected"_s, rejected, true, false, GraphReviewText::filters()[3].explanation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // A new sheet starts on "proposed", so the first pass checks the rows that openSheet()
        // loaded, without any click on a segment.
        if (c.status != sheet->filter())
            chooseFilter(c.status);
        EXPECT_EQ(shownIDs(), QStringList{c.id});
        EXPECT_EQ(sheet->explanationLabel()->text(), c.explanation);
        EXPECT_FALSE(sheet->emptyLabel()->isVisible());
        EXPECT_EQ(!buttonRect(0, Button::approve).isEmpty(), c.approve);
        EXPECT_EQ(!buttonRect(0, Button::reject).isEmpty(), c.reject);
        // The tooltips belong to the drawn buttons, not to the row.
        if (c.approve) {
            EXPECT_EQ(tooltipAt(buttonRect(0, Button::approve).center()), GraphReviewText::approveHelp);
        }
        if (c.reject) {
            EXPECT_EQ(tooltipAt(buttonRect(0, Button::reject).center()), GraphReviewText::rejectHelp);
        }
        const QRect row = sheet->list()->visualRect(sheet->list()->model()->index(0, 0));
        // A point 20 pixels from the left edge, at the height of the buttons, lies on the row but
        // outside both of them, so no tooltip may appear.
        EXPECT_EQ(tooltipAt(QPoint(row.left() + 20, row.center().y())), QString());
    }

    // The first filter's row reads as the store gave it.
    chooseFilter(u"proposed"_s);
    EXPECT_EQ(GraphReviewText::relation(sheet->edges().front()), u"Checkout → uses technology → PostgreSQL"_s);
    EXPECT_EQ(GraphReviewText::detail(sheet->edges().front()), u"Module → Technology · AI · 87% · design.md"_s);
    chooseFilter(u"approved"_s);
    EXPECT_EQ(GraphReviewText::detail(sheet->edges().front()), u"Person → Module · AI · 29%"_s);
}

TEST_F(GraphReviewSheetTest, NothingHereWithoutRelationshipsOrWithoutAProject)
{
    // The rows are in the database before the first sheet opens, so its empty list comes from the
    // store having no project and not from missing data.
    seedOneOfEach();
    openSheet(); // no project shown yet
    EXPECT_TRUE(sheet->edges().empty());
    EXPECT_TRUE(sheet->emptyLabel()->isVisible());
    EXPECT_EQ(sheet->emptyLabel()->text(), u"Nothing here."_s);
    sheet.reset();

    await(store->load(projectID));
    // Just the automatic relationship goes. The sheet therefore opens with a proposed row and a
    // hidden label, and the label has to appear on the change to the emptied filter.
    exec(u"DELETE FROM knowledge_relationships WHERE approval_status = 'auto'"_s);
    openSheet();
    EXPECT_FALSE(sheet->emptyLabel()->isVisible());
    chooseFilter(u"auto"_s);
    EXPECT_TRUE(sheet->edges().empty());
    EXPECT_TRUE(sheet->emptyLabel()->isVisible());
}

TEST_F(GraphReviewSheetTest, DecisionsMoveRelationshipsBetweenFiltersAndUpdateTheCounts)
{
    seedOneOfEach();
    await(store->load(projectID));
    // Held by value, so later decisions do not change it. Approving must leave the relationship
    // total as it was, while rejecting must lower it by one: rejected relationships are not
    // counted.
    const KnowledgeStore::GraphTotals before = store->graphCounts();
    ASSERT_EQ(before.proposed, 1);
    openSheet();

    click(0, Button::approve);
    // Both conditions are needed: right after the click a load may not have started yet, and an
    // empty list during a load says nothing about its outcome.
    ASSERT_TRUE(spinUntil([&] { return sheet->edges().empty() && !sheet->isLoading(); }));
    EXPECT_TRUE(sheet->emptyLabel()->isVisible());
    EXPECT_EQ(store->graphCounts().proposed, 0);
    EXPECT_EQ(store->graphCounts().relationships, before.relationships);

    chooseFilter(u"approved"_s);
    EXPECT_EQ(shownIDs().size(), 2);
    // Two approved rows are listed now, the seeded one and the one just decided. The row is looked
    // up by id, so the test assumes nothing about their order.
    const int decided = int(shownIDs().indexOf(proposed));
    ASSERT_GE(decided, 0);
    EXPECT_TRUE(buttonRect(decided, Button::approve).isEmpty());
    EXPECT_FALSE(buttonRect(decided, Button::reject).isEmpty());

    chooseFilter(u"auto"_s);
    click(0, Button::reject);
    ASSERT_TRUE(spinUntil([&] { return sheet->edges().empty() && !sheet->isLoading(); }));
    EXPECT_EQ(store->graphCounts().relationships, before.relationships - 1);
    chooseFilter(u"rejected"_s);
    EXPECT_TRUE(shownIDs().contains(automatic));
    const int moved = int(shownIDs().indexOf(automatic));
    EXPECT_FALSE(buttonRect(moved, Button::approve).isEmpty());
    EXPECT_TRUE(buttonRect(moved, Button::reject).isEmpty());
}

TEST_F(GraphReviewSheetTest, APressMovedOffTheButtonDecidesNothing)
{
    seedOneOfEach();
    await(store->load(projectID));
    openSheet();
    QWidget* viewport = sheet->list()->viewport();
    // Three gestures that must not decide: a press on approve released on reject, which must
    // trigger neither of the two, and then a full click on the row's left part, away from both
    // buttons.
    QTest::mousePress(viewport, Qt::LeftButton, {}, buttonRect(0, Button::approve).center());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, buttonRect(0, Button::reject).center());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(20, buttonRect(0, Button::approve).center().y()));
    // There is no event to wait for when nothing should happen, so a fixed pause gives a wrongly
    // started decision time to show itself.
    QTest::qWait(100);
    await(db->query(u"SELECT 1"_s)); // anything written has reached the database
    EXPECT_EQ(shownIDs(), QStringList{proposed});
    EXPECT_EQ(rows(u"SELECT approval_status FROM knowledge_relationships WHERE id = ?"_s, {proposed})
                  .front()
                  .text(u"approval_status"_s),
              u"proposed"_s);
}

// From the keyboard: the list's current row takes Space (approve) and Delete
// (reject) for the actions it offers; a screen reader hears which key does what
// to which relationship.
TEST_F(GraphReviewSheetTest, TheCurrentRowIsApprovedOrRejectedFromTheKeyboard)
{
    seedOneOfEach();
    await(store->load(projectID));
    openSheet();
    sheet->activateWindow();
    QListView* list = sheet->list();
    // Reads the status from the database instead of the sheet, so a key press counts only once it
    // has been stored. The id must exist, and its status must not be null, because the value is
    // dereferenced.
    const auto status = [&](const QString& id) {
        return *rows(u"SELECT approval_status FROM knowledge_relationships WHERE id = ?"_s, {id})
                    .front()
                    .text(u"approval_status"_s);
    };
    const auto description = [&] { return list->model()->index(0, 0).data(Qt::AccessibleDescriptionRole).toString(); };
    const QString relation = u"Checkout \u2192 uses technology \u2192 PostgreSQL"_s;
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), relation);
    // The description is the detail line followed by one sentence for each key that the row
    // offers. That is why the approved row below must mention Delete but not Space.
    EXPECT_EQ(description(), u"Module \u2192 Technology \u00B7 AI \u00B7 87% \u00B7 design.md. Space approves \u201C"_s
                                 + relation + u"\u201D as confirmed project knowledge. Delete rejects \u201C"_s + relation
                                 + u"\u201D: it is never used."_s);

    // A key the row does not offer does nothing: an approved row takes no Space.
    chooseFilter(u"approved"_s);
    // The keys act on the current row, so one has to be set first; otherwise the unanswered Space
    // would prove nothing about approved rows.
    list->setCurrentIndex(list->model()->index(0, 0));
    EXPECT_FALSE(description().contains(u"Space"_s));
    EXPECT_TRUE(description().contains(u"Delete rejects"_s));
    QTest::keyClick(list, Qt::Key_Space);
    QTest::qWait(50);
    await(db->query(u"SELECT 1"_s));
    EXPECT_EQ(status(approved), u"approved"_s);

    // The cases share one set of data and build on each other. By the last one the approved filter
    // holds three rows: the seeded one, the proposed one approved in the first case and the
    // rejected one approved in the third. Backspace must work like Delete.
    const struct {
        QString filter;
        QString id;
        Qt::Key key;
        QString after;
    } cases[] = {
        {u"proposed"_s, proposed, Qt::Key_Space, u"approved"_s},
        {u"auto"_s, automatic, Qt::Key_Delete, u"rejected"_s},
        {u"rejected"_s, rejected, Qt::Key_Space, u"approved"_s},
        {u"approved"_s, approved, Qt::Key_Backspace, u"rejected"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        chooseFilter(c.filter);
        // The row is found by id because earlier cases may have added others to the same filter;
        // row 0 need not be the one meant.
        const int row = int(shownIDs().indexOf(c.id));
        ASSERT_GE(row, 0);
        list->setCurrentIndex(list->model()->index(row, 0));
        QTest::keyClick(list, c.key);
        EXPECT_TRUE(spinUntil([&] { return !shownIDs().contains(c.id) && !sheet->isLoading(); }));
        EXPECT_EQ(status(c.id), c.after);
        // The decision keys must leave the sheet open, unlike Return.
        EXPECT_TRUE(sheet->isVisible());
    }
}

TEST_F(GraphReviewSheetTest, ReturnClosesTheSheetWhereverTheFocusIs)
{
    seedOneOfEach();
    await(store->load(projectID));
    // Each pass opens a new sheet, since the previous one was closed by Return. The segment that
    // gets the focus is "auto", not the one already chosen, so a Return that pressed it would show
    // up as a changed filter.
    for (const QString& focus : {u"list"_s, u"segment"_s, u"done"_s}) {
        SCOPED_TRACE(focus.toStdString());
        openSheet();
        sheet->activateWindow();
        // The casts give the three branches one common type; pointers to different widget classes
        // do not combine in a conditional expression by themselves.
        QWidget* target = focus == u"list"_s      ? static_cast<QWidget*>(sheet->list())
                          : focus == u"segment"_s ? static_cast<QWidget*>(sheet->filterButton(u"auto"_s))
                                                  : static_cast<QWidget*>(sheet->doneButton());
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(sheet->result(), QDialog::Accepted);
        EXPECT_EQ(sheet->filter(), u"proposed"_s); // Return chose no segment
    }
}

TEST_F(GraphReviewSheetTest, FiveThousandRelationshipsLoadScrollAndKeepTheirPlaceAfterADecision)
{
    // 100 times 50 gives the 5,000 proposed relationships counted below.
    GraphRows::proposedGrid(*db, projectID, 100, 50);
    await(store->load(projectID));
    ASSERT_EQ(store->graphCounts().proposed, 5000);
    openSheet();
    ASSERT_EQ(sheet->edges().size(), 5000u);

    QListView* list = sheet->list();
    QScrollBar* scroll = list->verticalScrollBar();
    ASSERT_TRUE(spinUntil([&] { return scroll->maximum() > 0; })); // laid out at the next pass
    scroll->setValue(scroll->maximum() / 2);
    QCoreApplication::processEvents();
    const int place = scroll->value();
    // The point just inside the top left corner finds the first visible row. Half way down 5,000
    // rows that is somewhere near 2,500, so the bound of 1,000 merely proves that the list really
    // scrolled.
    const int topRow = list->indexAt(QPoint(5, 1)).row();
    ASSERT_GT(topRow, 1000);
    // The decided row is in the middle of the view, below the top one. Removing it moves no row
    // above it, so both the scroll value and the relationship at the top can be expected to stay
    // exactly the same.
    const int chosen = list->indexAt(QPoint(5, list->viewport()->height() / 2)).row();
    ASSERT_GT(chosen, topRow);
    // The ids are copied now because row numbers stop identifying relationships after the reload:
    // every row below the decided one moves up by one.
    const QString chosenID = sheet->edges().at(std::size_t(chosen)).id;
    const QString topID = sheet->edges().at(std::size_t(topRow)).id;

    int loads = 0;
    // Connected after the first load is over, so the one signal counted is the reload that follows
    // the decision.
    QObject::connect(sheet.get(), &GraphReviewSheet::loaded, [&] { ++loads; });
    click(chosen, Button::approve);
    ASSERT_TRUE(spinUntil([&] { return loads == 1; }));

    EXPECT_EQ(sheet->edges().size(), 4999u);
    EXPECT_FALSE(shownIDs().contains(chosenID));
    EXPECT_EQ(store->graphCounts().proposed, 4999);
    EXPECT_EQ(scroll->value(), place);
    EXPECT_EQ(sheet->edges().at(std::size_t(list->indexAt(QPoint(5, 1)).row())).id, topID);
    // The row now under the pointer is the one that followed the decided one.
    EXPECT_EQ(list->indexAt(QPoint(5, list->viewport()->height() / 2)).row(), chosen);
}

TEST_F(GraphReviewSheetTest, OnceTheListScrollsEveryRowAndItsButtonsStayWithinTheList)
{
    // The sheet opens on one row; the list only needs its scroll bar after a reload.
    seedOneOfEach();
    await(store->load(projectID));
    openSheet();
    ASSERT_EQ(sheet->edges().size(), 1u);
    QListView* list = sheet->list();
    // These 200 rows go straight into the database while the sheet is open. Leaving the filter and
    // coming back makes the sheet read again, and 1 + 200 gives the 201 rows expected.
    GraphRows::proposedGrid(*db, projectID, 20, 10);
    chooseFilter(u"approved"_s);
    chooseFilter(u"proposed"_s);
    ASSERT_EQ(sheet->edges().size(), 201u);
    // The vertical scroll bar takes width from the viewport. The positions are measured after it
    // is visible and pending events have run, so that they belong to the narrower layout.
    ASSERT_TRUE(spinUntil([&] { return list->verticalScrollBar()->isVisible(); }));
    QCoreApplication::processEvents();

    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // A hidden bar alone would not be enough: a maximum of 0 shows that there is nothing to scroll
    // to sideways, so no row is wider than the view.
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    const QRect viewport = list->viewport()->rect();
    for (int row : {0, 1, 2}) {
        SCOPED_TRACE(row);
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        // QRect::right() is the last column inside the rectangle, on both sides of the comparison,
        // so equality means that the row ends exactly at the viewport's edge.
        EXPECT_LE(rect.right(), viewport.right());
        EXPECT_TRUE(viewport.contains(buttonRect(row, Button::reject)));
        EXPECT_TRUE(viewport.contains(buttonRect(row, Button::approve)));
    }
    // The reject button takes a click where it is drawn.
    const QString first = sheet->edges().front().id;
    // The click goes to the button's computed position in the narrowed layout; the row leaves the
    // proposed filter only if painting and hit testing agree there.
    click(0, Button::reject);
    ASSERT_TRUE(spinUntil([&] { return !shownIDs().contains(first); }));
}

TEST_F(GraphReviewSheetTest, ALoadOvertakenByAFilterChangeShowsNothingOfItsOwn)
{
    seedOneOfEach();
    await(store->load(projectID));
    // Built by hand because openSheet() would wait for the first load to finish. No events are
    // processed before the filter changes, so the first answer cannot be delivered in between.
    sheet = std::make_unique<GraphReviewSheet>(*store);
    // The first read ("proposed") is still on its way when the filter changes.
    sheet->setFilter(u"rejected"_s);
    ASSERT_TRUE(spinUntil([&] { return !sheet->isLoading(); }));
    // The sheet may be done with the second read before the first one answers. The pause lets a
    // late answer arrive, which must not replace the rejected row with the proposed one.
    QTest::qWait(50);
    EXPECT_EQ(shownIDs(), QStringList{rejected});
    EXPECT_TRUE(sheet->filterButton(u"rejected"_s)->isChecked());
}

} // namespace
