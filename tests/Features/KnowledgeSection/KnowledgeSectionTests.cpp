// The Knowledge tab over a real knowledge store and database: what it shows for
// the store's state, the document list's rows and height, drops, the context
// menu, the confirmations and the test search.
#include "Features/Knowledge/DocumentDropZone.h"
#include "Features/Knowledge/DocumentListModel.h"
#include "Features/Knowledge/DocumentListView.h"
#include "Features/Knowledge/DocumentRowDelegate.h"
#include "Features/Knowledge/GraphReviewSheet.h"
#include "Features/Knowledge/ImportFileDialog.h"
#include "UI/DesignSystem/ElidedLabel.h"

#include "KnowledgeTabFixture.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

// Runs what is already queued (layout requests, zero-length timers) without
// waiting for any time to pass: a view's look after it is settled does not
// depend on how fast the machine is.
void settleQueuedEvents()
{
    // Handling one event can queue the next, such as a layout request that follows another, so one
    // round is not enough. The fixed number of rounds also keeps events that queue themselves
    // again from holding the test forever.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

using Look = KnowledgeViewText::StatusLook;

// Tests write rows, call showSection() and then act on the tab's own widgets, menus and dialogs.
// Later changes reach the tab in two ways: rows written to the database need reload(), while
// events given to store->handle() take effect by themselves. The helpers here read menus and play
// a drag.
class KnowledgeSectionTests : public KnowledgeTabFixture {
protected:
    // A separator appears as a dash, so comparing the titles also checks where the groups of the
    // menu are divided.
    QStringList menuTitles(QMenu* menu)
    {
        QStringList titles;
        for (QAction* action : menu->actions())
            titles << (action->isSeparator() ? u"—"_s : action->text());
        return titles;
    }

    // Looks by object name rather than shown text, so that a reworded entry fails only the test
    // that compares titles. Gives nullptr if the menu has no such entry.
    QAction* action(QMenu* menu, const QString& name)
    {
        for (QAction* candidate : menu->actions())
            if (candidate->objectName() == name)
                return candidate;
        return nullptr;
    }

    // Drags `data` over `target` and drops it there, as a user would.
    void dragAndDrop(QWidget* target, QMimeData* data, bool checkHover = true)
    {
        const QPoint centre = target->rect().center();
        // The events are sent straight to the widget, with no drag by the window system. They only
        // borrow the data, so the caller has to keep it alive until this returns.
        QDragEnterEvent enter(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        // The highlight must be on between enter and drop, and off again once the drop is handled.
        if (checkHover) {
            EXPECT_TRUE(section->dropTargeted());
        }
        QDropEvent drop(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        EXPECT_FALSE(section->dropTargeted());
    }

    // Reads the store's list at the moment of the call, which makes it fit as a condition for
    // spinUntil() while an import is still running.
    bool hasDocumentNamed(const QString& name)
    {
        for (const KnowledgeDocument& document : store->documents())
            if (document.name == name)
                return true;
        return false;
    }
};

// --- What the tab shows

TEST_F(KnowledgeSectionTests, AProjectWithoutDocumentsShowsOnlyTheDropZone)
{
    showSection();
    EXPECT_TRUE(shown(u"dropZone"_s));
    EXPECT_FALSE(shown(u"documentList"_s));
    EXPECT_FALSE(shown(u"headerCounts"_s));
    EXPECT_FALSE(action(section->moreMenu(), u"reindexAll"_s)->isEnabled());
    // None of the optional blocks may show for an empty project. The name is added to the message,
    // as the loop would not tell which one failed.
    for (const QString& name : {u"pastMeetings"_s, u"records"_s, u"graphLine"_s, u"importMessage"_s, u"paused"_s,
                                u"ingestionProblem"_s, u"searchBlock"_s})
        EXPECT_FALSE(shown(name)) << name.toStdString();
    EXPECT_TRUE(shown(u"footer"_s));
    EXPECT_EQ(text(u"footer"_s), KnowledgeViewText::footer());
    EXPECT_EQ(menuTitles(section->moreMenu()),
              (QStringList{u"Re-index All"_s, u"Review Knowledge Graph…"_s, u"—"_s, u"Delete All Project Knowledge…"_s}));
}

TEST_F(KnowledgeSectionTests, OnlyMeetingsKeepTheDropZoneButCountTheirChunksAndOfferTheSearch)
{
    const QString first = addDocument(u"Weekly 1"_s, DocumentKind::meeting, IndexingStatus::indexed);
    const QString second = addDocument(u"Weekly 2"_s, DocumentKind::meeting, IndexingStatus::pending);
    const QString third = addDocument(u"Weekly 3"_s, DocumentKind::meeting, IndexingStatus::indexing);
    // 30, 20 and 7 chunks make the 57 in the header, while the file count stays 0 because meetings
    // are not counted as files.
    addChunks(first, 30);
    addChunks(second, 20);
    addChunks(third, 7);
    showSection();

    EXPECT_TRUE(shown(u"dropZone"_s));
    EXPECT_FALSE(shown(u"documentList"_s));
    EXPECT_EQ(text(u"headerCounts"_s), u"0 files · 57 chunks"_s);
    EXPECT_TRUE(action(section->moreMenu(), u"reindexAll"_s)->isEnabled());
    EXPECT_TRUE(shown(u"pastMeetings"_s));
    // All three meetings count as searchable, including the two not yet indexed. Pending and
    // indexing together make the "2 indexing".
    EXPECT_EQ(text(u"pastMeetingsText"_s), u"Past meetings: 3 searchable · 2 indexing"_s);
    EXPECT_FALSE(shown(u"records"_s));
    EXPECT_TRUE(shown(u"searchBlock"_s));
    EXPECT_EQ(child<QLineEdit>(u"testSearch"_s)->placeholderText(), u"Test search — e.g. “how are invoice emails sent?”"_s);
    // A screen reader names the field (a placeholder is no name).
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(child<QLineEdit>(u"testSearch"_s));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(QAccessible::Name), u"Test search"_s);

    // Once the other two are indexed, only the count remains.
    exec(u"UPDATE documents SET indexing_status = 'indexed'"_s);
    // Added after the update and already indexed. It has a line of its own and must leave the
    // count of past meetings at 3.
    addDocument(u"Use SQLite"_s, DocumentKind::record, IndexingStatus::indexed);
    reload();
    EXPECT_EQ(text(u"pastMeetingsText"_s), u"Past meetings: 3 searchable"_s);
    EXPECT_TRUE(shown(u"records"_s));
    EXPECT_EQ(text(u"recordsText"_s), u"Approved decisions & tasks: 1 searchable"_s);
}

TEST_F(KnowledgeSectionTests, TheGraphLineNeedsEntitiesAndItsButtonNamesTheProposedRelationships)
{
    addDocument(u"design.md"_s);
    showSection();
    struct Case {
        int entities, relationships, proposed;
        bool line;
        QString text, button;
    };
    // Without entities the line stays hidden even though relationships exist. With none proposed
    // the button only offers a view, and with 4 of 6 proposed it names the 4.
    const Case cases[] = {
        {0, 3, 1, false, {}, {}},
        {5, 3, 0, true, u"Knowledge graph: 5 entities · 3 relationships"_s, u"View…"_s},
        {5, 6, 4, true, u"Knowledge graph: 5 entities · 6 relationships"_s, u"Review 4…"_s},
    };
    for (const Case& c : cases) {
        // Puts the three counts into one number for the failure message: 5, 6 and 4 become 564.
        SCOPED_TRACE(c.entities * 100 + c.relationships * 10 + c.proposed);
        // Each case starts from empty tables. Otherwise the third would add its 6 relationships to
        // the 3 of the second and the line would read 9.
        exec(u"DELETE FROM knowledge_relationships"_s);
        exec(u"DELETE FROM knowledge_entities"_s);
        addGraph(c.entities, c.relationships, c.proposed);
        reload();
        EXPECT_EQ(shown(u"graphLine"_s), c.line);
        if (c.line) {
            EXPECT_EQ(text(u"graphLineText"_s), c.text);
            EXPECT_EQ(child<QPushButton>(u"graphButton"_s)->text(), c.button);
        }
    }
}

TEST_F(KnowledgeSectionTests, ImportMessageAndThePauseShowWhileTheStoreHasThem)
{
    addDocument(u"design.md"_s);
    showSection();
    EXPECT_FALSE(shown(u"paused"_s));
    // The event is given to the store directly, so no meeting has to run. There is no wait either:
    // the line must show by the time handle() returns.
    store->handle(IngestionService::Event::pausedOf(true));
    EXPECT_TRUE(shown(u"paused"_s));
    EXPECT_EQ(text(u"pausedText"_s), u"Indexing paused while the meeting runs."_s);
    store->handle(IngestionService::Event::pausedOf(false));
    EXPECT_FALSE(shown(u"paused"_s));
}

TEST_F(KnowledgeSectionTests, AFullDiskShowsWhyIndexingWaitsUntilARunGetsPastIt)
{
    addDocument(u"design.md"_s);
    showSection();
    EXPECT_FALSE(shown(u"ingestionProblem"_s));
    // The store's reason is set into a longer sentence, so the text of the database error has to
    // appear in it unchanged.
    store->handle(IngestionService::Event::stalledOf(u"SQL error: database or disk is full"_s));
    EXPECT_TRUE(shown(u"ingestionProblem"_s));
    EXPECT_EQ(text(u"ingestionProblemText"_s), u"Indexing is waiting for disk space: SQL error: database or disk is "
                                               u"full. It goes on by itself once space is freed."_s);
    // An empty reason ends the stall. The store must then hold no problem at all rather than an
    // empty one, or the line would have nothing to say.
    store->handle(IngestionService::Event::stalledOf({}));
    EXPECT_FALSE(shown(u"ingestionProblem"_s));
    EXPECT_EQ(store->ingestionProblem(), std::nullopt);
}

TEST_F(KnowledgeSectionTests, TheGraphButtonAndTheMenuOpenOneReviewSheetOfProposedRelationships)
{
    addDocument(u"design.md"_s);
    // Three entities and two relationships, both proposed, so the graph line shows and its button
    // is there to click.
    addGraph(3, 2, 2);
    showSection();
    child<QPushButton>(u"graphButton"_s)->click();
    GraphReviewSheet* sheet = section->graphSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->filter(), u"proposed"_s);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    action(section->moreMenu(), u"reviewGraph"_s)->trigger();
    EXPECT_EQ(section->graphSheet(), sheet); // still the one sheet
    // The pointer alone would not reveal a second sheet opened beside the first, so the window's
    // children are counted as well.
    EXPECT_EQ(section->window()->findChildren<GraphReviewSheet*>().size(), qsizetype(1));
    // Lets the sheet finish loading before Return closes it.
    ASSERT_TRUE(spinUntil([&] { return !sheet->isLoading(); }));
    QTest::keyClick(sheet, Qt::Key_Return);
    // Closing does not have to clear the section's pointer at once, so the test waits for it.
    EXPECT_TRUE(spinUntil([&] { return section->graphSheet() == nullptr; }));
}

// --- The document list

TEST_F(KnowledgeSectionTests, TheListIsAsTallAsSixRowsAndAtMost240FromSeven)
{
    for (int i = 0; i < 6; ++i)
        addDocument(u"file%1.md"_s.arg(i));
    showSection();
    DocumentListView* list = section->documentList();
    ASSERT_TRUE(shown(u"documentList"_s));
    EXPECT_FALSE(shown(u"dropZone"_s));
    EXPECT_EQ(text(u"headerCounts"_s), u"6 files · 0 chunks"_s);
    // The row height follows from the font, so the expected height is worked out from it. The
    // check on it guards the sum below, which a height of zero would make meaningless.
    const int row = DocumentRowDelegate::rowHeight(list->font());
    ASSERT_GT(row, 20);
    // Six rows plus the frame at top and bottom. Anything less would let the list scroll by a few
    // pixels.
    EXPECT_EQ(list->height(), 6 * row + 2 * list->frameWidth());
    // The scroll bar's range is set when the view lays itself out, which may still be queued here.
    settleQueuedEvents();
    EXPECT_EQ(list->verticalScrollBar()->maximum(), 0); // every row in view

    addDocument(u"file6.md"_s);
    reload();
    EXPECT_EQ(list->height(), DocumentListView::maximumHeight);
    EXPECT_TRUE(spinUntil([&] { return list->verticalScrollBar()->maximum() > 0; })) << "the seventh row is scrolled to";
    // By the sum above, one row of 20 with a frame of 1 would be 22 high and is raised to the
    // minimum. 40 rows of 36 would be 1442 and are cut to the maximum.
    EXPECT_EQ(DocumentListView::listHeight(1, 20, 1), DocumentListView::minimumHeight);
    EXPECT_EQ(DocumentListView::listHeight(40, 36, 1), DocumentListView::maximumHeight);
}

TEST_F(KnowledgeSectionTests, ListsOnlyFilesInTheStoresOrder)
{
    // Added in an order other than the expected one and mixed with a meeting and a record. This
    // shows that the list is ordered by the store and that both other kinds are left out of rows
    // and file count.
    addDocument(u"b-notes.txt"_s, DocumentKind::text);
    addDocument(u"Weekly"_s, DocumentKind::meeting);
    addDocument(u"A-plan.md"_s, DocumentKind::markdown);
    addDocument(u"Use SQLite"_s, DocumentKind::record);
    showSection();
    QStringList names;
    for (const KnowledgeDocument& document : section->documentModel()->documents())
        names << document.name;
    EXPECT_EQ(names, (QStringList{u"A-plan.md"_s, u"b-notes.txt"_s}));
    EXPECT_EQ(text(u"headerCounts"_s), u"2 files · 0 chunks"_s);
}

TEST_F(KnowledgeSectionTests, AProgressEventChangesOneRowAndNeverResetsTheList)
{
    for (int i = 0; i < 5; ++i)
        addDocument(u"file%1.md"_s.arg(i), DocumentKind::markdown, IndexingStatus::pending);
    showSection();
    DocumentListModel* model = section->documentModel();
    // A copy, because the row it came from changes during the test.
    const KnowledgeDocument target = model->document(2);
    // The spies are made after showSection(), so filling the list for the first time does not
    // count as a reset.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);

    // The first event also turns the document to "indexing" in the store.
    store->handle(IngestionService::Event::progressOf(target.id, 0.25));
    store->handle(IngestionService::Event::progressOf(target.id, 0.5));
    EXPECT_EQ(resets.count(), 0);
    // At least one change for each of the two events. Without this the loop below would pass on an
    // empty list.
    ASSERT_GE(changes.count(), 2);
    for (const QList<QVariant>& change : changes) {
        // The first two arguments of dataChanged are the top left and bottom right index. Both
        // must be row 2, or neighbouring rows would be redrawn too.
        EXPECT_EQ(change[0].toModelIndex().row(), 2);
        EXPECT_EQ(change[1].toModelIndex().row(), 2);
    }
    EXPECT_EQ(model->document(2).status, IndexingStatus::indexing);
    const Look look = KnowledgeViewText::statusLook(model->document(2), model->progress(2));
    EXPECT_EQ(look.kind, Look::Kind::progressBar);
    // The bar shows the latest fraction, 0.5, and not the 0.25 before it or a sum of the two.
    EXPECT_DOUBLE_EQ(look.fraction, 0.5);
    EXPECT_EQ(KnowledgeViewText::statusLook(model->document(1), model->progress(1)).text, u"Waiting"_s);

    // A reload with the same documents changes only the rows that differ.
    exec(u"UPDATE documents SET indexing_status = 'indexed' WHERE id = ?"_s, {target.id});
    // Drops the changes made by the progress events, so that the loop at the end sees only those
    // of the reload.
    changes.clear();
    // No ingestion runs here, so the test writes the status itself and then reports the end. The
    // store has to read the document again, which takes time and is waited for.
    store->handle(IngestionService::Event::finishedOf(target.id, projectID));
    ASSERT_TRUE(spinUntil([&] { return model->document(2).status == IndexingStatus::indexed; }));
    EXPECT_EQ(resets.count(), 0);
    for (const QList<QVariant>& change : changes)
        EXPECT_EQ(change[0].toModelIndex().row(), 2);
}

// An idle list wakes the program for nothing: its spinner timer runs only while a
// row shows a spinner (indexing with no fraction known yet).
TEST_F(KnowledgeSectionTests, TheSpinnerTimerRunsOnlyWhileARowShowsASpinner)
{
    addDocument(u"done.md"_s);
    const QString waiting = addDocument(u"waiting.md"_s, DocumentKind::markdown, IndexingStatus::pending);
    showSection();
    DocumentListView* list = section->documentList();
    DocumentListModel* model = section->documentModel();
    EXPECT_FALSE(list->isSpinning()) << "nothing is being indexed";

    // A fraction is known: the row shows a bar, which its own events redraw.
    store->handle(IngestionService::Event::progressOf(waiting, 0.5));
    // Rows are looked up by id because the list is in the store's order. "spinning.md", added
    // below, sorts before "waiting.md" and moves it down a row.
    const int row = model->rowOf(waiting);
    ASSERT_EQ(KnowledgeViewText::statusLook(model->document(row), model->progress(row)).kind, Look::Kind::progressBar);
    EXPECT_FALSE(list->isSpinning());

    // A document indexing with no fraction known spins, from a reload too.
    const QString spinning = addDocument(u"spinning.md"_s, DocumentKind::markdown, IndexingStatus::indexing);
    reload();
    ASSERT_EQ(KnowledgeViewText::statusLook(model->document(model->rowOf(spinning)), std::nullopt).kind,
              Look::Kind::spinner);
    // One such row is enough to start the timer, even though the others need none.
    EXPECT_TRUE(list->isSpinning());

    // Once both are indexed the next tick stops the timer.
    exec(u"UPDATE documents SET indexing_status = 'indexed'"_s);
    // The event reports the end of the run for the document that had a fraction, and the reload
    // brings in the new status of both.
    store->handle(IngestionService::Event::finishedOf(waiting, projectID));
    reload();
    EXPECT_TRUE(spinUntil([&] { return !list->isSpinning(); }));
}

TEST_F(KnowledgeSectionTests, RowTooltipsNameTheErrorOrTheSourceAndTheIndexedLabelItsChunks)
{
    const QString indexed = addDocument(u"a-indexed.md"_s);
    // Twelve chunks give the label "12" on the row, and its tooltip spells out what the number
    // means.
    addChunks(indexed, 12);
    addDocument(u"b-failed.pdf"_s, DocumentKind::pdf, IndexingStatus::failed, {}, 10, u"The PDF is locked."_s);
    showSection();
    DocumentListView* list = section->documentList();
    DocumentRowDelegate* delegate = list->rowDelegate();
    DocumentListModel* model = section->documentModel();

    const QRect first = list->visualRect(model->index(0));
    const Look look = KnowledgeViewText::statusLook(model->document(0), std::nullopt);
    EXPECT_EQ(look.text, u"12"_s);
    // The label's place depends on its text and font, so it is asked from the delegate with the
    // same look the row has. The tooltip there differs from the rest of the row.
    const QRect status = DocumentRowDelegate::statusRect(first, look, list->font());
    EXPECT_TRUE(first.contains(status));
    EXPECT_EQ(delegate->tooltipAt(model->index(0), first, status.center(), list->font()), u"Indexed · 12 chunks"_s);
    // A point near the left edge and off the status label, where the tooltip names the source file
    // instead.
    EXPECT_EQ(delegate->tooltipAt(model->index(0), first, first.topLeft() + QPoint(30, 5), list->font()),
              folder.filePath(u"a-indexed.md"_s));
    const QRect second = list->visualRect(model->index(1));
    // On a failed document the error takes the place of the path, here at the middle of the row.
    EXPECT_EQ(delegate->tooltipAt(model->index(1), second, second.center(), list->font()), u"The PDF is locked."_s);
    // The model's own tooltip role gives the same error to callers that have no position within
    // the row.
    EXPECT_EQ(model->data(model->index(1), Qt::ToolTipRole).toString(), u"The PDF is locked."_s);
}

TEST_F(KnowledgeSectionTests, ARowsMenuOffersDetailsReindexShowAndRemove)
{
    addDocument(u"design.md"_s);
    showSection();
    // The caller owns the menu. It is never opened, only read, so nothing blocks the test.
    std::unique_ptr<QMenu> menu(section->contextMenu(section->documentModel()->document(0)));
    EXPECT_EQ(menuTitles(menu.get()),
              (QStringList{u"Details…"_s, u"Re-index"_s, u"Show in File Manager"_s, u"—"_s, u"Remove…"_s}));
}

TEST_F(KnowledgeSectionTests, DoubleClickAndDetailsOpenTheInspectorOfThatDocument)
{
    addDocument(u"a.md"_s);
    addDocument(u"b.md"_s);
    showSection();
    DocumentListView* list = section->documentList();
    const QRect second = list->visualRect(section->documentModel()->index(1));
    // Mouse events go to the viewport, as rows are painted and are no widgets of their own.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_NE(section->inspector(), nullptr);
    EXPECT_EQ(section->inspector()->document().name, u"b.md"_s);
    EXPECT_TRUE(section->inspector()->isVisible());
    section->inspector()->close();
    // The old inspector has to be gone before the single click. If it were still there, the check
    // after that click would fail, which is why the result of this wait is not checked itself.
    spinUntil([&] { return section->inspector() == nullptr; });

    // A single click opens nothing.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(section->inspector(), nullptr);

    std::unique_ptr<QMenu> menu(section->contextMenu(section->documentModel()->document(0)));
    // Takes the first document while the double click took the second, so an inspector that always
    // opened the same row would be noticed.
    action(menu.get(), u"details"_s)->trigger();
    ASSERT_NE(section->inspector(), nullptr);
    EXPECT_EQ(section->inspector()->document().name, u"a.md"_s);
}

TEST_F(KnowledgeSectionTests, RemovalAsksWithTheNameAndCancellingRemovesNothing)
{
    const QString id = addDocument(u"plan.md"_s);
    showSection();
    std::unique_ptr<QMenu> menu(section->contextMenu(section->documentModel()->document(0)));
    action(menu.get(), u"remove"_s)->trigger();
    // The box is open but does not block: trigger() has already returned, and the test reaches the
    // box through the section.
    QMessageBox* box = section->confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), u"Remove “plan.md” from this project?"_s);
    EXPECT_EQ(box->informativeText(), u"Its index entries are deleted. The file itself is not touched."_s);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    QStringList buttons;
    // Mnemonic marks are taken out and the texts sorted, as both the marks and the button order
    // can differ by platform.
    for (QAbstractButton* button : box->buttons())
        buttons << button->text().remove(u'&');
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{u"Cancel"_s, u"Remove"_s}));
    // Cancel is the default, so pressing Return without reading removes nothing.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
    box->button(QMessageBox::Cancel)->click();
    // Nothing goes, not even a removal already handed to the database.
    settleQueuedEvents();
    db->drain();
    // Looks in the table first and only then in the list after a reload, as a list that has not
    // been refreshed would prove nothing.
    EXPECT_EQ(rows(u"SELECT id FROM documents WHERE id = ?"_s, {id}).size(), 1u);
    reload();
    EXPECT_EQ(section->documentModel()->rowCount(), 1);
}

TEST_F(KnowledgeSectionTests, DeleteAllAsksFirstThenHandsTheProjectToTheRoot)
{
    addDocument(u"plan.md"_s);
    showSection();
    action(section->moreMenu(), u"deleteAll"_s)->trigger();
    QMessageBox* box = section->confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), u"Delete all knowledge for this project?"_s);
    EXPECT_EQ(box->informativeText(),
              u"Removes the document index, knowledge graph, meeting summaries, and all decisions, requirements and "
              "action items. Meetings, transcripts and your original files are kept."_s);
    box->button(QMessageBox::Cancel)->click();
    settleQueuedEvents();
    // Cancelling must not hand the project on. The list is compared as a whole again at the end,
    // so a late entry from this round would show there too.
    EXPECT_TRUE(deletedProjects.isEmpty());

    action(section->moreMenu(), u"deleteAll"_s)->trigger();
    // The second request is answered by a box fetched anew. The pointer from the first round must
    // not be used after its Cancel.
    box = section->confirmation();
    ASSERT_NE(box, nullptr);
    QAbstractButton* destructive = nullptr;
    // Finds the button by its role, so that its text can be checked separately.
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole)
            destructive = button;
    ASSERT_NE(destructive, nullptr);
    EXPECT_EQ(destructive->text(), u"Delete Knowledge"_s);
    destructive->click();
    // The tab deletes nothing itself here, it hands over the project's id. The list holds it
    // exactly once, right after the click.
    EXPECT_EQ(deletedProjects, QStringList{projectID});
}

// --- Adding and removing documents through the store

TEST_F(KnowledgeSectionTests, DropsImportTheirLocalFilesOnly)
{
    QDir(folder.path()).mkdir(u"project"_s);
    QFile file(folder.filePath(u"project/notes.md"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# Notes\n\nInvoices go out nightly.\n");
    // Closed before the import so that the text is written out when the file is read.
    file.close();
    showSection();

    // A folder and a web address on the empty state: only the folder is imported.
    auto* both = new QMimeData;
    both->setUrls({QUrl::fromLocalFile(folder.filePath(u"project"_s)), QUrl(u"https://example.com/notes.md"_s)});
    // Owns the data for the whole test, since the drag events do not take it over.
    std::unique_ptr<QMimeData> owner(both);
    dragAndDrop(section->dropZone(), both);
    // The import runs on after the drop returns, so the document is waited for. It was found
    // inside the dropped folder, as only the folder was named.
    ASSERT_TRUE(spinUntil([&] { return hasDocumentNamed(u"notes.md"_s); }));
    EXPECT_EQ(store->importMessage(), u"Added 1 file"_s);
    // One document, not two: the web address was left out without stopping the import of the
    // folder.
    EXPECT_EQ(store->documents().size(), 1u);
    EXPECT_TRUE(shown(u"importMessage"_s));
    EXPECT_EQ(text(u"importMessage"_s), u"Added 1 file"_s);
    EXPECT_TRUE(shown(u"documentList"_s));

    // Only items that are no files, on the list: an import of nothing.
    QMimeData none;
    none.setUrls({QUrl(u"https://example.com/"_s)});
    // The drop zone has made way for the list, so the drop goes to the list's viewport, which is
    // the widget that receives it.
    dragAndDrop(section->documentList()->viewport(), &none);
    // The message changes from "Added 1 file" to "Added 0 files", which shows that the second
    // import ran rather than that nothing happened.
    ASSERT_TRUE(spinUntil([&] { return store->importMessage() == u"Added 0 files"_s; }));
    EXPECT_EQ(store->documents().size(), 1u);

    // A drag without any address is not taken.
    QMimeData words;
    words.setText(u"just words"_s);
    // Sent by hand because dragAndDrop() expects the drag to be accepted. The highlight must stay
    // off as well.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(section->documentList()->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(section->dropTargeted());
}

TEST_F(KnowledgeSectionTests, AddFilesOrFolderImportsWhatTheOpenDialogTakes)
{
    QDir(folder.path()).mkdir(u"src"_s);
    for (const QString& name : {u"src/Mailer.php"_s, u"readme.md"_s}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?php // Sends invoice emails.\n");
    }
    showSection();
    child<QPushButton>(u"addDocuments"_s)->click();
    ImportFileDialog* dialog = section->importDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isModal()); // the tab stays usable while it is open
    dialog->setDirectory(folder.path());
    // QFileDialog takes several names in quotes, separated by spaces and relative to its folder,
    // hence setDirectory() before it.
    dialog->selectFile(u"\"readme.md\" \"src\""_s);
    dialog->addButton()->click();
    // Mailer.php lies inside src, so finding it shows that the folder was walked. The folder
    // itself is not counted: two files were added.
    ASSERT_TRUE(spinUntil([&] { return hasDocumentNamed(u"readme.md"_s) && hasDocumentNamed(u"Mailer.php"_s); }));
    EXPECT_EQ(store->importMessage(), u"Added 2 files"_s);
}

TEST_F(KnowledgeSectionTests, ReindexAndReindexAllRunTheDocumentsThroughIngestionAgain)
{
    // Re-indexing reads the files again, so they have to exist on disk under the names the
    // documents are given.
    for (const QString& name : {u"a-mailer.md"_s, u"b-billing.md"_s}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# Mailer\n\nInvoice emails are sent every night by the mailer worker.\n");
    }
    // Both start as failed and without chunks. A chunk count above zero can therefore only come
    // from a new run.
    addDocument(u"a-mailer.md"_s, DocumentKind::markdown, IndexingStatus::failed);
    addDocument(u"b-billing.md"_s, DocumentKind::markdown, IndexingStatus::failed);
    showSection();
    DocumentListModel* model = section->documentModel();
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    // Checks the row count first, so that document(row) is not asked for a row that is not there
    // while the list changes.
    auto chunked = [&](int row) { return model->rowCount() == 2 && model->document(row).chunkCount > 0; };

    std::unique_ptr<QMenu> menu(section->contextMenu(model->document(0)));
    action(menu.get(), u"reindex"_s)->trigger();
    ASSERT_TRUE(spinUntil([&] { return chunked(0); }));
    EXPECT_EQ(model->document(1).chunkCount, 0); // only the chosen one
    EXPECT_EQ(model->document(1).status, IndexingStatus::failed);

    action(section->moreMenu(), u"reindexAll"_s)->trigger();
    // Only the second row is waited for, as the first already has chunks from its own run.
    ASSERT_TRUE(spinUntil([&] { return chunked(1); }));
    EXPECT_EQ(resets.count(), 0); // the same documents throughout: rows change, the list stays
}

TEST_F(KnowledgeSectionTests, ConfirmingTheRemovalRemovesTheDocument)
{
    const QString kept = addDocument(u"a-kept.md"_s);
    const QString removed = addDocument(u"b-plan.md"_s);
    // The document's file really exists, since the test ends by checking that the removal leaves
    // it alone.
    QFile file(folder.filePath(u"b-plan.md"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# Plan\n");
    file.close();
    showSection();
    std::unique_ptr<QMenu> menu(section->contextMenu(section->documentModel()->document(1)));
    action(menu.get(), u"remove"_s)->trigger();
    QMessageBox* box = section->confirmation();
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole)
            button->click();
    // The removal goes through the store, so the list shrinks some time after the click. The row
    // is then looked for in the table too, in case only the list had dropped it.
    ASSERT_TRUE(spinUntil([&] { return section->documentModel()->rowCount() == 1; }));
    EXPECT_EQ(section->documentModel()->document(0).id, kept);
    EXPECT_TRUE(rows(u"SELECT id FROM documents WHERE id = ?"_s, {removed}).empty());
    EXPECT_TRUE(QFile::exists(folder.filePath(u"b-plan.md"_s))); // the file itself stays
}

// --- The test search

TEST_F(KnowledgeSectionTests, ReturnInTheSearchFieldShowsTheStoresResultsAsCards)
{
    const QString id = addDocument(u"mailer.md"_s);
    // The chunks are written as rows without a run of ingestion, so the search has text to find at
    // once.
    SampleRows::chunk(*db, id, projectID, u"Invoice emails are sent by the Mailer service every night."_s);
    SampleRows::chunk(*db, id, projectID, u"The Mailer retries a bounced invoice email twice."_s);
    showSection();
    auto* field = child<QLineEdit>(u"testSearch"_s);
    field->setText(u"invoice emails"_s);
    QTest::keyClick(field, Qt::Key_Return);
    // isSearching() is also false before a search has begun, so the wait needs results as well.
    // The query matches both chunks' subject, which keeps the list from staying empty.
    ASSERT_TRUE(spinUntil([&] { return !store->isSearching() && !store->searchResults().empty(); }));
    // Cards are built from the results and may follow them later, so their number is waited for
    // separately.
    ASSERT_TRUE(spinUntil([&] {
        return section->findChildren<QFrame*>(u"resultCard"_s).size() == qsizetype(store->searchResults().size());
    })) << "the cards were never laid out";
    const QList<QFrame*> cards = section->findChildren<QFrame*>(u"resultCard"_s);
    ASSERT_EQ(cards.size(), qsizetype(store->searchResults().size()));
    for (qsizetype i = 0; i < cards.size(); ++i) {
        // Card and result are compared by position: the cards must come in the store's order, with
        // the full passage kept even where the label shows less of it.
        EXPECT_EQ(cards[i]->findChild<QLabel*>(u"citation"_s)->text(), store->searchResults()[std::size_t(i)].citation());
        EXPECT_EQ(cards[i]->findChild<ElidedLabel*>(u"content"_s)->fullText(), store->searchResults()[std::size_t(i)].content);
    }
    EXPECT_FALSE(shown(u"searching"_s));
    // Without a key the meaning search is left out, and the note says so.
    EXPECT_EQ(shown(u"searchNote"_s), store->searchNote().has_value());
    // The note is optional, so its text is compared only when the store has one. The check before
    // it covers both cases.
    if (store->searchNote()) {
        EXPECT_EQ(text(u"searchNote"_s), *store->searchNote());
    }
    EXPECT_EQ(shown(u"searchFacts"_s), !store->searchFacts().empty());
}


TEST_F(KnowledgeSectionTests, AResultCardShowsThreeLinesOfALongPassageAndNoPartOfAFourth)
{
    const QString id = addDocument(u"mailer.md"_s);
    // Sixty repeats of 67 characters make about 4000, far more than three lines of a card can
    // hold.
    QString passage;
    for (int i = 0; i < 60; ++i)
        passage += u"Invoice emails leave every night through the mailer and its queue. "_s;
    SampleRows::chunk(*db, id, projectID, passage);
    showSection();
    auto* field = child<QLineEdit>(u"testSearch"_s);
    field->setText(u"invoice emails"_s);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !store->isSearching() && store->searchResults().size() == 1; }));
    QFrame* card = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // Looked up again on each try, so that the pointer is the card there at that moment and
        // not one from an earlier layout.
        card = section->findChild<QFrame*>(u"resultCard"_s);
        return card && card->isVisible();
    }));
    auto* content = card->findChild<ElidedLabel*>(u"content"_s);
    ASSERT_NE(content, nullptr);
    // Whether text is cut depends on the width, which the label has only once it is laid out.
    ASSERT_TRUE(spinUntil([&] { return content->width() > 0 && content->isElided(); }));
    EXPECT_EQ(content->fullText(), store->searchResults().front().content);
    EXPECT_TRUE(content->text().endsWith(u"…"_s));
    // Exactly three lines: as tall as three lines are, and all of it shown.
    const int lineSpacing = QFontMetrics(content->font()).lineSpacing();
    // With a line spacing of 16 the height must lie above 32 and below 56. Three lines at about 48
    // fit between, two or four at 64 do not, and small differences between fonts are allowed for.
    EXPECT_GT(content->heightForWidth(content->width()), 2 * lineSpacing);
    EXPECT_LT(content->heightForWidth(content->width()), 4 * lineSpacing - lineSpacing / 2);
    // The label really gets the height it asks for. If it were given less, the third line would be
    // cut off at the bottom.
    EXPECT_GE(content->height(), content->heightForWidth(content->width()));
}

} // namespace
