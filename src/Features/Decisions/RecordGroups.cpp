#include "Features/Decisions/RecordGroups.h"

#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "Features/Decisions/RecordReviewText.h"
#include "UI/DesignSystem/HeightsByWidth.h"
#include "UI/DesignSystem/PlainText.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

// Rows live in blocks of about this many (at most twice as many before a block
// splits). A change lays out again the block it touches and the list of blocks,
// never every row: Qt measures every item of a layout it activates.
constexpr int blockSize = 24;

// A block's layout keeps its heights for the last widths asked, until it changes:
// Qt's box layout keeps only one, so every untouched block would measure its rows
// again each time the list's scroll area lays out.
class BlockLayout : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;

    int heightForWidth(int width) const override
    {
        return m_heights.at(width, [this](int w) { return QVBoxLayout::heightForWidth(w); });
    }
    int minimumHeightForWidth(int width) const override
    {
        return m_minimumHeights.at(width, [this](int w) { return QVBoxLayout::minimumHeightForWidth(w); });
    }
    // A block's own layout runs before its parent has given it the height of its
    // new rows: squeezed into the old height (or stretched, when a row left),
    // every row of the block would change its height, then change it back once
    // the parent lays the block out, each time measured and drawn again. So the
    // rows always get the heights they ask for; the parent's pass shows them.
    // (A block whose rows all show their edit forms has no wrapped text.)
    void setGeometry(const QRect& rect) override
    {
        const int height = hasHeightForWidth() ? heightForWidth(rect.width()) : sizeHint().height();
        QVBoxLayout::setGeometry(QRect(rect.topLeft(), QSize(rect.width(), height)));
    }
    void invalidate() override
    {
        m_heights.clear();
        m_minimumHeights.clear();
        QVBoxLayout::invalidate();
    }

private:
    mutable HeightsByWidth m_heights;
    mutable HeightsByWidth m_minimumHeights;
};

QVBoxLayout* layoutOf(QWidget* widget)
{
    return static_cast<QVBoxLayout*>(widget->layout());
}

// Puts `order` into `layout`, moving only the widgets out of place, and keeps the
// children in the order shown (the order assistive technology reads them in).
void arrange(QVBoxLayout* layout, const std::vector<QWidget*>& order)
{
    std::vector<bool> moved(order.size(), false);
    for (int at = 0; at < int(order.size()); ++at) {
        QWidget* widget = order[std::size_t(at)];
        QLayoutItem* item = layout->itemAt(at);
        if (!item || item->widget() != widget) {
            if (layout->indexOf(widget) >= 0)
                layout->removeWidget(widget);
            layout->insertWidget(at, widget); // takes the widget from another block too
            moved[std::size_t(at)] = true;
        }
        if (widget->isHidden())
            widget->show();
    }
    for (std::size_t at = order.size(); at-- > 0;) {
        if (!moved[at])
            continue;
        if (at + 1 < order.size())
            order[at]->stackUnder(order[at + 1]);
        else
            order[at]->raise();
    }
}

// Keeps the children in the order shown after `widget` took its place in `layout`.
void keepOrder(QVBoxLayout* layout, QWidget* widget)
{
    const int at = layout->indexOf(widget);
    if (QLayoutItem* after = layout->itemAt(at + 1); after && after->widget())
        widget->stackUnder(after->widget());
    else
        widget->raise();
}

} // namespace

RecordGroups::RecordGroups(bool showsMeeting, RecordRow::ShowSource onShowSource,
                           MeetingIntelligenceStore* intelligence, QWidget* parent)
    : QWidget(parent)
    , m_showsMeeting(showsMeeting)
    , m_onShowSource(std::move(onShowSource))
    , m_intelligence(intelligence)
{
    setObjectName(QStringLiteral("recordGroups"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
}

QLabel* RecordGroups::heading(RecordKind kind)
{
    QLabel*& heading = m_headings[int(kind)];
    if (!heading) {
        heading = PlainText::label(RecordReviewText::groupTitle(kind), this);
        heading->setObjectName(QStringLiteral("groupHeading"));
        heading->setProperty("symbol", RecordReviewText::groupSymbol(kind));
        QFont semibold = heading->font();
        semibold.setWeight(QFont::DemiBold);
        heading->setFont(semibold);
        heading->setContentsMargins(0, 4, 0, 0);
    }
    return heading;
}

QWidget* RecordGroups::newBlock()
{
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("recordBlock"));
    auto* layout = new BlockLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(m_layout->spacing());
    return block;
}

void RecordGroups::setRecords(const std::vector<MeetingRecord>& records)
{
    // The rows of each kind, in list order: the ones kept by id take the record
    // as now stored; the others are made.
    QHash<QString, RecordRow*> kept;
    kept.reserve(qsizetype(records.size()));
    std::vector<std::vector<QWidget*>> wanted(std::size(RecordReviewText::groupOrder));
    for (std::size_t group = 0; group < wanted.size(); ++group) {
        const RecordKind kind = RecordReviewText::groupOrder[group];
        for (const MeetingRecord& record : records) {
            if (record.kind != kind || kept.contains(record.id))
                continue;
            RecordRow* row = m_rows.take(record.id);
            if (row)
                row->setRecord(record);
            else
                row = new RecordRow(record, m_showsMeeting, m_onShowSource, m_intelligence, this);
            kept.insert(record.id, row);
            wanted[group].push_back(row);
        }
    }
    // Rows whose record left the list go at once: hidden now, deleted later, since
    // the row whose own action caused this reload may still be on the stack.
    for (RecordRow* gone : std::as_const(m_rows)) {
        if (QWidget* block = gone->parentWidget(); block && block != this)
            layoutOf(block)->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    m_rows = std::move(kept);

    std::vector<QWidget*> order;
    for (std::size_t group = 0; group < wanted.size(); ++group) {
        const RecordKind kind = RecordReviewText::groupOrder[group];
        std::vector<QWidget*>& blocks = m_blocks[int(kind)];
        placeRows(blocks, wanted[group]);
        if (blocks.empty())
            continue;
        order.push_back(heading(kind));
        order.insert(order.end(), blocks.begin(), blocks.end());
    }
    for (QLabel* unused : std::as_const(m_headings)) {
        if (std::find(order.begin(), order.end(), unused) == order.end()) {
            m_layout->removeWidget(unused);
            unused->hide();
        }
    }
    arrange(m_layout, order);
}

void RecordGroups::updateRecords(const std::vector<MeetingRecord>& records, const Shows& shows,
                                 const QStringList& changed)
{
    const auto recordOf = [&](const QString& id) {
        return std::find_if(records.begin(), records.end(),
                            [&](const MeetingRecord& record) { return record.id == id; });
    };
    // Rows whose record left the list go first, so a kept row is never checked
    // against a neighbour that is about to go.
    for (const QString& id : changed) {
        const auto found = recordOf(id);
        if (found != records.end() && shows(*found))
            continue;
        if (RecordRow* row = m_rows.take(id)) {
            detach(row);
            row->hide();
            row->deleteLater(); // its own action may still be on the stack
        }
    }
    for (const QString& id : changed) {
        const auto found = recordOf(id);
        if (found == records.end() || !shows(*found))
            continue;
        // The row it goes before: the next record of its kind that has a row. As
        // the rows there are in list order, the changes can come in any order.
        RecordRow* next = nullptr;
        for (auto after = found + 1; after != records.end() && !next; ++after)
            if (after->kind == found->kind && shows(*after))
                next = m_rows.value(after->id);
        RecordRow* row = m_rows.value(id);
        if (!row) {
            row = new RecordRow(*found, m_showsMeeting, m_onShowSource, m_intelligence, this);
            m_rows.insert(id, row);
            insert(row, found->kind, next);
            continue;
        }
        // A review never moves a record in the list; should one move all the
        // same, the whole list is placed again.
        if (row->record().kind != found->kind || following(row) != next) {
            std::vector<MeetingRecord> shown;
            std::copy_if(records.begin(), records.end(), std::back_inserter(shown), shows);
            setRecords(shown);
            return;
        }
        row->setRecord(*found);
    }
}

RecordRow* RecordGroups::following(RecordRow* row) const
{
    QWidget* block = row->parentWidget();
    if (const int at = layoutOf(block)->indexOf(row); at + 1 < layoutOf(block)->count())
        return static_cast<RecordRow*>(layoutOf(block)->itemAt(at + 1)->widget());
    const auto kind = m_blocks.constFind(int(row->record().kind));
    if (kind == m_blocks.cend())
        return nullptr;
    const std::vector<QWidget*>& blocks = *kind;
    const auto in = std::find(blocks.begin(), blocks.end(), block);
    if (in == blocks.end() || in + 1 == blocks.end())
        return nullptr;
    return static_cast<RecordRow*>(layoutOf(*(in + 1))->itemAt(0)->widget());
}

void RecordGroups::detach(RecordRow* row)
{
    QWidget* block = row->parentWidget();
    if (!block || block == this)
        return;
    layoutOf(block)->removeWidget(row);
    if (layoutOf(block)->count() > 0)
        return;
    const RecordKind kind = row->record().kind;
    auto& blocks = m_blocks[int(kind)];
    blocks.erase(std::remove(blocks.begin(), blocks.end(), block), blocks.end());
    m_layout->removeWidget(block);
    block->hide();
    block->deleteLater();
    if (blocks.empty()) {
        m_layout->removeWidget(heading(kind));
        heading(kind)->hide();
    }
}

void RecordGroups::insert(RecordRow* row, RecordKind kind, RecordRow* next)
{
    auto& blocks = m_blocks[int(kind)];
    QWidget* block = nullptr;
    int at = 0;
    if (next) {
        block = next->parentWidget();
        at = layoutOf(block)->indexOf(next);
    } else if (!blocks.empty()) {
        block = blocks.back();
        at = layoutOf(block)->count();
    } else {
        // The kind's heading and first block go before the next kind shown.
        int place = m_layout->count();
        const auto& order = RecordReviewText::groupOrder;
        for (auto later = std::find(std::begin(order), std::end(order), kind) + 1; later != std::end(order); ++later) {
            if (!m_blocks[int(*later)].empty()) {
                place = m_layout->indexOf(heading(*later));
                break;
            }
        }
        block = newBlock();
        blocks.push_back(block);
        QLabel* title = heading(kind);
        m_layout->insertWidget(place, title);
        m_layout->insertWidget(place + 1, block);
        keepOrder(m_layout, block);
        keepOrder(m_layout, title);
        title->show();
        block->show();
    }
    QVBoxLayout* layout = layoutOf(block);
    layout->insertWidget(at, row);
    keepOrder(layout, row);
    row->show();
    if (layout->count() > 2 * blockSize)
        split(kind, block);
}

void RecordGroups::split(RecordKind kind, QWidget* block)
{
    auto& blocks = m_blocks[int(kind)];
    QWidget* rest = newBlock();
    blocks.insert(std::find(blocks.begin(), blocks.end(), block) + 1, rest);
    m_layout->insertWidget(m_layout->indexOf(block) + 1, rest);
    keepOrder(m_layout, rest);
    QVBoxLayout* from = layoutOf(block);
    std::vector<QWidget*> moving;
    for (int at = blockSize; at < from->count(); ++at)
        moving.push_back(from->itemAt(at)->widget());
    arrange(layoutOf(rest), moving);
    rest->show();
}

void RecordGroups::placeRows(std::vector<QWidget*>& blocks, const std::vector<QWidget*>& rows)
{
    // Where the rows are now.
    QHash<QWidget*, std::size_t> blockOf;
    std::vector<QWidget*> shown;
    for (std::size_t at = 0; at < blocks.size(); ++at) {
        QVBoxLayout* layout = layoutOf(blocks[at]);
        for (int item = 0; item < layout->count(); ++item) {
            QWidget* row = layout->itemAt(item)->widget();
            blockOf.insert(row, at);
            shown.push_back(row);
        }
    }
    std::size_t next = 0;
    for (QWidget* row : rows)
        if (next < shown.size() && shown[next] == row)
            ++next;
    const bool keepsOrder = next == shown.size();

    std::vector<std::vector<QWidget*>> contents;
    if (keepsOrder && !blocks.empty()) {
        // A new row joins the block of the row before it (the first block at the top).
        contents.resize(blocks.size());
        std::size_t current = 0;
        for (QWidget* row : rows) {
            if (const auto found = blockOf.constFind(row); found != blockOf.cend())
                current = *found;
            contents[current].push_back(row);
        }
    } else {
        // The first list, or one that reorders the rows: blocks afresh.
        for (std::size_t at = 0; at < rows.size(); at += blockSize)
            contents.emplace_back(rows.begin() + std::ptrdiff_t(at),
                                  rows.begin() + std::ptrdiff_t(std::min(rows.size(), at + blockSize)));
    }
    // A block grown to twice its size splits.
    for (std::size_t at = 0; at < contents.size(); ++at) {
        if (contents[at].size() <= 2 * blockSize)
            continue;
        std::vector<QWidget*> rest(contents[at].begin() + blockSize, contents[at].end());
        contents[at].resize(blockSize);
        contents.insert(contents.begin() + std::ptrdiff_t(at) + 1, std::move(rest));
    }
    contents.erase(std::remove_if(contents.begin(), contents.end(), [](const auto& rows) { return rows.empty(); }),
                   contents.end());

    // As many blocks as there are contents: the first blocks are kept, in order.
    while (blocks.size() < contents.size())
        blocks.push_back(newBlock());
    for (std::size_t at = 0; at < contents.size(); ++at)
        arrange(layoutOf(blocks[at]), contents[at]);
    for (std::size_t at = contents.size(); at < blocks.size(); ++at) {
        m_layout->removeWidget(blocks[at]);
        blocks[at]->hide();
        blocks[at]->deleteLater();
    }
    blocks.resize(contents.size());
}

QList<RecordRow*> RecordGroups::rows() const
{
    QList<RecordRow*> shown;
    for (int at = 0; at < m_layout->count(); ++at) {
        QWidget* widget = m_layout->itemAt(at)->widget();
        if (!widget || widget->objectName() != QLatin1String("recordBlock"))
            continue;
        QVBoxLayout* block = layoutOf(widget);
        for (int item = 0; item < block->count(); ++item)
            if (auto* row = qobject_cast<RecordRow*>(block->itemAt(item)->widget()))
                shown << row;
    }
    return shown;
}
