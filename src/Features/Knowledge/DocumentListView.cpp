/*
 * Sizes the list to its model, animates spinners and turns input into signals. Resets, insertions
 * and removals refit the fixed height; resets, insertions and data changes may start the timer,
 * whose ticks run turnSpinners. That method passes the phase to the delegate and repaints the
 * visible spinner rows. Double clicks, context menus and drops leave as signals for the owner to
 * act on.
 */
#include "Features/Knowledge/DocumentListView.h"

#include "Features/Knowledge/DocumentListModel.h"
#include "Features/Knowledge/DocumentRowDelegate.h"
#include "Features/Knowledge/KnowledgeViewText.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>

#include <algorithm>

DocumentListView::DocumentListView(DocumentListModel* model, QWidget* parent)
    : QListView(parent)
    , m_model(model)
    , m_delegate(new DocumentRowDelegate(model, this))
{
    setObjectName(QStringLiteral("documentList"));
    setModel(model);
    setItemDelegate(m_delegate);
    // Lets the view measure one row for all. This holds because the delegate's height depends on
    // the font and not on the document.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMouseTracking(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setFocusPolicy(Qt::NoFocus);
    // Rows are drawn on the viewport, so hover tracking for the delegate's hover fill is set there
    // and not on the view.
    viewport()->setAttribute(Qt::WA_Hover);

    connect(model, &QAbstractItemModel::modelReset, this, &DocumentListView::updateHeight);
    connect(model, &QAbstractItemModel::rowsInserted, this, &DocumentListView::updateHeight);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &DocumentListView::updateHeight);
    // The spinner timer runs only while a row shows a spinner: a change that
    // brings one starts it, and the tick that finds none left stops it.
    m_spinnerTimer.setInterval(100);
    connect(&m_spinnerTimer, &QTimer::timeout, this, &DocumentListView::turnSpinners);
    connect(model, &QAbstractItemModel::modelReset, this,
            [this] { startSpinnersIfShown(0, m_model->rowCount() - 1); });
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { startSpinnersIfShown(first, last); });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                startSpinnersIfShown(topLeft.row(), bottomRight.row());
            });
    // The model may have been filled before the connections were made, so its present rows are
    // checked and measured once by hand.
    startSpinnersIfShown(0, m_model->rowCount() - 1);
    updateHeight();
}

bool DocumentListView::showsSpinner(int row) const
{
    // Asks the same function with the same values as the delegate's paint, so the timer and the
    // drawing agree on what is a spinner.
    return KnowledgeViewText::statusLook(m_model->document(row), m_model->progress(row)).kind == KnowledgeViewText::StatusLook::Kind::spinner;
}

void DocumentListView::startSpinnersIfShown(int first, int last)
{
    if (m_spinnerTimer.isActive())
        return;
    // Clamped to the rows that exist; an empty model gives -1 and the loop does not run.
    last = std::min(last, m_model->rowCount() - 1);
    for (int row = std::max(first, 0); row <= last; ++row) {
        if (showsSpinner(row)) {
            m_spinnerTimer.start();
            return;
        }
    }
}

int DocumentListView::listHeight(int rows, int rowHeight, int frame)
{
    // Up to six rows the list is as tall as they are; from seven it takes the
    // most it may, and the rest is scrolled to.
    if (rows >= 7)
        return maximumHeight;
    // With rows of 36 and a frame of 1, three rows give 110 and six give 218, while a single row's
    // 38 is raised to 60. Seven would need 254 and get 240 above.
    return std::max(rows * rowHeight + 2 * frame, minimumHeight);
}

void DocumentListView::updateHeight()
{
    setFixedHeight(listHeight(m_model->rowCount(), DocumentRowDelegate::rowHeight(font()), frameWidth()));
}

void DocumentListView::turnSpinners()
{
    bool anySpinner = false;
    // Looks at all rows, also those scrolled out of sight, so the timer keeps running for a
    // spinner that may be scrolled back into view.
    for (int row = 0; row < m_model->rowCount() && !anySpinner; ++row)
        anySpinner = showsSpinner(row);
    if (!anySpinner) {
        m_spinnerTimer.stop();
        return;
    }
    // Redraws only the visible rows that show a spinner.
    if (!isVisible())
        return;
    const QModelIndex first = indexAt(QPoint(1, 1));
    if (!first.isValid())
        return;
    const QModelIndex lastShown = indexAt(QPoint(1, viewport()->height() - 1));
    // No row at the bottom edge means that the rows end above it, as with one row in a list of
    // minimum height, so the model's last row is the last one shown.
    const int last = lastShown.isValid() ? lastShown.row() : m_model->rowCount() - 1;
    bool turned = false;
    for (int row = first.row(); row <= last; ++row) {
        if (!showsSpinner(row))
            continue;
        // The phase moves once per tick however many spinners are visible, so they turn together.
        // It runs from 0 to 11, and at 100 ms a tick one turn takes 1.2 seconds.
        if (!turned) {
            m_delegate->setSpinnerPhase(++m_spinnerPhase % 12);
            turned = true;
        }
        viewport()->update(visualRect(m_model->index(row)));
    }
}

void DocumentListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // The signal carries a reference into the model's own rows; a receiver that keeps the document
    // beyond the call must copy it.
    if (index.isValid())
        emit inspectRequested(m_model->document(index.row()));
    event->accept();
}

void DocumentListView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid())
        emit contextMenuRequested(index.row(), event->globalPos());
    // Accepted even beside the rows, so the event does not travel on to the parent widget.
    event->accept();
}

void DocumentListView::dragEnterEvent(QDragEnterEvent* event)
{
    // The base class would ask the model whether it takes the data; here the presence of URLs
    // alone decides.
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit dropTargetedChanged(true);
}

void DocumentListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DocumentListView::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
    emit dropTargetedChanged(false);
}

void DocumentListView::dropEvent(QDropEvent* event)
{
    event->acceptProposedAction();
    // No leave event follows a drop, so the end of targeting is reported here, ahead of the files.
    emit dropTargetedChanged(false);
    emit filesDropped(KnowledgeViewText::droppedFiles(event->mimeData()));
}
