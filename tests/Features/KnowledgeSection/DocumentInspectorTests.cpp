// The document inspector: the stored facts of a document and its chunks as the
// index holds them; and the open dialog that takes files and folders at once.
#include "Core/Utilities/DateText.h"
#include "Features/Knowledge/ChunkListModel.h"
#include "Features/Knowledge/DocumentInspector.h"
#include "Features/Knowledge/ImportFileDialog.h"

#include "KnowledgeTabFixture.h"
#include "support/ShownText.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

namespace {

using Rows = QList<std::pair<QString, QString>>;

// Tests write rows straight to the database through the fixture, turn an id into a document value
// with stored(), and hand that value to open(). The inspector gets its own repository over the
// same database and reads the chunks itself, so the two helpers always run in that order.
class DocumentInspectorTests : public KnowledgeTabFixture {
protected:
    // Reloads first, because the store does not know of rows a test has just written to the
    // database. An unknown id records a failure and gives back an empty document, so the test runs
    // on and its later checks fail too.
    KnowledgeDocument stored(const QString& id)
    {
        reload();
        for (const KnowledgeDocument& document : store->documents())
            if (document.id == id)
                return document;
        ADD_FAILURE() << "no document " << id.toStdString();
        return {};
    }

    // Waits until the inspector says it is loaded, since its rows and chunk list are compared
    // straight afterwards. The check is an EXPECT because ASSERT cannot leave a function that
    // returns a value; after a timeout the caller still gets the inspector.
    std::unique_ptr<DocumentInspector> open(const KnowledgeDocument& document)
    {
        auto inspector = std::make_unique<DocumentInspector>(document, KnowledgeRepository{db});
        inspector->show();
        EXPECT_TRUE(spinUntil([&] { return inspector->isLoaded(); }));
        return inspector;
    }
};

TEST_F(DocumentInspectorTests, ShowsTheStoredFactsAndEveryChunkWithItsTitle)
{
    // The expected text is made from this same value by DateText, so the test spells out no date
    // format of its own.
    const QDateTime indexed(QDate(2026, 3, 3), QTime(14, 5), Qt::UTC);
    const QString id = addDocument(u"guide.docx"_s, DocumentKind::richText, IndexingStatus::keywordOnly,
                                    u"/srv/docs/guide.docx"_s, 2500, u"No OpenAI key: searchable by keywords only."_s,
                                    u"fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"_s, indexed);
    // Three chunks of which two get an embedding. That gives "3 (2 with embeddings)" in the form
    // and marks only the third title with "no embedding".
    addChunks(id, 3, 2);
    const auto inspector = open(stored(id));

    // Compares labels, values and order in one go. The 64 digits of the hash are expected as their
    // first 16 followed by an ellipsis.
    EXPECT_EQ(inspector->rows(),
              (Rows{{u"Location"_s, u"/srv/docs/guide.docx"_s},
                    {u"Type"_s, u"richText"_s},
                    {u"Size"_s, KnowledgeViewText::sizeText(2500)},
                    {u"Status"_s, u"Keyword only"_s},
                    {u"Note"_s, u"No OpenAI key: searchable by keywords only."_s},
                    {u"Chunks"_s, u"3 (2 with embeddings)"_s},
                    {u"Last indexed"_s, DateText::abbreviatedDate(indexed, DateText::Time::shortTime)},
                    {u"SHA-256"_s, u"fedcba9876543210…"_s}}));
    EXPECT_EQ(inspector->size(), QSize(620, 560));
    EXPECT_EQ(inspector->windowModality(), Qt::WindowModal);

    ChunkListModel* chunks = inspector->chunks();
    ASSERT_EQ(chunks->rowCount(), 3);
    QStringList titles;
    for (int row = 0; row < chunks->rowCount(); ++row)
        titles << chunks->data(chunks->index(row)).toString();
    // Numbers start at 1 for row 0. Heading, page and the missing embedding are optional parts:
    // only the first chunk has a heading and a page, and the second shows neither these nor a gap
    // where they would be.
    EXPECT_EQ(titles, (QStringList{u"#1 · ~100 tokens · Setup · p. 3"_s, u"#2 · ~101 tokens"_s,
                                   u"#3 · ~102 tokens · no embedding"_s}));
}

TEST_F(DocumentInspectorTests, LeavesOutTheNoteHashAndDateADocumentLacks)
{
    const QString id = addDocument(u"plan.md"_s, DocumentKind::markdown, IndexingStatus::missing);
    const auto inspector = open(stored(id));
    QStringList labels;
    for (const auto& [label, value] : inspector->rows())
        labels << label;
    // Without a note, a hash and a date, five of the eight possible rows remain. The first four
    // keep their places, so Status is still at index 3, which the next check relies on.
    EXPECT_EQ(labels, (QStringList{u"Location"_s, u"Type"_s, u"Size"_s, u"Status"_s, u"Chunks"_s}));
    EXPECT_EQ(inspector->rows()[3].second, u"File missing"_s);
    EXPECT_EQ(inspector->chunks()->rowCount(), 0);
}

TEST_F(DocumentInspectorTests, ShowsTheDocumentAsItWasWhenOpened)
{
    const QString id = addDocument(u"plan.md"_s, DocumentKind::markdown, IndexingStatus::pending);
    const auto inspector = open(stored(id));
    // The change goes past the store to the table, and the reload makes the store see it. The
    // inspector was given a document value before that, so it still reads "Waiting" for pending.
    exec(u"UPDATE documents SET indexing_status = 'failed' WHERE id = ?"_s, {id});
    reload();
    EXPECT_EQ(inspector->rows()[3].second, u"Waiting"_s);
}

TEST_F(DocumentInspectorTests, AFailedChunkReadLeavesTheListEmptyAndTheFormInPlace)
{
    const QString id = addDocument(u"plan.md"_s);
    addChunks(id, 2);
    // Read before the table is renamed, so that only the inspector's own chunk read meets the
    // missing table.
    const KnowledgeDocument document = stored(id);
    exec(u"ALTER TABLE document_chunks RENAME TO chunks_elsewhere"_s);
    // open() also expects isLoaded() to turn true here: a read that fails must end the loading
    // just as one that succeeds.
    const auto inspector = open(document);
    EXPECT_EQ(inspector->chunks()->rowCount(), 0);
    EXPECT_EQ(inspector->rows().size(), 5);
    // Gives the table its name back for whatever still uses the database. The checks above are
    // EXPECTs, which do not leave the test, so this line runs even when one of them fails.
    exec(u"ALTER TABLE chunks_elsewhere RENAME TO document_chunks"_s);
}

TEST_F(DocumentInspectorTests, ReturnClosesTheInspector)
{
    const QString id = addDocument(u"plan.md"_s);
    const auto inspector = open(stored(id));
    auto* done = inspector->findChild<QPushButton*>(u"done"_s);
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->isDefault());
    // The key goes to the dialog, not to the button: QDialog clicks its default button on Return,
    // which is why isDefault() is checked first. The result must be Accepted, as Escape would hide
    // the dialog too but reject it.
    QTest::keyClick(inspector.get(), Qt::Key_Return);
    EXPECT_FALSE(inspector->isVisible());
    EXPECT_EQ(inspector->result(), QDialog::Accepted);
}

// --- The open dialog

// The buttons of the dialog's button row a user sees, by their shown text.
QStringList shownButtons(const ImportFileDialog& dialog)
{
    QStringList shown;
    // isVisibleTo() asks whether the button would show if the dialog did, so the helper also works
    // before show(), as the first test below uses it.
    for (auto* button : dialog.findChild<QDialogButtonBox*>()->findChildren<QPushButton*>())
        if (button->isVisibleTo(&dialog))
            shown.append(ShownText::of(button));
    // QDialogButtonBox orders its buttons by platform, so the texts are sorted: "Add" comes before
    // "Cancel" everywhere.
    shown.sort();
    return shown;
}


TEST(ImportFileDialog, AddTakesTheSelectedFilesAndFoldersTogether)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkdir(u"project"_s));
    QFile file(root.filePath(u"notes.md"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# Notes\n");
    file.close();

    ImportFileDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), u"Add to Project Knowledge"_s);
    EXPECT_EQ(shownButtons(dialog), (QStringList{u"Add"_s, u"Cancel"_s}));
    auto* message = dialog.findChild<QLabel*>(u"importMessage"_s);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(),
              u"Choose files or folders. Secrets, dependencies, build output and binaries are skipped."_s);
    // The tests reach into the dialog's list view and name field, and those exist as child widgets
    // only in Qt's own dialog, not in a native one.
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    // In this mode a plain QFileDialog enters a folder when accepted, so taking folders is
    // behaviour the class adds itself.
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
    dialog.setDirectory(root.path());
    dialog.show();
    // Qt's own object name for the list inside QFileDialog, not one given by this program.
    auto* list = dialog.findChild<QListView*>(u"listView"_s);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The file system model fills in the background. Selecting before both entries, the folder and
    // the file, are there would select too little.
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount(list->rootIndex()) == 2; }));
    list->selectAll();
    dialog.addButton()->click();

    // A folder in the selection is taken, not opened.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    QList<QUrl> chosen = dialog.chosen();
    // The order of the selection is not part of what is promised, so the copy is sorted by path:
    // "notes.md" comes before "project".
    std::sort(chosen.begin(), chosen.end(), [](const QUrl& a, const QUrl& b) { return a.path() < b.path(); });
    EXPECT_EQ(chosen, (QList<QUrl>{QUrl::fromLocalFile(root.filePath(u"notes.md"_s)),
                                   QUrl::fromLocalFile(root.filePath(u"project"_s))}));
}

TEST(ImportFileDialog, AddWithNothingSelectedStaysOpen)
{
    QTemporaryDir root;
    ImportFileDialog dialog;
    dialog.setDirectory(root.path());
    dialog.show();
    // With no entry selected and no name typed there is nothing to take, so the click must neither
    // close the dialog nor leave a choice behind.
    dialog.addButton()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.chosen().isEmpty());
}


// Each test starts with the dialog open on a folder that holds notes.md and project, the latter
// with plan.md and src inside. select() and typeAndReturn() then drive it by selection or by typed
// name. A failed ASSERT in SetUp() keeps the test body from running, so tests may use list and
// name without checking them.
class ImportFileDialogKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Creates project and src in one call, and before the loop, because QFile does not create
        // the folder of project/plan.md.
        ASSERT_TRUE(QDir(root.path()).mkpath(u"project/src"_s));
        // Inside the loop, name is the file's path and hides the line edit member of the same
        // name.
        for (const QString& name : {u"notes.md"_s, u"project/plan.md"_s}) {
            QFile file(root.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("# Notes\n");
        }
        dialog.setDirectory(root.path());
        dialog.show();
        list = dialog.findChild<QListView*>(u"listView"_s);
        name = dialog.findChild<QLineEdit*>(u"fileNameEdit"_s);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(name, nullptr);
        // Two rows are the entries at the top, notes.md and project. What lies inside project does
        // not count here.
        ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount(list->rootIndex()) == 2; }));
    }

    // Works only with exactly two rows: if the first is not the wanted entry, the second is taken,
    // and the ASSERT checks that guess. That way the order in which the dialog sorts files and
    // folders does not matter. A failure leaves only this helper, not the calling test.
    void select(const QString& entry)
    {
        const QModelIndex index = list->model()->index(0, 0, list->rootIndex()).data().toString() == entry
                                      ? list->model()->index(0, 0, list->rootIndex())
                                      : list->model()->index(1, 0, list->rootIndex());
        ASSERT_EQ(index.data().toString(), entry);
        // As a click selects: the whole row.
        list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Sends Return to the name field itself, so the dialog's handling of the key is tested and not
    // a click on Add.
    void typeAndReturn(const QString& text)
    {
        name->setFocus();
        name->setText(text);
        QTest::keyClick(name, Qt::Key_Return);
    }

    // Both sides are compared as canonical paths because the temporary folder may lie behind a
    // symbolic link. canonicalPath() is empty for a folder that does not exist, so the entries
    // compared must exist.
    QString shownFolder() const { return QDir(dialog.directory()).canonicalPath(); }
    QString path(const QString& entry) const { return QDir(root.filePath(entry)).canonicalPath(); }

    // Declared before the dialog and so destroyed after it: the folder is removed only once
    // nothing shows it any more.
    QTemporaryDir root;
    ImportFileDialog dialog;
    // Both pointers are borrowed from the dialog, which owns the widgets.
    QListView* list = nullptr;
    QLineEdit* name = nullptr;
};

TEST_F(ImportFileDialogKeys, TheAcceptButtonReadsAddWhateverIsSelected)
{
    // Goes from folder to file and back, since the label has to hold on a change in either
    // direction.
    for (const QString& entry : {u"project"_s, u"notes.md"_s, u"project"_s}) {
        select(entry);
        EXPECT_EQ(shownButtons(dialog), (QStringList{u"Add"_s, u"Cancel"_s})) << entry.toStdString();
    }
    name->setText(root.filePath(u"project"_s));
    EXPECT_EQ(shownButtons(dialog), (QStringList{u"Add"_s, u"Cancel"_s}));
}

TEST_F(ImportFileDialogKeys, ReturnOnATypedFolderEntersItAndAddsNothing)
{
    struct Case {
        const char* what;
        QString typed;
        QString entered;
    };
    for (const Case& c : {Case{"a name", u"project"_s, u"project"_s},
                          Case{"a relative path", u"project/src"_s, u"project/src"_s},
                          Case{"an absolute path", root.filePath(u"project"_s), u"project"_s}}) {
        // The case before left the dialog inside the folder it entered. Without going back,
        // "project/src" would be looked up below project and not be found.
        dialog.setDirectory(root.path());
        typeAndReturn(c.typed);
        EXPECT_TRUE(dialog.isVisible()) << c.what;
        EXPECT_TRUE(dialog.chosen().isEmpty()) << c.what;
        EXPECT_EQ(shownFolder(), path(c.entered)) << c.what;
        EXPECT_TRUE(name->text().isEmpty()) << c.what;
    }
}

TEST_F(ImportFileDialogKeys, ReturnOnASelectedFolderEntersIt)
{
    select(u"project"_s);
    // The name field gets the key while the selection is in the list. Return enters the folder,
    // whereas the Add button in the next test takes the same selection as the choice.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.chosen().isEmpty());
    EXPECT_EQ(shownFolder(), path(u"project"_s));
}

TEST_F(ImportFileDialogKeys, AddTakesASelectedFolder)
{
    select(u"project"_s);
    dialog.addButton()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.chosen(), QList<QUrl>{QUrl::fromLocalFile(root.filePath(u"project"_s))});
}

TEST_F(ImportFileDialogKeys, ReturnOnATypedFileAddsIt)
{
    // The counterpart to the typed folder: a file cannot be entered, so the same key accepts the
    // dialog with it.
    typeAndReturn(u"notes.md"_s);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.chosen(), QList<QUrl>{QUrl::fromLocalFile(root.filePath(u"notes.md"_s))});
}

} // namespace
