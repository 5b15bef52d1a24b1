#include "DecisionsFixture.h"

#include "Features/Decisions/MeetingSummaryView.h"
#include "Features/Decisions/ProjectRecordsSection.h"
#include "Features/Decisions/RecordRow.h"
#include "support/QtPrinters.h"
#include "support/ShownText.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace {

class ReviewViewsTest : public DecisionsFixture {
protected:
    template <typename T>
    static T* child(QWidget* in, const QString& name)
    {
        T* hidden = nullptr;
        for (auto* widget : in->findChildren<T*>(name)) {
            if (widget->isVisibleTo(in))
                return widget;
            hidden = hidden ? hidden : widget;
        }
        return hidden;
    }
    // The shown label of that name (replaced ones wait hidden for deletion).
    static QString labelText(QWidget* in, const QString& name)
    {
        for (auto* label : in->findChildren<QLabel*>(name))
            if (label->isVisibleTo(in))
                return label->text();
        return {};
    }
    static bool shown(QWidget* in, const QString& name)
    {
        for (auto* widget : in->findChildren<QWidget*>(name))
            if (widget->isVisibleTo(in))
                return true;
        return false;
    }
    static QStringList menuTexts(RecordRow* row)
    {
        QStringList texts;
        for (QAction* action : row->menu()->actions())
            texts << action->text();
        return texts;
    }
    static QStringList texts(QWidget* in, const QString& name)
    {
        QStringList shown;
        for (auto* label : in->findChildren<QLabel*>(name))
            if (label->isVisibleTo(in))
                shown << label->text();
        return shown;
    }

    Meeting storedMeeting(const QString& id) { return *await(MeetingRepository{db}.find(id)); }
};

// --- Record row

TEST_F(ReviewViewsTest, aRowShowsItsStateTextsAndJumpsToItsSource)
{
    MeetingRecord record = sampleRecord(RecordKind::actionItem, QStringLiteral("Write tests"), RecordApproval::approved);
    record.status = QStringLiteral("done");
    record.description = QStringLiteral("Cover the store.");
    record.quote = QStringLiteral("let's test it");
    record.sourceTimeMs = 3725000;
    std::vector<qint64> jumps;
    RecordRow row(record, false, [&](qint64 ms) { jumps.push_back(ms); }, store.get());

    EXPECT_EQ(child<QLabel>(&row, QStringLiteral("approvalIcon"))->toolTip(), QStringLiteral("Approved: project knowledge"));
    EXPECT_TRUE(child<QLabel>(&row, QStringLiteral("recordTitle"))->font().strikeOut());
    EXPECT_EQ(labelText(&row, QStringLiteral("recordDescription")), QStringLiteral("Cover the store."));
    EXPECT_EQ(labelText(&row, QStringLiteral("recordQuote")), QStringLiteral("“let's test it”"));
    auto* jump = child<QPushButton>(&row, QStringLiteral("sourceTime"));
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->text(), QStringLiteral("1:02:05"));
    EXPECT_EQ(jump->toolTip(), QStringLiteral("Show in transcript"));
    jump->click();
    EXPECT_EQ(jumps, std::vector<qint64>{3725000});
    EXPECT_FALSE(shown(&row, QStringLiteral("approve")));
    EXPECT_EQ(menuTexts(&row), (QStringList{QStringLiteral("Edit…"), QStringLiteral("Reopen"), QStringLiteral("Reject"),
                                            QStringLiteral("Move Back to Review")}));
    EXPECT_EQ(row.graphicsEffect(), nullptr);

    // No jump: without a source time, or without the host's function.
    record.sourceTimeMs.reset();
    RecordRow untimed(record, false, [&](qint64 ms) { jumps.push_back(ms); }, store.get());
    EXPECT_FALSE(shown(&untimed, QStringLiteral("sourceTime")));
    record.sourceTimeMs = 1000;
    RecordRow unhosted(record, true, {}, store.get());
    EXPECT_FALSE(shown(&unhosted, QStringLiteral("sourceTime")));
    record.quote.reset();
    RecordRow unquoted(record, false, [&](qint64 ms) { jumps.push_back(ms); }, store.get());
    EXPECT_FALSE(shown(&unquoted, QStringLiteral("recordQuote")));
    EXPECT_FALSE(shown(&unquoted, QStringLiteral("sourceTime")));
}

TEST_F(ReviewViewsTest, aRejectedRowIsFadedAndOffersOnlyEditAndMoveBack)
{
    const MeetingRecord record = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use MySQL"), RecordApproval::rejected));
    RecordRow row(record, false, {}, store.get());
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(row.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.55);
    EXPECT_EQ(child<QLabel>(&row, QStringLiteral("approvalIcon"))->toolTip(), QStringLiteral("Rejected: never used"));
    EXPECT_EQ(menuTexts(&row), (QStringList{QStringLiteral("Edit…"), QStringLiteral("Move Back to Review")}));

    row.menu()->actions().last()->trigger();
    ASSERT_TRUE(spinUntil([&] { return stored(record.id)->approval == RecordApproval::pending; }));
}

TEST_F(ReviewViewsTest, aPendingRowApprovesAndItsEditFormSavesTrimmedOrNothing)
{
    const MeetingRecord record = insert(sampleRecord(RecordKind::requirement, QStringLiteral("Export"), RecordApproval::pending));
    auto row = std::make_unique<RecordRow>(record, false, RecordRow::ShowSource{}, store.get());
    EXPECT_EQ(child<QLabel>(row.get(), QStringLiteral("approvalIcon"))->toolTip(), QStringLiteral("Waiting for your review"));
    EXPECT_EQ(menuTexts(row.get()), QStringList{QStringLiteral("Edit…")});

    // Saving a blank title closes the form and stores nothing.
    row->menu()->actions().first()->trigger();
    ASSERT_TRUE(row->isEditing());
    EXPECT_EQ(child<QLineEdit>(row.get(), QStringLiteral("editTitle"))->text(), QStringLiteral("Export"));
    child<QLineEdit>(row.get(), QStringLiteral("editTitle"))->setText(QStringLiteral("   "));
    child<QPushButton>(row.get(), QStringLiteral("save"))->click();
    ASSERT_TRUE(spinUntil([&] { return !row->isEditing(); }));
    EXPECT_EQ(stored(record.id)->title, QStringLiteral("Export"));
    EXPECT_EQ(versionRaises, 0);

    // Cancel stores nothing either.
    row->menu()->actions().first()->trigger();
    child<QLineEdit>(row.get(), QStringLiteral("editTitle"))->setText(QStringLiteral("Other"));
    child<QPushButton>(row.get(), QStringLiteral("cancel"))->click();
    EXPECT_FALSE(row->isEditing());

    row->menu()->actions().first()->trigger();
    child<QLineEdit>(row.get(), QStringLiteral("editTitle"))->setText(QStringLiteral("  CSV export "));
    child<QPlainTextEdit>(row.get(), QStringLiteral("editDescription"))->setPlainText(QStringLiteral("All rows"));
    child<QPushButton>(row.get(), QStringLiteral("save"))->click();
    ASSERT_TRUE(spinUntil([&] { return !row->isEditing(); }));
    EXPECT_EQ(stored(record.id)->title, QStringLiteral("CSV export"));
    EXPECT_EQ(stored(record.id)->description, QStringLiteral("All rows"));

    // The row may be gone when its action returns.
    child<QToolButton>(row.get(), QStringLiteral("approve"))->click();
    row.reset();
    ASSERT_TRUE(spinUntil([&] { return stored(record.id)->approval == RecordApproval::approved; }));
    ASSERT_TRUE(spinUntil([&] { return synced.size() == 1; }));
}

// --- Project decisions and tasks

TEST_F(ReviewViewsTest, theSectionGroupsApprovedRecordsAndCountsThePendingOnes)
{
    ProjectRecordsSection empty(projectID, {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return labelText(&empty, QStringLiteral("recordsEmpty")).startsWith(QStringLiteral("Decisions,")); }));
    EXPECT_FALSE(child<QWidget>(&empty, QStringLiteral("reviewBanner"))->isVisibleTo(&empty));

    const QString meetingID = meeting(1);
    insert(sampleRecord(RecordKind::actionItem, QStringLiteral("Call the client"), RecordApproval::approved));
    insert(sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::approved));
    MeetingRecord done = sampleRecord(RecordKind::requirement, QStringLiteral("Export"), RecordApproval::approved);
    done.status = QStringLiteral("done");
    insert(done);
    insert(sampleRecord(RecordKind::decision, QStringLiteral("Never"), RecordApproval::rejected));
    insert(sampleRecord(RecordKind::decision, QStringLiteral("Waiting"), RecordApproval::pending, meetingID));

    QStringList reviewed;
    ProjectRecordsSection section(projectID, [&](const QString& id) { reviewed << id; }, store.get());
    int loads = 0;
    QObject::connect(&section, &ProjectRecordsSection::reloaded, [&] { ++loads; });
    ASSERT_TRUE(spinUntil([&] { return section.records().size() == 5; }));
    EXPECT_EQ(labelText(&section, QStringLiteral("bannerText")), QStringLiteral("◌ 1 item from meetings waiting for review"));
    EXPECT_EQ(texts(&section, QStringLiteral("groupHeading")), (QStringList{QStringLiteral("Decisions"), QStringLiteral("Action items")}));
    EXPECT_EQ(texts(&section, QStringLiteral("recordTitle")), (QStringList{QStringLiteral("Use SQLite"), QStringLiteral("Call the client")}));
    EXPECT_FALSE(child<QLabel>(&section, QStringLiteral("recordsEmpty"))->isVisibleTo(&section));

    // The box is a filter only: no reload.
    const int before = loads;
    child<QCheckBox>(&section, QStringLiteral("showClosed"))->setChecked(true);
    EXPECT_EQ(texts(&section, QStringLiteral("groupHeading")),
              (QStringList{QStringLiteral("Decisions"), QStringLiteral("Requirements"), QStringLiteral("Action items")}));
    EXPECT_EQ(loads, before);

    child<QPushButton>(&section, QStringLiteral("review"))->click();
    EXPECT_EQ(reviewed, QStringList{meetingID});

    // Approving elsewhere reloads the list through the store's version.
    const MeetingRecord waiting = section.records().front().title == QStringLiteral("Waiting")
                                      ? section.records().front()
                                      : *std::find_if(section.records().begin(), section.records().end(),
                                                      [](const MeetingRecord& r) { return r.title == QStringLiteral("Waiting"); });
    await(store->approve(waiting));
    ASSERT_TRUE(spinUntil([&] { return texts(&section, QStringLiteral("recordTitle")).contains(QStringLiteral("Waiting")); }));
    EXPECT_FALSE(child<QWidget>(&section, QStringLiteral("reviewBanner"))->isVisibleTo(&section));
}

TEST_F(ReviewViewsTest, theBannerCountsInThePluralAndReviewsOnlyRecordsOfAMeeting)
{
    for (int i = 0; i < 3; ++i)
        insert(sampleRecord(RecordKind::decision, QStringLiteral("Pending %1").arg(i), RecordApproval::pending));
    MeetingRecord onlyDone = sampleRecord(RecordKind::requirement, QStringLiteral("Shipped"), RecordApproval::approved);
    onlyDone.status = QStringLiteral("done");
    ProjectRecordsSection section(projectID, [](const QString&) {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return section.records().size() == 3; }));
    EXPECT_EQ(labelText(&section, QStringLiteral("bannerText")), QStringLiteral("◌ 3 items from meetings waiting for review"));
    EXPECT_FALSE(child<QPushButton>(&section, QStringLiteral("review"))->isVisibleTo(&section));
    EXPECT_EQ(labelText(&section, QStringLiteral("recordsEmpty")), QStringLiteral("Nothing approved yet."));
}

// --- Meeting summary view

TEST_F(ReviewViewsTest, withoutSegmentsOrSummaryTheViewOffersAGenerateButtonThatIsDisabled)
{
    const QString id = meeting(0);
    MeetingSummaryView view(storedMeeting(id), {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return view.isLoaded(); }));
    EXPECT_EQ(labelText(&view, QStringLiteral("noSummary")), QStringLiteral("No summary yet"));
    auto* generate = child<QPushButton>(&view, QStringLiteral("generateSummary"));
    ASSERT_NE(generate, nullptr);
    EXPECT_FALSE(generate->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&view, QStringLiteral("copySummary"))->isVisibleTo(&view));
}

TEST_F(ReviewViewsTest, whileARunGoesOnlyItsProgressShowsAndAFailureBringsBackTheEmptyState)
{
    const QString id = meeting(4);
    MeetingSummaryView view(storedMeeting(id), {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return view.isLoaded(); }));
    server.enqueue(Route::chatCompletions, Answer::json(500, FakeOpenAIServer::error(QStringLiteral("down")), 150ms));
    server.enqueue(Route::chatCompletions, Answer::json(500, FakeOpenAIServer::error(QStringLiteral("down"))));
    child<QPushButton>(&view, QStringLiteral("generateSummary"))->click();

    EXPECT_TRUE(child<QProgressBar>(&view, QStringLiteral("progress"))->isVisibleTo(&view));
    EXPECT_EQ(labelText(&view, QStringLiteral("status")), QStringLiteral("Summarizing the meeting…"));
    EXPECT_TRUE(texts(&view, QStringLiteral("noSummary")).isEmpty());

    ASSERT_TRUE(spinUntil([&] { return store->run(id) && !store->isRunning(id); }));
    ASSERT_TRUE(spinUntil([&] { return !texts(&view, QStringLiteral("noSummary")).isEmpty(); }));
    EXPECT_EQ(labelText(&view, QStringLiteral("status")), store->run(id)->message);
    EXPECT_FALSE(child<QProgressBar>(&view, QStringLiteral("progress"))->isVisibleTo(&view));
}

TEST_F(ReviewViewsTest, aSummaryShowsItsBlocksAndItsRecordsForReview)
{
    const QString id = meeting(4);
    MeetingSummary summary;
    summary.overview = QStringLiteral("Plan agreed.");
    summary.topics = {QStringLiteral("Storage"), QStringLiteral("Tests")};
    summary.importantStatements = {{QStringLiteral("L2"), QStringLiteral("SQLite is enough.")}};
    summary.nextSteps = {QStringLiteral("Write tests")};
    await(store->repository().saveSummary(id, summary, QStringLiteral("model")));
    MeetingRecord timed = sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::pending, id);
    timed.sourceTimeMs = 12000;
    timed.quote = QStringLiteral("we agree");
    insert(timed);

    std::vector<qint64> jumps;
    MeetingSummaryView view(storedMeeting(id), [&](qint64 ms) { jumps.push_back(ms); }, store.get());
    ASSERT_TRUE(spinUntil([&] { return view.isLoaded(); }));
    EXPECT_TRUE(labelText(&view, QStringLiteral("status")).startsWith(QStringLiteral("AI draft · ")));
    EXPECT_TRUE(labelText(&view, QStringLiteral("status")).endsWith(QStringLiteral(" · review before relying on it")));
    EXPECT_EQ(labelText(&view, QStringLiteral("topics")), QStringLiteral("Storage · Tests"));
    EXPECT_EQ(texts(&view, QStringLiteral("bullet")), (QStringList{QStringLiteral("SQLite is enough."), QStringLiteral("Write tests")}));
    QStringList blocks;
    for (auto* block : view.findChildren<QWidget*>(QStringLiteral("summaryBlock")))
        blocks << block->property("title").toString();
    EXPECT_EQ(blocks, (QStringList{QStringLiteral("Overview"), QStringLiteral("Topics"), QStringLiteral("Important statements"),
                                   QStringLiteral("Next steps")}));
    EXPECT_EQ(labelText(&view, QStringLiteral("waiting")), QStringLiteral("1 waiting"));
    EXPECT_FALSE(shown(&view, QStringLiteral("approveAll")));

    ASSERT_EQ(view.rows().size(), 1);
    child<QPushButton>(view.rows().front(), QStringLiteral("sourceTime"))->click();
    EXPECT_EQ(jumps, std::vector<qint64>{12000});

    // A second pending record brings "Approve All"; it approves both, one version each.
    insert(sampleRecord(RecordKind::actionItem, QStringLiteral("Call"), RecordApproval::pending, id));
    store->refresh();
    ASSERT_TRUE(spinUntil([&] { return view.rows().size() == 2; }));
    EXPECT_EQ(labelText(&view, QStringLiteral("waiting")), QStringLiteral("2 waiting"));
    versionRaises = 0;
    child<QPushButton>(&view, QStringLiteral("approveAll"))->click();
    ASSERT_TRUE(spinUntil([&] { return labelText(&view, QStringLiteral("waiting")) == QStringLiteral("All reviewed"); }));
    EXPECT_EQ(versionRaises, 2);
    EXPECT_FALSE(shown(&view, QStringLiteral("approveAll")));

    view.copySummary();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(QStringLiteral("\nDecisions:\n- Use SQLite (Agreed)\n"))) << copied.toStdString();
    EXPECT_FALSE(copied.contains(QStringLiteral("Storage")));
}

TEST_F(ReviewViewsTest, aMeetingWithoutRecordsSaysSo)
{
    const QString id = meeting(4);
    await(store->repository().saveSummary(id, MeetingSummary{QStringLiteral("Short."), {}, {}, {}, {}, {}},
                                          QStringLiteral("model")));
    MeetingSummaryView view(storedMeeting(id), {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return view.isLoaded(); }));
    EXPECT_EQ(labelText(&view, QStringLiteral("waiting")), QStringLiteral("All reviewed"));
    EXPECT_EQ(labelText(&view, QStringLiteral("noRecords")), QStringLiteral("No decisions, requirements or action items were found."));
}

// --- Rows kept by record id

// A newer decision replaces an approved one: once the approval is through, the
// older decision no longer shows as agreed.
TEST_F(ReviewViewsTest, approvingASupersedingDecisionTakesTheOlderOneOutOfTheCurrentList)
{
    const MeetingRecord older = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use MySQL"), RecordApproval::approved));
    MeetingRecord newer = sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::pending);
    newer.supersedesID = older.id;
    newer = insert(newer);
    ProjectRecordsSection section(projectID, {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return texts(&section, QStringLiteral("recordTitle")) == QStringList{QStringLiteral("Use MySQL")}; }));

    await(store->approve(newer));
    ASSERT_TRUE(spinUntil([&] { return texts(&section, QStringLiteral("recordTitle")).contains(QStringLiteral("Use SQLite")); }));
    spinFor(100ms); // no later reload puts it back
    EXPECT_EQ(texts(&section, QStringLiteral("recordTitle")), QStringList{QStringLiteral("Use SQLite")});
    section.setShowClosed(true);
    ASSERT_EQ(section.rows().size(), 2);
    RecordRow* shownOlder = section.rows().back();
    EXPECT_EQ(shownOlder->record().id, older.id);
    EXPECT_TRUE(labelText(shownOlder, QStringLiteral("recordMeta")).startsWith(QStringLiteral("Superseded")))
        << labelText(shownOlder, QStringLiteral("recordMeta")).toStdString();
}

// Text typed into a row's edit form is the user's until "Save" or "Cancel":
// approving another record, or a summary starting elsewhere, reloads the lists
// but keeps the form, its text and its cursor.
TEST_F(ReviewViewsTest, anOpenEditFormKeepsItsTextAndCursorThroughReloads)
{
    const QString meetingID = meeting(4);
    const QString otherMeeting = meeting(4, QStringLiteral("Other"));
    await(store->repository().saveSummary(meetingID, MeetingSummary{QStringLiteral("Plan."), {}, {}, {}, {}, {}},
                                          QStringLiteral("model")));
    const MeetingRecord edited = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::approved, meetingID));
    const MeetingRecord other = insert(sampleRecord(RecordKind::actionItem, QStringLiteral("Call"), RecordApproval::pending, meetingID));

    ProjectRecordsSection section(projectID, {}, store.get());
    MeetingSummaryView view(storedMeeting(meetingID), {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return section.rows().size() == 1 && view.rows().size() == 2; }));
    auto editIn = [&](RecordRow* row) {
        row->runMenuAction(RecordReviewText::MenuAction::edit);
        auto* title = child<QLineEdit>(row, QStringLiteral("editTitle"));
        title->setText(QStringLiteral("Use SQLite everywhere"));
        title->setCursorPosition(4);
        child<QPlainTextEdit>(row, QStringLiteral("editDescription"))->setPlainText(QStringLiteral("Half typed"));
    };
    QPointer<RecordRow> inSection = section.rows().front();
    QPointer<RecordRow> inView = view.rows().front()->record().id == edited.id ? view.rows().front() : view.rows().back();
    editIn(inSection);
    editIn(inView);

    // Approving the other record reloads both lists.
    int sectionLoads = 0;
    int viewLoads = 0;
    QObject::connect(&section, &ProjectRecordsSection::reloaded, [&] { ++sectionLoads; });
    QObject::connect(&view, &MeetingSummaryView::loaded, [&] { ++viewLoads; });
    await(store->approve(other));
    ASSERT_TRUE(spinUntil([&] { return sectionLoads >= 1 && viewLoads >= 1 && section.rows().size() == 2; }));
    // A summary run starting for another meeting changes the runs.
    server.enqueue(Route::chatCompletions, Answer::json(200, SummaryAnswer{}.body(), 300ms));
    auto running = store->generate(otherMeeting);
    ASSERT_TRUE(spinUntil([&] { return store->isRunning(otherMeeting); }));
    spinFor(50ms);

    for (RecordRow* row : {inSection.data(), inView.data()}) {
        ASSERT_NE(row, nullptr) << "the row was made again";
        EXPECT_TRUE(row->isEditing());
        auto* title = child<QLineEdit>(row, QStringLiteral("editTitle"));
        EXPECT_EQ(title->text(), QStringLiteral("Use SQLite everywhere"));
        EXPECT_EQ(title->cursorPosition(), 4);
        EXPECT_EQ(child<QPlainTextEdit>(row, QStringLiteral("editDescription"))->toPlainText(), QStringLiteral("Half typed"));
    }
    EXPECT_TRUE(section.rows().contains(inSection.data()));
    EXPECT_TRUE(view.rows().contains(inView.data()));
    await(std::move(running));
    ASSERT_FALSE(store->run(otherMeeting).has_value());
    ASSERT_TRUE(inSection && inView);
    EXPECT_EQ(child<QLineEdit>(inSection, QStringLiteral("editTitle"))->text(), QStringLiteral("Use SQLite everywhere"));
    EXPECT_EQ(child<QLineEdit>(inView, QStringLiteral("editTitle"))->text(), QStringLiteral("Use SQLite everywhere"));
}

// Model answers and service messages are shown as the text they are.
TEST_F(ReviewViewsTest, markupInAnswersAndMessagesIsShownAsText)
{
    const QString id = meeting(4);
    const QString markup = QStringLiteral("<b>Plan</b> <img src=\"/tmp/x.png\">");
    await(store->repository().saveSummary(id, MeetingSummary{markup, {}, {}, {}, {}, {markup}}, QStringLiteral("model")));
    MeetingRecord record = sampleRecord(RecordKind::decision, markup, RecordApproval::pending, id);
    record.description = QStringLiteral("<i>why</i>");
    insert(record);
    MeetingSummaryView view(storedMeeting(id), {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return view.rows().size() == 1; }));
    EXPECT_EQ(ShownText::of(child<QLabel>(&view, QStringLiteral("overview"))), markup);
    EXPECT_EQ(ShownText::of(child<QLabel>(&view, QStringLiteral("bullet"))), markup);
    EXPECT_EQ(ShownText::of(child<QLabel>(view.rows().front(), QStringLiteral("recordTitle"))), markup);
    EXPECT_EQ(ShownText::of(child<QLabel>(view.rows().front(), QStringLiteral("recordDescription"))), QStringLiteral("<i>why</i>"));

    // A failed run's message, say an error body with a link.
    const QString failing = meeting(4);
    MeetingSummaryView failed(storedMeeting(failing), {}, store.get());
    server.enqueue(Route::chatCompletions,
                   Answer::json(400, FakeOpenAIServer::error(QStringLiteral("See <a href=\"https://x\">here</a>"))));
    await(store->generate(failing));
    ASSERT_TRUE(spinUntil([&] { return labelText(&failed, QStringLiteral("status")).contains(QStringLiteral("<a href")); }));
    EXPECT_EQ(ShownText::of(child<QLabel>(&failed, QStringLiteral("status"))), store->run(failing)->message);

    ProjectRecordsSection section(projectID, {}, store.get());
    EXPECT_EQ(ShownText::of(child<QCheckBox>(&section, QStringLiteral("showClosed"))), QStringLiteral("Show done & superseded"));
    EXPECT_FALSE(ShownText::hasMnemonic(child<QCheckBox>(&section, QStringLiteral("showClosed"))->text()));
}

// "No summary yet": its whole explanation is readable, and a failed run shows
// its warning symbol.
TEST_F(ReviewViewsTest, theEmptyStateShowsItsWholeExplanationAndAFailureItsSymbol)
{
    const QString id = meeting(4);
    MeetingSummaryView view(storedMeeting(id), {}, store.get());
    view.resize(520, 600);
    view.show();
    ASSERT_TRUE(spinUntil([&] { return view.isLoaded(); }));
    auto* explanation = child<QLabel>(&view, QStringLiteral("emptyExplanation"));
    ASSERT_TRUE(spinUntil([&] { return explanation->isVisible() && explanation->width() > 0; }));
    spinFor(50ms);
    EXPECT_GE(explanation->height(), explanation->heightForWidth(explanation->width()))
        << "the explanation is cut off at " << explanation->width() << " wide";
    EXPECT_LE(explanation->width(), 380);
    auto* symbol = child<QLabel>(&view, QStringLiteral("emptySymbol"));
    ASSERT_NE(symbol->pixmap().isNull(), true);

    server.enqueue(Route::chatCompletions, Answer::json(500, FakeOpenAIServer::error(QStringLiteral("down"))));
    server.enqueue(Route::chatCompletions, Answer::json(500, FakeOpenAIServer::error(QStringLiteral("down"))));
    await(store->generate(id));
    ASSERT_TRUE(store->run(id).has_value());
    auto* warning = child<QLabel>(&view, QStringLiteral("statusIcon"));
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->property("symbol").toString(), QStringLiteral("exclamationmark.triangle"));
    EXPECT_FALSE(warning->pixmap().isNull());
}

} // namespace
