/*
 * Builds the knowledge panel of one project and keeps it in step with the knowledge store. Store
 * signals lead to refresh() for the documents and status lines and to showSearch() for the test
 * search; both read the store's whole state again instead of applying a single change, so they can
 * run at any time and in any order. User actions go the other way: their handlers fetch the store
 * when they run and do nothing if it is null. Dialogs and sheets open without blocking, and
 * members remember them so that a repeated request can find the one already open.
 */
#include "Features/Knowledge/KnowledgeSection.h"

#include "Features/Knowledge/DocumentDropZone.h"
#include "Features/Knowledge/DocumentInspector.h"
#include "Features/Knowledge/DocumentListModel.h"
#include "Features/Knowledge/DocumentListView.h"
#include "Features/Knowledge/GraphReviewSheet.h"
#include "Features/Knowledge/ImportFileDialog.h"
#include "Features/Knowledge/KnowledgeViewText.h"
#include "Features/Settings/DataFolderRevealer.h"
#include "UI/DesignSystem/Confirmation.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/ElidedLabel.h"
#include "UI/DesignSystem/PlainText.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The grey comes from a palette role that is looked up at painting, so the text follows a change
// of palette. Wrapping is on for all these labels; a caller that needs a single line turns it off
// again.
QLabel* secondaryLabel(const QString& name, const QFont& font, QWidget* parent)
{
    auto* label = PlainText::label({}, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A status line: the symbol and a secondary text in the callout font.
QWidget* statusLine(const QString& name, const QString& symbol, QLabel** text, QWidget* parent)
{
    auto* line = new QWidget(parent);
    // The row gets the plain name and its label the name with "Text" added, as in "paused" and
    // "pausedText", so a lookup by object name can tell the two apart.
    line->setObjectName(name);
    auto* icon = new QLabel(line);
    icon->setPixmap(Icons::icon(symbol, DS::Colour::secondary(parent->palette()), 14).pixmap(14, 14));
    *text = secondaryLabel(name + QStringLiteral("Text"), DS::Font::callout(), line);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(icon);
    // The stretch gives the text all the spare width, which also pushes a widget appended later,
    // such as the graph button, to the right edge.
    layout->addWidget(*text, 1);
    return line;
}

// Empties a layout from index `keep` on and leaves the items before it. It takes from the same
// index each time because the later items move up: with a heading and three facts and `keep` 1,
// index 1 is taken three times and the heading remains. A layout with `keep` items or fewer is
// left as it is.
void clearLayout(QVBoxLayout* layout, int keep)
{
    while (layout->count() > keep) {
        QLayoutItem* item = layout->takeAt(keep);
        // takeAt() only detaches the item: the widget is still a child of its parent and would
        // stay on screen. deleteLater() puts the deletion off until control is back in the event
        // loop, so a widget whose own signal led here is not destroyed under its handler.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        // After takeAt() the item belongs to the caller, and deleting it does not delete the
        // widget.
        delete item;
    }
}

} // namespace

// The order matters: widgets first, then connections, then the first refresh() and showSearch(),
// which use the widget members without checking them. The project's documents are not requested
// here but in showEvent().
KnowledgeSection::KnowledgeSection(QString projectID, KnowledgeWorkspace workspace, QWidget* parent)
    : QWidget(parent)
    , m_projectID(std::move(projectID))
    , m_workspace(std::move(workspace))
    , m_revealer(std::make_unique<DataFolderRevealer>())
{
    setObjectName(QStringLiteral("knowledgeSection"));
    const QPalette palette = this->palette();

    // Header row.
    auto* title = new QLabel(QStringLiteral("Knowledge"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    m_counts = secondaryLabel(QStringLiteral("headerCounts"), DS::Font::caption(), this);
    // Keeps the counts on one line; with wrapping, a narrow header could break them over several.
    m_counts->setWordWrap(false);
    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("more"));
    m_more->setAutoRaise(true);
    m_more->setIcon(Icons::icon(QStringLiteral("ellipsis.circle"), DS::Colour::primary(palette), 16));
    // Without an icon the button would be blank, so it falls back to a text symbol.
    if (m_more->icon().isNull())
        m_more->setText(QStringLiteral("…"));
    m_more->setToolTip(QStringLiteral("More"));
    // The button has no action of its own, so a plain click opens the menu at once.
    m_more->setPopupMode(QToolButton::InstantPopup);
    // The parent is what frees the menu, since QToolButton::setMenu() does not take ownership.
    m_moreMenu = new QMenu(m_more);
    m_moreMenu->setObjectName(QStringLiteral("moreMenu"));
    m_reindexAll = m_moreMenu->addAction(QStringLiteral("Re-index All"));
    m_reindexAll->setObjectName(QStringLiteral("reindexAll"));
    QAction* review = m_moreMenu->addAction(QStringLiteral("Review Knowledge Graph…"));
    review->setObjectName(QStringLiteral("reviewGraph"));
    m_moreMenu->addSeparator();
    QAction* deleteAll = m_moreMenu->addAction(QStringLiteral("Delete All Project Knowledge…"));
    deleteAll->setObjectName(QStringLiteral("deleteAll"));
    m_more->setMenu(m_moreMenu);
    m_add = new QPushButton(QStringLiteral("Add Files or Folder…"), this);
    m_add->setObjectName(QStringLiteral("addDocuments"));
    auto* header = new QHBoxLayout;
    header->addWidget(title);
    header->addStretch();
    header->addWidget(m_counts);
    header->addWidget(m_more);
    header->addWidget(m_add);

    // The documents, or the empty state.
    m_model = new DocumentListModel(m_workspace.store, this);
    m_list = new DocumentListView(m_model, this);
    // Shares its place with the list: refresh() shows one of the two, depending on whether the
    // model has rows.
    m_dropZone = new DocumentDropZone(this);

    m_pastMeetings = statusLine(QStringLiteral("pastMeetings"), QStringLiteral("person.2.wave.2"), &m_pastMeetingsText, this);
    m_records = statusLine(QStringLiteral("records"), QStringLiteral("checkmark.seal"), &m_recordsText, this);
    m_graphRow = statusLine(QStringLiteral("graphLine"), QStringLiteral("point.3.connected.trianglepath.dotted"),
                            &m_graphText, this);
    m_graphButton = new QPushButton(m_graphRow);
    m_graphButton->setObjectName(QStringLiteral("graphButton"));
    // The cast relies on statusLine() giving its row a QHBoxLayout; another layout type there
    // would make it invalid.
    static_cast<QHBoxLayout*>(m_graphRow->layout())->addWidget(m_graphButton);
    m_importMessage = secondaryLabel(QStringLiteral("importMessage"), DS::Font::callout(), this);
    // Needs no member, because this text is set once and later only the row around it is shown or
    // hidden.
    QLabel* pausedText = nullptr;
    m_paused = statusLine(QStringLiteral("paused"), QStringLiteral("pause.circle"), &pausedText, this);
    pausedText->setText(QStringLiteral("Indexing paused while the meeting runs."));
    m_stalled = statusLine(QStringLiteral("ingestionProblem"), QStringLiteral("exclamationmark.triangle"),
                           &m_stalledText, this);

    // Test search.
    m_searchBlock = new QWidget(this);
    m_searchBlock->setObjectName(QStringLiteral("searchBlock"));
    auto* searchIcon = new QLabel(m_searchBlock);
    searchIcon->setPixmap(Icons::icon(QStringLiteral("magnifyingglass"), DS::Colour::secondary(palette), 14).pixmap(14, 14));
    m_query = new QLineEdit(m_searchBlock);
    m_query->setObjectName(QStringLiteral("testSearch"));
    m_query->setPlaceholderText(QStringLiteral("Test search — e.g. “how are invoice emails sent?”"));
    m_query->setFrame(false);
    m_query->setAccessibleName(QStringLiteral("Test search"));
    m_searching = new QProgressBar(m_searchBlock);
    m_searching->setObjectName(QStringLiteral("searching"));
    // An empty range turns the bar into a busy indicator, as no progress value is available for a
    // search.
    m_searching->setRange(0, 0);
    m_searching->setTextVisible(false);
    m_searching->setFixedSize(40, 8);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(searchIcon);
    searchRow->addWidget(m_query, 1);
    searchRow->addWidget(m_searching);
    m_searchNote = PlainText::label({}, m_searchBlock);
    m_searchNote->setObjectName(QStringLiteral("searchNote"));
    m_searchNote->setFont(DS::Font::caption());
    m_searchNote->setWordWrap(true);
    // Colours WindowText, the role a QLabel paints with by default. A label from secondaryLabel()
    // would ignore this, since that one switches to PlaceholderText, so the note is set up
    // separately.
    QPalette orange = m_searchNote->palette();
    orange.setColor(QPalette::WindowText, DS::Colour::orange());
    m_searchNote->setPalette(orange);
    m_facts = new QWidget(m_searchBlock);
    m_facts->setObjectName(QStringLiteral("searchFacts"));
    m_factsLayout = new QVBoxLayout(m_facts);
    m_factsLayout->setContentsMargins(0, 0, 0, 0);
    m_factsLayout->setSpacing(2);
    auto* factsHeading = new QLabel(QStringLiteral("RELATED (GRAPH)"), m_facts);
    QFont headingFont = DS::Font::smallCaption();
    headingFont.setWeight(QFont::DemiBold);
    factsHeading->setFont(headingFont);
    factsHeading->setForegroundRole(QPalette::PlaceholderText);
    // The heading is item 0 of this layout, and showSearch() clears from index 1 on. Another fixed
    // widget placed before the facts would need that number raised, or it would be deleted with
    // the first update.
    m_factsLayout->addWidget(factsHeading);
    m_results = new QWidget(m_searchBlock);
    m_results->setObjectName(QStringLiteral("searchResults"));
    m_resultsLayout = new QVBoxLayout(m_results);
    m_resultsLayout->setContentsMargins(0, 0, 0, 0);
    m_resultsLayout->setSpacing(6);
    auto* searchLayout = new QVBoxLayout(m_searchBlock);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->setSpacing(6);
    searchLayout->addLayout(searchRow);
    searchLayout->addWidget(m_searchNote);
    searchLayout->addWidget(m_facts);
    searchLayout->addWidget(m_results);

    auto* footer = secondaryLabel(QStringLiteral("footer"), DS::Font::caption(), this);
    footer->setText(KnowledgeViewText::footer());

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_list);
    layout->addWidget(m_dropZone);
    layout->addWidget(m_pastMeetings);
    layout->addWidget(m_records);
    layout->addWidget(m_graphRow);
    layout->addWidget(m_importMessage);
    layout->addWidget(m_paused);
    layout->addWidget(m_stalled);
    layout->addWidget(m_searchBlock);
    layout->addWidget(footer);
    // Takes up the surplus height, so the rows stay together at the top when few of them are
    // visible.
    layout->addStretch();

    connect(m_add, &QPushButton::clicked, this, &KnowledgeSection::addFilesOrFolder);
    connect(m_reindexAll, &QAction::triggered, this, [this] {
        // Asked for at each click instead of captured once, so the handler never works with a
        // store remembered from construction.
        if (KnowledgeStore* knowledge = store())
            knowledge->reindexAll();
    });
    connect(review, &QAction::triggered, this, &KnowledgeSection::showGraph);
    connect(deleteAll, &QAction::triggered, this, &KnowledgeSection::confirmDeleteAll);
    connect(m_graphButton, &QPushButton::clicked, this, &KnowledgeSection::showGraph);
    connect(m_list, &DocumentListView::inspectRequested, this, &KnowledgeSection::inspect);
    connect(m_list, &DocumentListView::contextMenuRequested, this, [this](int row, const QPoint& at) {
        QMenu* menu = contextMenu(m_model->document(row));
        // contextMenu() makes a new menu for each request with the section as its parent, so
        // without this attribute they would pile up until the section is destroyed. popup()
        // returns at once, which rules out deleting the menu at the end of this handler.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    });
    // The list and the drop zone are separate classes that offer the same two signals. Handling
    // both here makes a drop behave alike whether the panel has files or is still empty.
    for (auto* target : {static_cast<QObject*>(m_list), static_cast<QObject*>(m_dropZone)}) {
        if (auto* list = qobject_cast<DocumentListView*>(target)) {
            connect(list, &DocumentListView::dropTargetedChanged, this, &KnowledgeSection::setDropTargeted);
            connect(list, &DocumentListView::filesDropped, this, &KnowledgeSection::importDropped);
        } else if (auto* zone = qobject_cast<DocumentDropZone*>(target)) {
            connect(zone, &DocumentDropZone::dropTargetedChanged, this, &KnowledgeSection::setDropTargeted);
            connect(zone, &DocumentDropZone::filesDropped, this, &KnowledgeSection::importDropped);
        }
    }
    connect(m_query, &QLineEdit::returnPressed, this, [this] {
        if (KnowledgeStore* knowledge = store())
            knowledge->search(m_query->text());
    });

    // The only place where store signals are connected, so the panel follows the store that exists
    // at this moment; with none, it shows just the empty state set below.
    if (KnowledgeStore* knowledge = store()) {
        // A braced list in a loop needs elements of one type, so only signals with the same
        // parameters can share it; others need a connect() of their own.
        for (auto signal : {&KnowledgeStore::documentsChanged, &KnowledgeStore::importMessageChanged,
                            &KnowledgeStore::graphCountsChanged})
            connect(knowledge, signal, this, &KnowledgeSection::refresh);
        connect(knowledge, &KnowledgeStore::pausedForMeetingChanged, this, &KnowledgeSection::refresh);
        connect(knowledge, &KnowledgeStore::ingestionProblemChanged, this, &KnowledgeSection::refresh);
        connect(knowledge, &KnowledgeStore::isSearchingChanged, this, &KnowledgeSection::showSearch);
        for (auto signal : {&KnowledgeStore::searchResultsChanged, &KnowledgeStore::searchNoteChanged,
                            &KnowledgeStore::searchFactsChanged})
            connect(knowledge, signal, this, &KnowledgeSection::showSearch);
    }
    // Signals report later changes only, so the state the store already has must be shown by hand
    // once.
    refresh();
    showSearch();
}

// Defined here because destroying the unique_ptr needs DataFolderRevealer as a complete type,
// which this file includes.
KnowledgeSection::~KnowledgeSection() = default;

void KnowledgeSection::setRevealer(std::unique_ptr<DataFolderRevealer> revealer)
{
    // reveal() reads this member on each call, so the new revealer is used from the next call on.
    m_revealer = std::move(revealer);
}

// Runs whenever the panel is shown, not just the first time, so coming back to it requests the
// project's knowledge again. The outcome reaches the widgets through the signals connected in the
// constructor.
void KnowledgeSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (KnowledgeStore* knowledge = store())
        knowledge->load(m_projectID); // not awaited; the store publishes only its newest load
}

void KnowledgeSection::refresh()
{
    KnowledgeStore* knowledge = store();
    // Gives the reference below an object to bind to that outlives this call when there is no
    // store.
    static const std::vector<KnowledgeDocument> none;
    const std::vector<KnowledgeDocument>& documents = knowledge ? knowledge->documents() : none;
    const bool hasDocuments = !documents.empty();
    // This can be 0 while hasDocuments is true, because the store's documents also supply the
    // meetings and records lines. With three documents but no model rows, the drop zone replaces
    // the list, while the counts, "Re-index All" and the test search stay available.
    const int files = m_model->rowCount();

    m_counts->setVisible(hasDocuments);
    // Also guards the store pointer: without a store the document list is empty, so totalChunks()
    // is never called on null.
    if (hasDocuments)
        m_counts->setText(KnowledgeViewText::headerCounts(files, knowledge->totalChunks()));
    m_reindexAll->setEnabled(hasDocuments);
    m_list->setVisible(files > 0);
    m_dropZone->setVisible(files == 0);

    // This and the other optional lines follow one pattern: no value hides the row and also
    // empties its label, so no outdated text is left behind.
    const auto meetings = KnowledgeViewText::pastMeetingsLine(documents);
    m_pastMeetings->setVisible(meetings.has_value());
    m_pastMeetingsText->setText(meetings.value_or(QString()));
    const auto records = KnowledgeViewText::recordsLine(documents);
    m_records->setVisible(records.has_value());
    m_recordsText->setText(records.value_or(QString()));
    // Without a store the default totals stand in, so the line and the button title need no
    // special case.
    const KnowledgeStore::GraphTotals totals = knowledge ? knowledge->graphCounts() : KnowledgeStore::GraphTotals{};
    const auto graph = KnowledgeViewText::graphLine(totals);
    m_graphRow->setVisible(graph.has_value());
    m_graphText->setText(graph.value_or(QString()));
    m_graphButton->setText(KnowledgeViewText::graphButtonTitle(totals));

    const std::optional<QString> message = knowledge ? knowledge->importMessage() : std::nullopt;
    m_importMessage->setVisible(message.has_value());
    m_importMessage->setText(message.value_or(QString()));
    m_paused->setVisible(knowledge && knowledge->pausedForMeeting());
    const auto problem = KnowledgeViewText::ingestionProblemLine(knowledge ? knowledge->ingestionProblem() : std::nullopt);
    m_stalled->setVisible(problem.has_value());
    m_stalledText->setText(problem.value_or(QString()));
    // With no documents there is nothing to search, so the field, note, facts and results
    // disappear together.
    m_searchBlock->setVisible(hasDocuments);
}

// Kept apart from refresh() so that a change in the documents or the import message does not
// rebuild the result cards. Facts and cards are thrown away and made anew on each call, so a text
// selection in them is lost when any search signal arrives.
void KnowledgeSection::showSearch()
{
    KnowledgeStore* knowledge = store();
    m_searching->setVisible(knowledge && knowledge->isSearching());
    const std::optional<QString> note = knowledge ? knowledge->searchNote() : std::nullopt;
    m_searchNote->setVisible(note.has_value());
    m_searchNote->setText(note.value_or(QString()));

    // Clears the old facts but spares the heading at index 0. This comes before the test for new
    // ones, so facts of an earlier search also go when the next finds none.
    clearLayout(m_factsLayout, 1);
    const bool hasFacts = knowledge && !knowledge->searchFacts().empty();
    // Hides the container, and with it the heading, which would otherwise stand above nothing.
    m_facts->setVisible(hasFacts);
    if (hasFacts) {
        for (const GraphFact& fact : knowledge->searchFacts()) {
            auto* text = PlainText::label(fact.text(), m_facts);
            text->setObjectName(QStringLiteral("fact"));
            text->setFont(DS::Font::caption());
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_factsLayout->addWidget(text);
        }
    }

    // Must come before the null check: without a store, old cards would otherwise stay on screen.
    clearLayout(m_resultsLayout, 0);
    if (!knowledge)
        return;
    const QColor fill = DS::Colour::withOpacity(DS::Colour::quaternaryFill(palette()), 0.4);
    for (const KnowledgeHit& hit : knowledge->searchResults()) {
        QFrame* card = DS::tintedBox(QStringLiteral("resultCard"), fill, m_results);
        auto* citation = PlainText::label(hit.citation(), card);
        citation->setObjectName(QStringLiteral("citation"));
        QFont citationFont = DS::Font::caption();
        citationFont.setWeight(QFont::DemiBold);
        citation->setFont(citationFont);
        citation->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // An unwrapped label asks for the full width of its text, so a long citation would widen
        // the whole panel. Ignoring that hint lets it take whatever the match description leaves
        // over.
        citation->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* match = PlainText::label(hit.matchDescription(), card);
        match->setObjectName(QStringLiteral("match"));
        match->setFont(DS::Font::smallCaption());
        match->setForegroundRole(QPalette::PlaceholderText);
        // At most three lines, the third cut with "…": a height limit alone
        // would show the top of a fourth.
        auto* content = new ElidedLabel(3, card);
        content->setObjectName(QStringLiteral("content"));
        content->setFont(DS::Font::callout());
        content->setForegroundRole(QPalette::PlaceholderText);
        content->setTextInteractionFlags(Qt::TextSelectableByMouse);
        content->setFullText(hit.content);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        top->addWidget(citation, 1);
        top->addWidget(match);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(6, 6, 6, 6);
        cardLayout->setSpacing(2);
        cardLayout->addLayout(top);
        cardLayout->addWidget(content);
        m_resultsLayout->addWidget(card);
    }
}

void KnowledgeSection::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
}

void KnowledgeSection::addFilesOrFolder()
{
    KnowledgeStore* knowledge = store();
    if (!knowledge)
        return;
    // The store runs the callback below when it sees fit, perhaps after this section is gone; the
    // guarded pointer then reads null, where a captured `this` would dangle.
    const QPointer<KnowledgeSection> self(this);
    knowledge->chooseAndImport([self](std::function<void(QList<QUrl>)> chosen) {
        if (!self)
            return;
        // One import dialog at a time: a second request brings the open one to the front.
        if (self->m_importDialog) {
            self->m_importDialog->raise();
            return;
        }
        auto* dialog = new ImportFileDialog(self->window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setDirectory(QDir::homePath());
        // The dialog is also the context object, so the connection and the stored callback go when
        // it does. ImportFileDialog fills its chosen list before it calls QDialog::accept(), so
        // the list is complete here. Cancelling emits no accepted signal, and nothing is imported.
        QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, chosen = std::move(chosen)] {
            chosen(dialog->chosen());
        });
        self->m_importDialog = dialog;
        dialog->show();
    });
}

void KnowledgeSection::importDropped(const QList<QUrl>& files)
{
    if (KnowledgeStore* knowledge = store())
        knowledge->importURLs(files); // its outcome shows as the import message
}

// Builds a new menu on each call and leaves showing and deleting it to the caller; until then the
// section owns it.
QMenu* KnowledgeSection::contextMenu(const KnowledgeDocument& document)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("documentMenu"));
    QAction* details = menu->addAction(QStringLiteral("Details…"));
    details->setObjectName(QStringLiteral("details"));
    // The document is captured by value in each of these handlers: the store may replace its list
    // while the menu is open, and a reference could then point at a document that no longer
    // exists.
    connect(details, &QAction::triggered, this, [this, document] { inspect(document); });
    QAction* reindex = menu->addAction(QStringLiteral("Re-index"));
    reindex->setObjectName(QStringLiteral("reindex"));
    connect(reindex, &QAction::triggered, this, [this, document] {
        if (KnowledgeStore* knowledge = store())
            knowledge->reindex(document);
    });
    QAction* show = menu->addAction(QStringLiteral("Show in File Manager"));
    show->setObjectName(QStringLiteral("showInFileManager"));
    connect(show, &QAction::triggered, this, [this, document] { reveal(document); });
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Remove…"));
    remove->setObjectName(QStringLiteral("remove"));
    connect(remove, &QAction::triggered, this, [this, document] { confirmRemoval(document); });
    return menu;
}

void KnowledgeSection::inspect(const KnowledgeDocument& document)
{
    KnowledgeStore* knowledge = store();
    if (!knowledge)
        return;
    // Only one inspector stays open: the old one is closed, and so deleted, before the member
    // moves on to the new one.
    if (m_inspector)
        m_inspector->close();
    auto* inspector = new DocumentInspector(document, knowledge->repository(), window());
    inspector->setAttribute(Qt::WA_DeleteOnClose);
    m_inspector = inspector;
    inspector->open();
}

// The shared path of both destructive actions. It returns before the user has answered, so the
// work itself belongs in `onConfirm`; the box is returned for callers that also need to know when
// it closes.
QMessageBox* KnowledgeSection::confirm(const QString& title, const QString& message, const QString& action,
                                       std::function<void()> onConfirm)
{
    QMessageBox* box = Confirmation::ask(window(), title, message, action, std::move(onConfirm));
    m_confirmation = box;
    return box;
}

void KnowledgeSection::confirmRemoval(const KnowledgeDocument& document)
{
    // Stored before the box is opened, because the confirm handler reads this member and captures
    // no document itself.
    m_confirmRemove = document;
    QMessageBox* box = confirm(KnowledgeViewText::removalTitle(document.name), KnowledgeViewText::removalMessage(),
                               QStringLiteral("Remove"), [this] {
                                   // Needs the member to be still set, so it has to run before the
                                   // finished handler below resets it. The store is looked up at
                                   // confirmation, as it may have gone while the question was
                                   // open.
                                   KnowledgeStore* knowledge = store();
                                   if (m_confirmRemove && knowledge)
                                       knowledge->remove(*m_confirmRemove);
                               });
    // Closing the dialog in any way forgets the document.
    connect(box, &QDialog::finished, this, [this] { m_confirmRemove.reset(); });
}

void KnowledgeSection::confirmDeleteAll()
{
    confirm(QStringLiteral("Delete all knowledge for this project?"),
            QStringLiteral("Removes the document index, knowledge graph, meeting summaries, and all decisions, "
                           "requirements and action items. Meetings, transcripts and your original files are kept."),
            QStringLiteral("Delete Knowledge"), [this] {
                // The workspace may come without this callback, and confirming then does nothing.
                // The deletion goes through the workspace with the project's ID, not through the
                // store as a single removal does.
                if (m_workspace.deleteProjectKnowledge)
                    m_workspace.deleteProjectKnowledge(m_projectID);
            });
}

void KnowledgeSection::showGraph()
{
    KnowledgeStore* knowledge = store();
    if (!knowledge)
        return;
    // The sheet deletes itself once closed, so this check relies on the member reading null again
    // by then; the next request opens a new sheet.
    if (m_graphSheet) {
        m_graphSheet->raise();
        return;
    }
    m_graphSheet = GraphReviewSheet::present(*knowledge, this);
}

void KnowledgeSection::reveal(const KnowledgeDocument& document)
{
    const QPointer<KnowledgeSection> self(this);
    const DataFolderRevealer* revealer = m_revealer.get();
    // The lambda takes parameters and captures nothing on purpose. Captures live in the lambda
    // object, which is destroyed at the end of this statement while the coroutine may still be
    // suspended; parameters are copied into the coroutine's own frame. The returned task is
    // dropped, and a QCoro task runs on without it.
    [](QPointer<KnowledgeSection> section, const DataFolderRevealer* revealer, QString file) -> QCoro::Task<> {
        // The section can be destroyed during this wait, so the guarded pointer is tested before
        // the signal is emitted. Failure is reported as well, as false.
        const bool shown = co_await revealer->reveal(file);
        if (section)
            emit section->revealFinished(shown);
    }(self, revealer, document.sourceURI);
}
