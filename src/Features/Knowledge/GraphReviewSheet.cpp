/*
 * Builds the review dialog and runs its cycle of reading, deciding and reading again. Choosing a
 * filter starts a coroutine that asks the store for the relationships with that status and hands
 * them to the model; a decision from the delegate is written first and then causes the same kind
 * of read, with the scroll position kept. Reads may overlap, so each takes a generation number and
 * only the newest one may change the list. After an await the coroutines check a weak pointer to
 * the sheet before they touch its members, as it may have been closed meanwhile.
 */
#include "Features/Knowledge/GraphReviewSheet.h"

#include "Features/Knowledge/GraphRelationshipDelegate.h"
#include "Features/Knowledge/GraphRelationshipModel.h"
#include "Features/Knowledge/GraphReviewText.h"
#include "Features/Knowledge/KnowledgeStore.h"
#include "UI/DesignSystem/DS.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int pickerWidth = 340;
} // namespace

GraphReviewSheet::GraphReviewSheet(KnowledgeStore& knowledge, QWidget* parent)
    : QDialog(parent)
    , m_knowledge(&knowledge)
    , m_filter(GraphReviewText::filters().front().status)
{
    setWindowTitle(QStringLiteral("Knowledge Graph"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(width, height);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    const int padding = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    headerRow->setContentsMargins(padding, padding, padding, padding);
    auto* title = new QLabel(QStringLiteral("Knowledge Graph"), header);
    QFont headline = font();
    headline.setBold(true);
    title->setFont(headline);
    headerRow->addWidget(title);
    headerRow->addStretch(1);

    // A segmented picker: exclusive tool buttons side by side (tool buttons, so
    // Return on a focused segment still reaches "Done").
    auto* picker = new QWidget(header);
    picker->setObjectName(QStringLiteral("filter"));
    picker->setFixedWidth(pickerWidth);
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_filters = new QButtonGroup(this);
    m_filters->setExclusive(true);
    for (const GraphReviewText::Filter& choice : GraphReviewText::filters()) {
        auto* segment = new QToolButton(picker);
        segment->setText(choice.label);
        segment->setObjectName(QStringLiteral("filter.") + choice.status);
        // The status travels with the button: the click handler and `filterButton` read it back
        // from this property, so its name must match in all three places.
        segment->setProperty("status", choice.status);
        segment->setCheckable(true);
        segment->setChecked(choice.status == m_filter);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_filters->addButton(segment);
        segments->addWidget(segment);
    }
    // buttonClicked reports clicks, not setChecked, so checking a segment from `setFilter` does
    // not call back into it.
    connect(m_filters, &QButtonGroup::buttonClicked, this,
            [this](QAbstractButton* button) { setFilter(button->property("status").toString()); });
    headerRow->addWidget(picker);

    m_done = new QPushButton(QStringLiteral("Done"), header);
    m_done->setObjectName(QStringLiteral("done"));
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    headerRow->addWidget(m_done);
    column->addWidget(header);

    m_explanation = new QLabel(GraphReviewText::explanation(m_filter), this);
    m_explanation->setObjectName(QStringLiteral("explanation"));
    m_explanation->setWordWrap(true);
    m_explanation->setFont(DS::Font::caption());
    // Kept in a variable because the empty-list label further down uses the same palette.
    QPalette secondary = m_explanation->palette();
    secondary.setColor(QPalette::WindowText, DS::Colour::secondary(palette()));
    m_explanation->setPalette(secondary);
    m_explanation->setContentsMargins(padding, 0, padding, padding / 2);
    column->addWidget(m_explanation);

    m_model = new GraphRelationshipModel(this);
    m_delegate = new GraphRelationshipDelegate(*m_model, this);
    // The list and, over it while it is empty, "Nothing here.".
    auto* listArea = new QWidget(this);
    auto* overlay = new QGridLayout(listArea);
    overlay->setContentsMargins(0, 0, 0, 0);
    m_list = new QListView(listArea);
    m_list->setObjectName(QStringLiteral("relationships"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_delegate->takeKeysOf(m_list);
    // Every row is as tall as the first: the view never measures thousands of rows.
    m_list->setUniformItemSizes(true);
    // The keys and the focus frame go by the view's current index, which exists without any
    // selection.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // rows elide; nothing to scroll to
    m_list->setMouseTracking(true);
    overlay->addWidget(m_list, 0, 0);
    column->addWidget(listArea, 1);
    // `update` takes its arguments by value, so the coroutine owns its copies once the signal's
    // references are gone. The returned task is dropped and runs on by itself.
    connect(m_delegate, &GraphRelationshipDelegate::decided, this,
            [this](const GraphRepository::Edge& edge, const QString& status) { update(edge, status); });

    m_empty = new QLabel(QStringLiteral("Nothing here."), listArea);
    m_empty->setObjectName(QStringLiteral("empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setPalette(secondary);
    // The label lies over the list, so mouse events have to pass through it to reach the view.
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->addWidget(m_empty, 0, 0);

    // Comes last because showing the result uses the list, the model and the empty label, which
    // must exist by then.
    load(false);
}

GraphReviewSheet::~GraphReviewSheet() = default;

GraphReviewSheet* GraphReviewSheet::present(KnowledgeStore& knowledge, QWidget* parent)
{
    // The sheet is window-modal, so it is attached to the top-level window and not to the widget
    // inside it that asked.
    auto* sheet = new GraphReviewSheet(knowledge, parent ? parent->window() : nullptr);
    // The sheet deletes itself once closed, so the returned pointer is good only until then.
    // open() returns at once and does not wait for the user.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

const std::vector<GraphRepository::Edge>& GraphReviewSheet::edges() const
{
    return m_model->edges();
}

QAbstractButton* GraphReviewSheet::filterButton(const QString& status) const
{
    for (QAbstractButton* button : m_filters->buttons()) {
        if (button->property("status").toString() == status)
            return button;
    }
    return nullptr;
}

void GraphReviewSheet::setFilter(const QString& status)
{
    if (QAbstractButton* button = filterButton(status); button && !button->isChecked())
        button->setChecked(true);
    // Choosing the current filter again starts no read and leaves the scroll position alone.
    if (status == m_filter)
        return;
    m_filter = status;
    m_explanation->setText(GraphReviewText::explanation(m_filter));
    load(false);
}

QCoro::Task<> GraphReviewSheet::load(bool keepPlace)
{
    const QPointer<GraphReviewSheet> self(this);
    // With two quick filter changes the first read holds 1 and the second 2. If the first answers
    // late, it finds 2 in the member, differs, and its rows are dropped.
    const quint64 generation = ++m_generation;
    m_loading = true;
    std::vector<GraphRepository::Edge> edges;
    // Without a store the rows stay empty and the sheet shows its empty label.
    if (m_knowledge) {
        auto reading = m_knowledge->relationships(QStringList{m_filter});
        edges = co_await std::move(reading);
    }
    // A newer read (another filter, a later decision) decides what is shown.
    if (!self || generation != m_generation)
        co_return;
    // A read that was overtaken returns before this line, so the flag stays set until the newest
    // read is done, and `loaded` is not emitted for the overtaken one.
    m_loading = false;
    showEdges(std::move(edges), keepPlace);
    emit loaded();
}

QCoro::Task<> GraphReviewSheet::update(GraphRepository::Edge edge, QString status)
{
    const QPointer<GraphReviewSheet> self(this);
    if (const QPointer<KnowledgeStore> knowledge = m_knowledge) {
        // Runs to its end even when the sheet closes meanwhile.
        auto writing = knowledge->setApproval(std::move(edge), std::move(status));
        // The write has to finish before the list is read again, or the read could still return
        // the relationship with its old status.
        co_await std::move(writing);
    }
    if (!self)
        co_return;
    // Uses the filter that is current now, which may have changed during the write.
    co_await load(true);
}

void GraphReviewSheet::showEdges(std::vector<GraphRepository::Edge> edges, bool keepPlace)
{
    QScrollBar* scroll = m_list->verticalScrollBar();
    // Taken before the model is reset, since the reset loses the scroll position.
    const int place = scroll->value();
    m_model->setEdges(std::move(edges));
    m_empty->setVisible(m_model->rowCount() == 0);
    if (keepPlace) {
        // Lay the rows out now, so the scroll range is the new list's before the
        // place is given back (a later layout would start at the top again).
        m_list->doItemsLayout();
        // The list can be shorter after a decision: a place of 900 with a new maximum of 860
        // becomes 860, the end of the list.
        scroll->setValue(std::min(place, scroll->maximum()));
    } else {
        // A different filter shows different rows, so the old place would mean nothing.
        m_list->scrollToTop();
    }
}
