/*
 * Builds the form from the document it was given and leaves the chunks to the first show.
 * showEvent starts loadChunks once; that coroutine awaits the repository and hands the result to
 * m_chunks, whose reset refreshes the list. isLoaded and chunksLoaded mean that reading is over,
 * also after a failed read, so neither proves that there are chunks.
 */
#include "Features/Knowledge/DocumentInspector.h"

#include "Core/Utilities/DateText.h"
#include "Features/Knowledge/ChunkListModel.h"
#include "Features/Knowledge/ChunkRowDelegate.h"
#include "Features/Knowledge/KnowledgeViewText.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/PlainText.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

DocumentInspector::DocumentInspector(KnowledgeDocument document, KnowledgeRepository repository, QWidget* parent)
    : QDialog(parent)
    , m_document(std::move(document))
    , m_repository(std::move(repository))
    , m_chunks(new ChunkListModel(this))
{
    setObjectName(QStringLiteral("documentInspector"));
    // The constructor's parameters are moved from by now, so the body must read the members
    // instead.
    setWindowTitle(PlainText::oneLine(m_document.name));
    setWindowModality(Qt::WindowModal);
    setFixedSize(620, 560);

    // Header: the kind symbol and name, and "Done".
    auto* symbol = new QLabel(this);
    symbol->setPixmap(Icons::icon(KnowledgeViewText::kindSymbol(m_document.kind), DS::Colour::primary(palette()), 16)
                          .pixmap(16, 16));
    auto* name = PlainText::label(PlainText::oneLine(m_document.name), this);
    name->setObjectName(QStringLiteral("inspectorTitle"));
    QFont headline = name->font();
    headline.setBold(true);
    name->setFont(headline);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    done->setAutoDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    auto* header = new QHBoxLayout;
    header->addWidget(symbol);
    header->addWidget(name, 1);
    header->addWidget(done);

    // addRow writes into m_form, so it must exist before the first row; addLayout below puts it
    // into the dialog.
    m_form = new QFormLayout;
    m_form->setLabelAlignment(Qt::AlignRight);
    addRow(QStringLiteral("Location"), m_document.sourceURI);
    addRow(QStringLiteral("Type"), toRaw(m_document.kind));
    addRow(QStringLiteral("Size"), KnowledgeViewText::sizeText(m_document.sizeBytes));
    addRow(QStringLiteral("Status"), KnowledgeViewText::inspectorStatus(m_document.status));
    // A fact without a value gets no row at all, so the form has between five and eight rows and a
    // row number does not identify a fact.
    if (m_document.errorMessage)
        addRow(QStringLiteral("Note"), *m_document.errorMessage);
    addRow(QStringLiteral("Chunks"), KnowledgeViewText::chunksLine(m_document));
    if (m_document.lastIndexedAt)
        addRow(QStringLiteral("Last indexed"), DateText::abbreviatedDate(*m_document.lastIndexedAt, DateText::Time::shortTime));
    if (const auto hash = KnowledgeViewText::hashText(m_document))
        addRow(QStringLiteral("SHA-256"), *hash);

    auto* chunksHeading = new QLabel(QStringLiteral("Chunks"), this);
    QFont sectionFont = chunksHeading->font();
    sectionFont.setBold(true);
    chunksHeading->setFont(sectionFont);
    m_chunkList = new QListView(this);
    m_chunkList->setObjectName(QStringLiteral("chunkList"));
    m_chunkList->setModel(m_chunks);
    // The view does not take ownership of a delegate, so the list is made its parent. The delegate
    // reads m_chunks directly and needs the same model as the view.
    m_chunkList->setItemDelegate(new ChunkRowDelegate(m_chunks, m_chunkList));
    m_chunkList->setSelectionMode(QAbstractItemView::NoSelection);
    m_chunkList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_chunkList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_chunkList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Row heights depend on where the text wraps, so a change in the list's width has to lay the
    // rows out again.
    m_chunkList->setResizeMode(QListView::Adjust);
    m_chunkList->setFocusPolicy(Qt::NoFocus);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addLayout(m_form);
    layout->addSpacing(6);
    layout->addWidget(chunksHeading);
    layout->addWidget(m_chunkList, 1);
}

// Appends one row, so the order of calls is the order shown. The label also becomes the value
// widget's object name, by which it can be found.
void DocumentInspector::addRow(const QString& label, const QString& value)
{
    auto* text = PlainText::label(value, this);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setWordWrap(true);
    text->setObjectName(label);
    m_form->addRow(label, text);
}

QList<std::pair<QString, QString>> DocumentInspector::rows() const
{
    QList<std::pair<QString, QString>> result;
    for (int row = 0; row < m_form->rowCount(); ++row) {
        // The form layout makes a QLabel of its own for the label text, so both columns can be
        // read back from the widgets. A row that lacks either label is skipped.
        const auto* label = qobject_cast<QLabel*>(m_form->itemAt(row, QFormLayout::LabelRole)->widget());
        const auto* value = qobject_cast<QLabel*>(m_form->itemAt(row, QFormLayout::FieldRole)->widget());
        if (label && value)
            result.append({label->text(), value->text()});
    }
    return result;
}

void DocumentInspector::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_loadStarted) {
        // Set before the load starts, because a dialog can be hidden and shown again while the
        // read is still running.
        m_loadStarted = true;
        loadChunks();
    }
}

QCoro::Task<> DocumentInspector::loadChunks()
{
    // The dialog can be destroyed while the read is awaited, and the coroutine goes on without it.
    // The guarded pointer tells after the wait whether members may still be touched.
    const QPointer<DocumentInspector> self(this);
    // A local copy lives in the coroutine's frame, so the repository object in use does not go
    // away with the dialog.
    const KnowledgeRepository repository = m_repository;
    std::vector<KnowledgeRepository::StoredChunk> loaded;
    try {
        // The document's id is read before the first suspension, while the dialog is sure to
        // exist.
        auto reading = repository.chunks(m_document.id);
        loaded = co_await std::move(reading);
    } catch (const std::exception&) {
        loaded.clear(); // a failed read leaves the list empty, without a message
    }
    if (!self)
        co_return;
    m_chunks->setChunks(std::move(loaded));
    // Set before the signal, so that a listener already sees isLoaded as true.
    m_loaded = true;
    emit chunksLoaded();
}
