#pragma once

#include "Features/Decisions/RecordListModel.h"
#include "Features/Decisions/RecordReviewText.h"

#include <QStyledItemDelegate>

#include <optional>
#include <vector>

// Draws the rows of a grouped record list: a kind's heading, or one decision,
// requirement or action item with its review state, its text (title, description,
// attribute line, quoted source with the jump to the transcript) and its actions
// (approve and reject while it waits for review, and the menu of the others).
// Texts wrap at the row's width, between words where they can; the quote shows at
// most two lines. A rejected record is drawn at 55% opacity. The row being
// edited shows its review symbol only: the view lays the edit form over the rest.
class RecordRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // `showsMeeting`: the attribute line ends with the record's meeting and date.
    explicit RecordRowDelegate(bool showsMeeting, QObject* parent = nullptr);

    // The controls of a row, in the order keyboard focus moves through them.
    enum class Action { showSource, approve, reject, more };

    // What the view knows of a row besides its record.
    struct RowState {
        bool hasJump = false;     // the host jumps to the transcript and the record has a source time
        int formHeight = -1;      // the edit form's height while the row is edited
        std::optional<Action> focused; // the action keyboard focus is on
        std::optional<Action> hovered; // the action under the pointer
        std::optional<Action> pressed; // the action the mouse holds down
        bool current = false;          // the row keyboard focus is on
        bool viewFocused = false;
    };

    // What a record row shows.
    struct Look {
        QString glyph;
        RecordReviewText::ApprovalLook::Tint tint = RecordReviewText::ApprovalLook::Tint::orange;
        QString help;
        QString title;
        bool struck = false;
        QString description; // empty: none
        QString meta;
        QString quote;     // with its quotation marks; empty: none
        QString jumpLabel; // empty: no jump
        std::vector<Action> actions;
        double opacity = 1;
    };
    Look look(const RecordListItem& item, const RowState& state) const;

    // Where each part of a row goes; empty parts are not drawn.
    struct Parts {
        QRect icon;
        QRect title;
        QRect description;
        QRect meta;
        QRect quote;
        QRect jump;
        QRect approve;
        QRect reject;
        QRect more;
        QRect form; // the edit form, while the row is edited
        QRect heading;
        int height = 0; // the whole row's
        QRect of(Action action) const;
    };
    Parts parts(const QRect& row, const RecordListItem& item, const RowState& state) const;

    // The height of a row at `width`, its texts wrapped (only rows shown are
    // measured: this lays the texts out).
    int heightFor(const RecordListItem& item, const RowState& state, int width) const;
    // A guess at that height from the texts' lengths, without laying them out:
    // what a row not shown yet takes until it is measured.
    int estimate(const RecordListItem& item, const RowState& state, int width) const;

    void paintRow(QPainter* painter, const QRect& row, const RecordListItem& item, const RowState& state,
                  const QWidget* widget) const;

    // The tooltip of the part at `point`; empty for none.
    QString toolTipAt(const QRect& row, const RecordListItem& item, const RowState& state, const QPoint& point) const;
    // The action at `point`; none over the text.
    std::optional<Action> actionAt(const QRect& row, const RecordListItem& item, const RowState& state,
                                   const QPoint& point) const;

    // Screen reader names of the actions: "Approve", "Reject", "More actions",
    // "Show in transcript"; the description says what each does to which record.
    static QString actionName(Action action);
    static QString actionDescription(Action action, const MeetingRecord& record);
    // The actions a row offers while not edited, in focus order.
    static std::vector<Action> actionsOf(const MeetingRecord& record, bool hasJump);

    // QStyledItemDelegate: for views that do not draw rows themselves.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    Parts place(const QRect& row, const RecordListItem& item, const RowState& state) const;

    // Line heights and average character widths of the row's fonts, for guesses.
    struct Metrics {
        Metrics();
        QFont font; // the application's, when measured
        int titleLine = 0, calloutLine = 0, captionLine = 0, quoteLine = 0, headingLine = 0, button = 0;
        double titleCharacter = 1, calloutCharacter = 1, captionCharacter = 1, quoteCharacter = 1;
    };

    bool m_showsMeeting;
    mutable std::optional<Metrics> m_metrics;
};
