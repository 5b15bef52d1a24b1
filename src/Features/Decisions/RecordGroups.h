#pragma once

#include "Core/Models/MeetingRecord.h"
#include "Features/Decisions/RecordEditForm.h"
#include "Features/Decisions/RecordListModel.h"
#include "Features/Decisions/RecordReviewText.h"
#include "Features/Decisions/RecordRowDelegate.h"

#include <QAbstractItemView>
#include <QCoroTask>
#include <QHash>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MeetingIntelligenceStore;
class QMenu;

// A list of decisions, requirements and action items, grouped by kind under
// their headings, with every review action on each record through the store.
// The rows are a model's (`RecordListModel`, kept by record id, so a reload
// redraws only the records that changed) drawn by `RecordRowDelegate`; the one
// row being edited gets the edit form laid over it. The list is as tall as its
// rows and scrolls with the page around it; a row is measured only once it is
// shown (a guess from its texts' lengths stands in until then), so opening a
// list costs what its first screen does at any length.
//
// Keyboard: the arrows and Page Up/Down, Home and End move between records;
// Right and Left move focus through the row's actions (the jump to the
// transcript, "Approve", "Reject", "More actions") and back to the row;
// Return or Space presses the action in focus (on the row itself they do
// nothing: focus returns there after an edit is saved with Return); Delete
// rejects a record waiting for review; F2 edits; the menu key or Shift+F10 opens
// "More actions". A screen reader finds each record, its actions by name, and
// the edit form.
class RecordGroups : public QAbstractItemView {
    Q_OBJECT

public:
    // The jump to the record's place in the transcript, given its source time.
    using ShowSource = std::function<void(qint64 sourceTimeMs)>;
    using Action = RecordRowDelegate::Action;

    RecordGroups(bool showsMeeting, ShowSource onShowSource, MeetingIntelligenceStore* intelligence,
                 QWidget* parent = nullptr);
    ~RecordGroups() override;

    // The records to show, in list order (grouped here by kind).
    void setRecords(const std::vector<MeetingRecord>& records);
    const RecordListModel& listModel() const { return *m_model; }
    const RecordRowDelegate& rowDelegate() const { return *m_delegate; }
    // The records shown, in the order shown.
    std::vector<MeetingRecord> shownRecords() const;
    const MeetingRecord* record(const QString& id) const;
    // What a record's row shows and where, as drawn now (empty when not listed).
    RecordRowDelegate::Look look(const QString& id) const;
    RecordRowDelegate::Parts parts(const QString& id) const;
    RecordRowDelegate::RowState rowState(int row) const;
    bool showsMeeting() const { return m_showsMeeting; }

    // The actions of a record's row, as its buttons and keys run them.
    void trigger(const QString& id, Action action);
    // The "More actions" menu of a record, as the user sees it.
    std::unique_ptr<QMenu> menu(const QString& id);
    void runMenuAction(const QString& id, RecordReviewText::MenuAction action);

    // The record whose edit form is open, and the form.
    std::optional<QString> editingID() const { return m_editingID; }
    RecordEditForm* editForm() const { return m_form; }
    // The edit form's "Save": stores the edited texts, then closes the form and
    // puts keyboard focus on the row.
    void save();
    void cancelEditing();

    // Keyboard focus within the current row: an action, or none (the row).
    std::optional<Action> focusedAction() const { return m_focusedAction; }
    QString currentID() const;
    void setCurrentRecord(const QString& id);

    // How many rows were measured since the list was made (benchmarks check that
    // a long list measures only what it shows).
    qint64 measuredRows() const { return m_measuredRows; }

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // After an action a row started has returned from the store (tests).
    void actionFinished();
    // Keyboard focus moved to another row or action (screen readers follow it).
    void focusMoved();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override { return 0; }
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Measured {
        RecordListItem item;
        int width = -1;
        int height = 0;
    };

    const RecordListItem* itemAt(int row) const;
    int rowOfRecord(const QString& id) const;
    int rowWidth() const;
    // Heights and tops of every row from what is known (measured or guessed).
    void relayout();
    // Measures the rows within `area` (viewport coordinates) not measured yet.
    void measureWithin(const QRect& area);
    void setContentHeight(int height);
    // The scroll area the list is on is about to show or hide its vertical bar
    // (its width changes then).
    bool scrollBarPending() const;
    int rowHeight(int row);
    void updateRow(int row);
    void placeForm();
    void startEditing(const QString& id);
    // Closes the form; with `focusRow`, keyboard focus goes to its row.
    void closeForm(bool focusRow);
    void showMenu(const QString& id, const QPoint& globalPosition);
    void setFocusedAction(std::optional<Action> action);
    void setHover(int row, std::optional<Action> action);
    void announceFocus();
    void perform(const QString& id,
                 std::function<QCoro::Task<>(MeetingIntelligenceStore&, MeetingRecord)> operation,
                 std::function<void(RecordGroups&)> after = {});

    bool m_showsMeeting;
    ShowSource m_onShowSource;
    QPointer<MeetingIntelligenceStore> m_intelligence;
    RecordListModel* m_model;
    RecordRowDelegate* m_delegate;

    std::vector<int> m_tops;
    std::vector<int> m_heights;
    QHash<QString, Measured> m_measured;
    int m_contentHeight = -1;
    bool m_painting = false;
    bool m_heightQueued = false;
    bool m_heightPainted = false; // a paint saw the content height
    qint64 m_measuredRows = 0;

    std::optional<QString> m_editingID;
    QPointer<RecordEditForm> m_form;
    std::optional<Action> m_focusedAction;
    int m_hoverRow = -1;
    std::optional<Action> m_hoverAction;
    QString m_pressedID;
    std::optional<Action> m_pressedAction;
};
