/*
 * Draws records and their headings as one widget as tall as its content, which scrolls with the
 * page around it, and turns mouse, keyboard and menu input into store operations. A model change
 * or resize runs relayout, which stacks the rows using cached or estimated heights; painting then
 * measures the exposed rows and corrects the positions. Drawing, hit testing and form placement
 * take the same rowState and delegate geometry, so they must stay in step. Store operations go
 * through perform, a coroutine that may outlive the row, the form and the list itself.
 */
#include "Features/Decisions/RecordGroups.h"

#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "Features/Decisions/RecordAccessibility.h"
#include "Features/Decisions/RecordEditForm.h"
#include "UI/DesignSystem/PlainText.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <utility>

using RecordReviewText::MenuAction;

namespace {

// The row may be gone when the store returns (the reload its own action caused),
// and so may the list.
QCoro::Task<> performOn(QPointer<RecordGroups> view, QPointer<MeetingIntelligenceStore> store, MeetingRecord record,
                        std::function<QCoro::Task<>(MeetingIntelligenceStore&, MeetingRecord)> operation,
                        std::function<void(RecordGroups&)> after)
{
    // A missing store skips just the operation: the follow-up and the finished signal still run,
    // so a waiting caller is not left hanging. The parameters are taken by value because they must
    // live in the coroutine across the suspension.
    if (store)
        co_await operation(*store, std::move(record));
    if (!view)
        co_return;
    // The follow-up comes before the signal, so listeners find its effect in place, such as the
    // edit form already closed after a save.
    if (after)
        after(*view);
    emit view->actionFinished();
}

} // namespace

RecordGroups::RecordGroups(bool showsMeeting, ShowSource onShowSource, MeetingIntelligenceStore* intelligence,
                           QWidget* parent)
    : QAbstractItemView(parent)
    , m_showsMeeting(showsMeeting)
    , m_onShowSource(std::move(onShowSource))
    , m_intelligence(intelligence)
{
    RecordAccessibility::install();
    setObjectName(QStringLiteral("recordGroups"));
    setAccessibleName(QStringLiteral("Decisions, requirements and action items"));
    setFrameShape(QFrame::NoFrame);
    // The widget is fixed to the height of its content, so it has nothing to scroll itself; the
    // surrounding page does that.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_model = new RecordListModel(this);
    m_model->setShowsMeeting(showsMeeting);
    m_delegate = new RecordRowDelegate(showsMeeting, this);
    setModel(m_model);
    setItemDelegate(m_delegate);
    // An inserted, removed or changed row can move all rows below it, so each of these signals
    // leads to the same full layout. They are connected after setModel, which lets the base view
    // bring its current index up to date before rowState reads it.
    const auto changed = [this] { relayout(); };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(m_model, &QAbstractItemModel::modelReset, this, changed);
    connect(m_model, &QAbstractItemModel::dataChanged, this, changed);
    relayout();
}

RecordGroups::~RecordGroups() = default;

void RecordGroups::setRecords(const std::vector<MeetingRecord>& records)
{
    // The model's signals run relayout within this call, while an edited record may already be
    // missing. placeForm therefore tolerates an id without a row, and the check below closes the
    // form afterwards.
    m_model->setRecords(records);
    // The record being edited left the list: its form goes, nothing is stored.
    if (m_editingID && rowOfRecord(*m_editingID) < 0)
        closeForm(false);
}

std::vector<MeetingRecord> RecordGroups::shownRecords() const
{
    std::vector<MeetingRecord> shown;
    for (const RecordListItem& item : m_model->rows())
        if (!item.isHeading())
            shown.push_back(item.record);
    return shown;
}

// Gives null for a row outside the model, including the -1 of an invalid index or an unknown id,
// so callers can pass such rows on unchecked. The pointer leads into the model's own rows and must
// not be kept across a change of records.
const RecordListItem* RecordGroups::itemAt(int row) const
{
    return row >= 0 && row < m_model->rowCount() ? &m_model->at(row) : nullptr;
}

int RecordGroups::rowOfRecord(const QString& id) const
{
    return m_model->rowOfRecord(id);
}

const MeetingRecord* RecordGroups::record(const QString& id) const
{
    const RecordListItem* item = itemAt(rowOfRecord(id));
    // A heading counts as no record, so callers need to test for null alone.
    return item && !item->isHeading() ? &item->record : nullptr;
}

RecordRowDelegate::Look RecordGroups::look(const QString& id) const
{
    const int row = rowOfRecord(id);
    const RecordListItem* item = itemAt(row);
    return item ? m_delegate->look(*item, rowState(row)) : RecordRowDelegate::Look{};
}

RecordRowDelegate::Parts RecordGroups::parts(const QString& id) const
{
    const int row = rowOfRecord(id);
    const RecordListItem* item = itemAt(row);
    if (!item)
        return {};
    return m_delegate->parts(visualRect(m_model->index(row)), *item, rowState(row));
}

// Gathers what the delegate must know about a row beyond its record. Measuring, painting and hit
// testing all call this, since a part drawn from one state and tested with another would answer
// clicks in the wrong place. Headings and rows out of range get the default state.
RecordRowDelegate::RowState RecordGroups::rowState(int row) const
{
    RecordRowDelegate::RowState state;
    const RecordListItem* item = itemAt(row);
    if (!item || item->isHeading())
        return state;
    state.hasJump = bool(m_onShowSource) && item->record.sourceTimeMs.has_value();
    // Both conditions matter: while the form is being set up or closed, one of the two can be set
    // without the other, and the row then keeps its ordinary height.
    if (m_form && m_editingID == item->record.id)
        state.formHeight = m_form->sizeHint().height();
    state.current = currentIndex().row() == row;
    state.viewFocused = hasFocus();
    if (state.current)
        state.focused = m_focusedAction;
    if (row == m_hoverRow)
        state.hovered = m_hoverAction;
    // A press is tied to the record's id while hover is tied to the row number: a reload between
    // press and release may shift the rows, and the press has to stay with its record.
    if (item->record.id == m_pressedID)
        state.pressed = m_pressedAction;
    return state;
}

QString RecordGroups::currentID() const
{
    const RecordListItem* item = itemAt(currentIndex().row());
    return item && !item->isHeading() ? item->record.id : QString();
}

void RecordGroups::setCurrentRecord(const QString& id)
{
    const int row = rowOfRecord(id);
    if (row >= 0)
        setCurrentIndex(m_model->index(row));
}

// --- Layout

int RecordGroups::rowWidth() const
{
    // At least 1, so that text is not laid out at zero width before the list has been given a
    // size.
    return std::max(1, viewport()->width());
}

// Never measures text: a row holding the form takes its height from the form, a row measured
// before takes the cached height, and any other row gets the delegate's estimate until it is
// painted. This keeps relayout cheap for long lists.
int RecordGroups::rowHeight(int row)
{
    const RecordListItem& item = m_model->at(row);
    const RecordRowDelegate::RowState state = rowState(row);
    if (state.formHeight >= 0) // no text to lay out
        return m_delegate->heightFor(item, state, rowWidth());
    const auto found = m_measured.constFind(m_model->key(row));
    if (found != m_measured.cend() && found->width == rowWidth() && found->item == item)
        return found->height;
    return m_delegate->estimate(item, state, rowWidth());
}

// Rebuilds all row positions from the top. Heights of 40, 60 and 30 give tops of 0, 40 and 100 and
// a content height of 130. The tops are therefore in ascending order, which the binary searches
// elsewhere depend on.
void RecordGroups::relayout()
{
    const int count = m_model->rowCount();
    m_tops.resize(std::size_t(count));
    m_heights.resize(std::size_t(count));
    int y = 0;
    for (int row = 0; row < count; ++row) {
        m_tops[std::size_t(row)] = y;
        m_heights[std::size_t(row)] = rowHeight(row);
        y += m_heights[std::size_t(row)];
    }
    // Records that left the list are forgotten once they are many.
    if (m_measured.size() > 2 * count + 64) {
        // With 10 rows this happens once more than 84 measurements are held. The slack lets
        // records that leave and soon return, as under a changing filter, keep their heights.
        QHash<QString, Measured> kept;
        for (int row = 0; row < count; ++row)
            if (const auto found = m_measured.constFind(m_model->key(row)); found != m_measured.cend())
                kept.insert(found.key(), *found);
        m_measured = std::move(kept);
    }
    setContentHeight(y);
    placeForm();
    viewport()->update();
}

// Replaces estimates with real heights for the rows that overlap the area, then shifts the rows
// below. Called from paintEvent, so the cost of text layout falls on rows that are about to be
// seen.
void RecordGroups::measureWithin(const QRect& area)
{
    if (m_tops.empty())
        return;
    // Measuring a row moves the ones below it, which may bring others into the
    // area; each round measures only rows not measured yet, so it ends.
    for (int round = 0; round < 16; ++round) {
        // Finds the first row starting below the area's top edge and steps back one, to the row
        // that covers the edge. With tops 0, 40 and 100 and an edge at 50, the search stops at row
        // 2 and the loop starts at row 1.
        const auto first = std::upper_bound(m_tops.begin(), m_tops.end(), area.top());
        int row = first == m_tops.begin() ? 0 : int(first - m_tops.begin() - 1);
        int changed = -1;
        for (; row < int(m_tops.size()) && m_tops[std::size_t(row)] <= area.bottom(); ++row) {
            const RecordListItem& item = m_model->at(row);
            const RecordRowDelegate::RowState state = rowState(row);
            if (state.formHeight >= 0)
                continue;
            const QString key = m_model->key(row);
            Measured& known = m_measured[key];
            // A measurement holds only for the same width and an equal item, so a resize or an
            // edited record causes a new one.
            if (known.width == rowWidth() && known.item == item)
                continue;
            ++m_measuredRows;
            known = Measured{item, rowWidth(), m_delegate->heightFor(item, state, rowWidth())};
            if (known.height != m_heights[std::size_t(row)]) {
                m_heights[std::size_t(row)] = known.height;
                if (changed < 0)
                    changed = row;
            }
        }
        // No height differed from what was assumed, so the positions are right and no further row
        // can have entered the area.
        if (changed < 0)
            break;
        // Rows above the first changed one keep their place. If row 1 at top 40 grows from 60 to
        // 80, row 2 moves from 100 to 120 and the rest follow.
        for (int at = changed + 1; at < int(m_tops.size()); ++at)
            m_tops[std::size_t(at)] = m_tops[std::size_t(at - 1)] + m_heights[std::size_t(at - 1)];
        setContentHeight(m_tops.back() + m_heights.back());
        placeForm();
    }
}

void RecordGroups::setContentHeight(int height)
{
    if (height == m_contentHeight)
        return;
    // Stored before the widget is resized, because the resize runs relayout again; that inner call
    // then finds the same height and stops here instead of recursing.
    m_contentHeight = height;
    // Makes the next paint check once more whether the page's scroll bar is about to change.
    m_heightPainted = false;
    // A new height lays the page out again: never from within a paint.
    if (m_painting) {
        // One timer serves any number of changes made before it fires. It reads m_contentHeight
        // when it runs, so the latest height wins, and having the list as its context it is
        // dropped if the list is destroyed.
        if (!m_heightQueued) {
            m_heightQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_heightQueued = false;
                setFixedHeight(std::max(0, m_contentHeight));
            });
        }
        return;
    }
    setFixedHeight(std::max(0, height));
}

QSize RecordGroups::sizeHint() const
{
    return {QAbstractItemView::sizeHint().width(), std::max(0, m_contentHeight)};
}

QSize RecordGroups::minimumSizeHint() const
{
    // The whole content is the minimum height, so a layout cannot squeeze rows out of sight; a
    // minimum width of 0 leaves the width to the page.
    return {0, std::max(0, m_contentHeight)};
}

// Rectangles are in viewport coordinates with no scroll offset. The positions lag behind the model
// until relayout has run, so a row that is in the model but not yet laid out gets an empty
// rectangle.
QRect RecordGroups::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= int(m_tops.size()))
        return {};
    const auto row = std::size_t(index.row());
    return {0, m_tops[row], rowWidth(), m_heights[row]};
}

QModelIndex RecordGroups::indexAt(const QPoint& point) const
{
    if (m_tops.empty() || point.x() < 0 || point.x() >= rowWidth())
        return {};
    // Same search as in measureWithin. With tops 0, 40 and 100 and a last height of 30, y = 99
    // finds row 1, while y = 130 lies past the last row and finds nothing.
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end(), point.y());
    if (after == m_tops.begin())
        return {};
    const auto row = std::size_t(after - m_tops.begin() - 1);
    if (point.y() >= m_tops[row] + m_heights[row])
        return {};
    return m_model->index(int(row));
}

void RecordGroups::scrollTo(const QModelIndex& index, ScrollHint)
{
    // The list scrolls with the page it is on.
    const QRect rect = visualRect(index);
    if (!rect.isValid())
        return;
    // Looks for the nearest scroll area whose page contains this list; without one, nothing is
    // scrolled.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(ancestor);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(this))
            continue;
        const QPoint centre = viewport()->mapTo(area->widget(), rect.center());
        // The row's centre plus this margin covers the whole row and 8 pixels more: a row 100 high
        // gives 58. Half the viewport is the limit, so in a viewport 80 high the margin is 40 and
        // a tall row is simply centred.
        const int margin = std::min(rect.height() / 2 + 8, area->viewport()->height() / 2);
        area->ensureVisible(centre.x(), centre.y(), 0, margin);
        return;
    }
}

void RecordGroups::placeForm()
{
    if (!m_form || !m_editingID)
        return;
    const int row = rowOfRecord(*m_editingID);
    const RecordListItem* item = itemAt(row);
    if (!item)
        return;
    const QRect form = m_delegate->parts(visualRect(m_model->index(row)), *item, rowState(row)).form;
    // The delegate answers in viewport coordinates, but the form is a child of the list, so the
    // viewport's offset within the list is added.
    m_form->setGeometry(form.translated(viewport()->geometry().topLeft()));
}

void RecordGroups::updateRow(int row)
{
    // Rows out of range are ignored, so callers may pass -1 or a row number remembered from before
    // a reload.
    if (row >= 0 && row < int(m_tops.size()))
        viewport()->update(visualRect(m_model->index(row)));
}

// Tells whether the page's scroll area still shows or hides its vertical bar contrary to what the
// page's height calls for, which means the list's width is about to change.
bool RecordGroups::scrollBarPending() const
{
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(ancestor);
        if (!area || !area->widgetResizable() || !area->widget() || !area->widget()->isAncestorOf(this))
            continue;
        // Under any other policy the bar does not come and go with the height, so there is nothing
        // to wait for.
        if (area->verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded)
            return false;
        // What the area will give the page once it has laid it out for the
        // list's height (it may not have yet).
        const QWidget* page = area->widget();
        // The viewport's size as if no bars were shown, so the answer does not depend on the bar's
        // present state.
        const QSize room = area->maximumViewportSize();
        int wanted = page->minimumSizeHint().height();
        if (page->hasHeightForWidth())
            wanted = std::max(wanted, page->heightForWidth(room.width()));
        // A page that wants 900 in a room of 600 needs a bar: while it is still hidden the two
        // sides differ and the result is true. Once it shows, they agree.
        return (wanted > room.height()) != area->verticalScrollBar()->isVisibleTo(area);
    }
    return false;
}

void RecordGroups::paintEvent(QPaintEvent* event)
{
    // Makes setContentHeight postpone the resize while rows are measured here. The rollback clears
    // the flag on each way out of the method.
    const QScopedValueRollback painting(m_painting, true);
    // The page's scroll area shows or hides its bar a moment after the list's
    // new height changed its range (a queued call), and the list's width changes
    // with it: rows measured and drawn now would be measured and drawn again at
    // once (a list opened with a page of records would lay out its rows twice).
    // So the first paint at a new height waits for the bar, once.
    if (!std::exchange(m_heightPainted, true) && scrollBarPending()) {
        QTimer::singleShot(0, viewport(), qOverload<>(&QWidget::update));
        return;
    }
    // Must come before drawing, because it can move the rows. If the content height changes too,
    // the postponed resize leads to relayout, which repaints the whole viewport.
    measureWithin(event->rect());
    if (m_tops.empty())
        return;
    QPainter painter(viewport());
    const QRect area = event->rect();
    const auto first = std::upper_bound(m_tops.begin(), m_tops.end(), area.top());
    int row = first == m_tops.begin() ? 0 : int(first - m_tops.begin() - 1);
    for (; row < int(m_tops.size()) && m_tops[std::size_t(row)] <= area.bottom(); ++row)
        m_delegate->paintRow(&painter, visualRect(m_model->index(row)), m_model->at(row), rowState(row), this);
}

void RecordGroups::resizeEvent(QResizeEvent* event)
{
    QAbstractItemView::resizeEvent(event);
    // A new width makes the cached heights unusable, so those rows fall back to estimates until
    // they are painted.
    relayout();
}

// --- Actions

void RecordGroups::perform(const QString& id,
                           std::function<QCoro::Task<>(MeetingIntelligenceStore&, MeetingRecord)> operation,
                           std::function<void(RecordGroups&)> after)
{
    const MeetingRecord* shown = record(id);
    if (!shown)
        return;
    // The record is copied here because the operation may reload the model and invalidate the
    // pointer. A QCoro task starts at once and runs on after this local handle is gone, so perform
    // returns without waiting for the store.
    auto running = performOn(this, m_intelligence, *shown, std::move(operation), std::move(after));
}

// Buttons, keys and menus meet here. The record is looked up again by id, so an action on one that
// has left the list does nothing.
void RecordGroups::trigger(const QString& id, Action action)
{
    const MeetingRecord* shown = record(id);
    if (!shown)
        return;
    switch (action) {
    case Action::showSource:
        if (m_onShowSource && shown->sourceTimeMs)
            m_onShowSource(*shown->sourceTimeMs);
        return;
    case Action::approve:
        // An approval that arrives for a record already decided is dropped here. Rejecting has no
        // such test, since the menu uses it as well; the Delete key makes its own check.
        if (shown->approval == RecordApproval::pending)
            perform(id, [](MeetingIntelligenceStore& store, MeetingRecord record) { return store.approve(std::move(record)); });
        return;
    case Action::reject:
        perform(id, [](MeetingIntelligenceStore& store, MeetingRecord record) { return store.reject(std::move(record)); });
        return;
    case Action::more: {
        const int row = rowOfRecord(id);
        const QRect more = m_delegate->parts(visualRect(m_model->index(row)), m_model->at(row), rowState(row)).more;
        // The menu opens under the More button, or under the row's lower left corner when the
        // delegate gives that button no rectangle.
        showMenu(id, viewport()->mapToGlobal(more.isNull() ? visualRect(m_model->index(row)).bottomLeft()
                                                            : more.bottomLeft()));
        return;
    }
    }
}

std::unique_ptr<QMenu> RecordGroups::menu(const QString& id)
{
    auto shown = std::make_unique<QMenu>(this);
    shown->setObjectName(QStringLiteral("recordMenu"));
    shown->setTitle(QStringLiteral("More actions"));
    const MeetingRecord* item = record(id);
    // An unknown id or a heading yields an empty menu rather than null, so callers need no check.
    if (!item)
        return shown;
    for (const auto& entry : RecordReviewText::menuItems(*item)) {
        const MenuAction action = entry.action;
        // Captures the id, not the record pointer: the list may reload while the menu is open, and
        // the id is looked up when an entry is chosen.
        shown->addAction(entry.label, this, [this, id, action] { runMenuAction(id, action); });
    }
    return shown;
}

void RecordGroups::showMenu(const QString& id, const QPoint& globalPosition)
{
    // popup returns at once, so a unique_ptr would destroy the menu while it is still on screen.
    // Ownership passes to the menu, which deletes itself when closed.
    QMenu* shown = menu(id).release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(globalPosition);
}

void RecordGroups::runMenuAction(const QString& id, MenuAction action)
{
    switch (action) {
    case MenuAction::edit:
        startEditing(id);
        return;
    case MenuAction::reopen:
    case MenuAction::markDone:
    case MenuAction::markSuperseded: {
        // The result is dereferenced directly, so an action added to these cases also needs a
        // status in statusOf.
        const QString status = *RecordReviewText::statusOf(action);
        perform(id, [status](MeetingIntelligenceStore& store, MeetingRecord record) {
            return store.setStatus(std::move(record), status);
        });
        return;
    }
    case MenuAction::reject:
        trigger(id, Action::reject);
        return;
    case MenuAction::moveBackToReview:
        perform(id, [](MeetingIntelligenceStore& store, MeetingRecord record) {
            return store.moveBackToReview(std::move(record));
        });
        return;
    }
}

// --- The edit form

void RecordGroups::startEditing(const QString& id)
{
    const MeetingRecord* shown = record(id);
    if (!shown)
        return;
    // Asking again for the record already being edited keeps the typed text and just returns focus
    // to the form.
    if (m_editingID == id && m_form) {
        m_form->setFocus();
        return;
    }
    // Only one form exists at a time; opening another discards unsaved text in the previous one.
    closeForm(false);
    m_editingID = id;
    // A child of the list itself: a screen reader finds it among the list's rows.
    m_form = new RecordEditForm(shown->title, shown->description, this);
    connect(m_form, &RecordEditForm::saveRequested, this, &RecordGroups::save);
    connect(m_form, &RecordEditForm::cancelRequested, this, &RecordGroups::cancelEditing);
    setCurrentRecord(id);
    // Runs once both the id and the form are set, as rowState needs the two to reserve the form's
    // height. The form is thus in place before it is shown, and the later scrollTo works with the
    // row's final rectangle.
    relayout();
    m_form->show();
    m_form->raise();
    m_form->setFocus();
    scrollTo(m_model->index(rowOfRecord(id)));
}

void RecordGroups::save()
{
    if (!m_form || !m_editingID)
        return;
    // The texts are copied now because the form may be closed, or replaced by another record's,
    // before the store has finished.
    const QString title = m_form->title();
    const QString detail = m_form->description();
    const QString id = *m_editingID;
    // The store trims the title and ignores a blank one; the form closes either way.
    perform(id,
            [title, detail](MeetingIntelligenceStore& store, MeetingRecord record) {
                return store.edit(std::move(record), title, detail);
            },
            [id](RecordGroups& view) {
                // The user may have started editing another record in the meantime, and that form
                // must stay open.
                if (view.m_editingID == id)
                    view.closeForm(true);
            });
}

void RecordGroups::cancelEditing()
{
    // Focus goes back to the row only if it was inside the form; if the user has already moved
    // elsewhere, it is left there.
    closeForm(m_form && m_form->isAncestorOf(QApplication::focusWidget()));
}

void RecordGroups::closeForm(bool focusRow)
{
    if (!m_editingID && !m_form)
        return;
    // The id and the form are both cleared before relayout, so the row returns to its ordinary
    // height. The id is kept aside for restoring focus below.
    const std::optional<QString> id = std::exchange(m_editingID, std::nullopt);
    if (m_form) {
        RecordEditForm* form = m_form;
        m_form = nullptr;
        form->hide();
        form->deleteLater(); // its own button may still be in its click handler
    }
    relayout();
    if (focusRow && id && rowOfRecord(*id) >= 0) {
        // The row itself, not one of its actions: a second Return does nothing.
        setCurrentRecord(*id);
        // Needed even after setCurrentRecord: if the row was already current, currentChanged does
        // not run and an action focused earlier would remain.
        setFocusedAction(std::nullopt);
        setFocus(Qt::OtherFocusReason);
        scrollTo(currentIndex());
    }
}

// --- Keyboard

QModelIndex RecordGroups::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = m_model->rowCount();
    const auto isRecord = [this](int row) { return itemAt(row) && !itemAt(row)->isHeading(); };
    // Finds the nearest record in one direction, skipping headings, and returns the starting row
    // if there is none. Starting from -1 or count therefore finds the first or last record; in a
    // list without records the start comes back and isRecord rejects it.
    const auto step = [&](int from, int by) {
        for (int row = from + by; row >= 0 && row < count; row += by)
            if (isRecord(row))
                return row;
        return from;
    };
    int row = currentIndex().row();
    // With no record current, every move lands on the first.
    if (!isRecord(row)) {
        row = step(-1, 1);
        return isRecord(row) ? m_model->index(row) : QModelIndex();
    }
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        row = step(row, -1);
        break;
    case MoveDown:
    case MoveNext:
        row = step(row, 1);
        break;
    case MoveHome:
        row = step(-1, 1);
        break;
    case MoveEnd:
        row = step(count, -1);
        break;
    case MovePageUp:
    case MovePageDown: {
        const int by = cursorAction == MovePageUp ? -1 : 1;
        // The list is as tall as its content, so a page is the part of it that can currently be
        // seen.
        const int page = std::max(1, visibleRegion().boundingRect().height());
        int travelled = 0;
        // Moves by at least one record and stops once the distance reaches a page: with a page of
        // 100 and records 40 high it advances three, to 120. Headings passed on the way are not
        // counted.
        for (int next = step(row, by); next != row && travelled < page; next = step(row, by)) {
            travelled += m_heights[std::size_t(next)];
            row = next;
        }
        break;
    }
    default:
        break;
    }
    return isRecord(row) ? m_model->index(row) : QModelIndex();
}

void RecordGroups::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // The focused action belonged to the row being left. It is reset directly, not through
    // setFocusedAction, so that the move is announced once.
    m_focusedAction.reset();
    updateRow(previous.row());
    updateRow(current.row());
    announceFocus();
}

void RecordGroups::setFocusedAction(std::optional<Action> action)
{
    // Without this, pressing a key that changes nothing would make a screen reader repeat itself.
    if (action == m_focusedAction)
        return;
    m_focusedAction = action;
    updateRow(currentIndex().row());
    announceFocus();
}

void RecordGroups::announceFocus()
{
    emit focusMoved();
    // focusMoved goes out in any case, but assistive technology is told only while the list really
    // has keyboard focus.
    if (!hasFocus() || !QAccessible::isActive())
        return;
    if (QAccessibleInterface* focused = RecordAccessibility::focusedInterface(this)) {
        QAccessibleEvent event(focused, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void RecordGroups::keyPressEvent(QKeyEvent* event)
{
    const QString id = currentID();
    const MeetingRecord* current = record(id);
    const std::vector<Action> actions =
        current ? RecordRowDelegate::actionsOf(*current, bool(m_onShowSource)) : std::vector<Action>{};
    // Also the end when the focused action is no longer offered, for example after a change to the
    // record; the keys then behave as if the row itself had focus.
    const auto at = m_focusedAction ? std::find(actions.begin(), actions.end(), *m_focusedAction) : actions.end();
    // Shift is left out on purpose of the test, so it does not block these keys; Ctrl, Alt and
    // Meta leave the arrows to the base class.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    switch (event->key()) {
    case Qt::Key_Right:
        if (current && plain) {
            // Right goes from the row to its first action and stops at the last one. front()
            // relies on actionsOf offering at least one action for every record.
            if (at == actions.end())
                setFocusedAction(actions.front());
            else if (at + 1 != actions.end())
                setFocusedAction(*(at + 1));
            event->accept();
            return;
        }
        break;
    case Qt::Key_Left:
        if (current && plain) {
            // Left from the first action returns to the row itself, the reverse of how Right
            // entered.
            if (at != actions.end())
                setFocusedAction(at == actions.begin() ? std::nullopt : std::optional(*(at - 1)));
            event->accept();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Only an action in focus is pressed: the row itself does nothing.
        if (current && at != actions.end() && plain)
            trigger(id, *at);
        event->accept();
        return;
    case Qt::Key_Delete:
        if (current && current->approval == RecordApproval::pending && plain)
            trigger(id, Action::reject);
        event->accept();
        return;
    case Qt::Key_F2:
        if (current)
            runMenuAction(id, MenuAction::edit);
        event->accept();
        return;
    case Qt::Key_F10:
        if (current && (event->modifiers() & Qt::ShiftModifier)) {
            trigger(id, Action::more);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Menu:
        if (current)
            trigger(id, Action::more);
        event->accept();
        return;
    case Qt::Key_Escape:
        if (m_focusedAction) {
            setFocusedAction(std::nullopt);
            event->accept();
            return;
        }
        // With no action in focus, Escape is passed up so that a parent can use it.
        event->ignore();
        return;
    default:
        break;
    }
    QAbstractItemView::keyPressEvent(event);
}

void RecordGroups::focusInEvent(QFocusEvent* event)
{
    QAbstractItemView::focusInEvent(event);
    // Entering the list with no current record selects the first, so the arrow and action keys
    // work at once.
    if (currentID().isEmpty()) {
        if (const QModelIndex first = moveCursor(MoveHome, Qt::NoModifier); first.isValid())
            setCurrentIndex(first);
    }
    updateRow(currentIndex().row());
    announceFocus();
}

void RecordGroups::focusOutEvent(QFocusEvent* event)
{
    QAbstractItemView::focusOutEvent(event);
    // The row's look depends on hasFocus, so it has to be redrawn when focus leaves.
    updateRow(currentIndex().row());
}

// --- Mouse

void RecordGroups::setHover(int row, std::optional<Action> action)
{
    if (row == m_hoverRow && action == m_hoverAction)
        return;
    // Both the old and the new row are redrawn; -1 stands for no row, which updateRow ignores.
    updateRow(m_hoverRow);
    m_hoverRow = row;
    m_hoverAction = action;
    updateRow(row);
    viewport()->setCursor(action == Action::showSource ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void RecordGroups::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const RecordListItem* item = itemAt(index.row());
    if (!item || item->isHeading() || event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    setCurrentIndex(index);
    // Pressing only remembers the record and the action under the pointer; the action runs on
    // release. The state is read after the row became current, so the hit test matches the row as
    // it will be drawn.
    m_pressedID = item->record.id;
    m_pressedAction = m_delegate->actionAt(visualRect(index), *item, rowState(index.row()), event->position().toPoint());
    updateRow(index.row());
    event->accept();
}

void RecordGroups::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const RecordListItem* item = itemAt(index.row());
    std::optional<Action> action;
    if (item)
        action = m_delegate->actionAt(visualRect(index), *item, rowState(index.row()), event->position().toPoint());
    setHover(item ? index.row() : -1, action);
    event->accept();
}

void RecordGroups::mouseReleaseEvent(QMouseEvent* event)
{
    // The press is cleared first, so no button stays drawn as pressed whatever happens next,
    // including a menu opening or a reload.
    const QString pressedID = std::exchange(m_pressedID, QString());
    const std::optional<Action> pressed = std::exchange(m_pressedAction, std::nullopt);
    updateRow(rowOfRecord(pressedID));
    event->accept();
    if (!pressed || event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    const RecordListItem* item = itemAt(index.row());
    if (!item || item->isHeading() || item->record.id != pressedID)
        return;
    // The release must hit the same action of the same record, so dragging off a button before
    // letting go cancels the click.
    if (m_delegate->actionAt(visualRect(index), *item, rowState(index.row()), event->position().toPoint()) == pressed)
        trigger(pressedID, *pressed);
}

void RecordGroups::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Two quick clicks on a button are two clicks, nothing more.
    mousePressEvent(event);
}

void RecordGroups::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu asked for by key has no meaningful pointer position, so it opens at the current row's
    // More button.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        if (!currentID().isEmpty())
            trigger(currentID(), Action::more);
        event->accept();
        return;
    }
    const QModelIndex index = indexAt(event->pos()); // viewport coordinates
    const RecordListItem* item = itemAt(index.row());
    if (item && !item->isHeading()) {
        // Makes the clicked row current first, so it is visible which record the open menu belongs
        // to.
        setCurrentIndex(index);
        showMenu(item->record.id, event->globalPos());
    }
    event->accept();
}

bool RecordGroups::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Leave:
        // No move event follows once the pointer has left, so the hover look is cleared here.
        setHover(-1, std::nullopt);
        break;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const RecordListItem* item = itemAt(index.row());
        const QString text =
            item ? m_delegate->toolTipAt(visualRect(index), *item, rowState(index.row()), help->pos()) : QString();
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // Passing the row's rectangle makes Qt hide the tip as soon as the pointer leaves that
            // row.
            QToolTip::showText(help->globalPos(), PlainText::toolTip(text), viewport(), visualRect(index));
        }
        return true;
    }
    default:
        break;
    }
    return QAbstractItemView::viewportEvent(event);
}
