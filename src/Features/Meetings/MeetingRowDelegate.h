#pragma once

#include "Core/Models/MeetingLanguage.h"

#include <QStyledItemDelegate>

class MeetingListModel;

// Draws a row of the meeting history: the title in one line, elided, and below it
// the start, length and segment count; on the right the review badge (or a
// spinner while the meeting is summarized), "Live" or "Interrupted", the language
// badge and a chevron. Nothing of the row ever makes it wider than the list.
class MeetingRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit MeetingRowDelegate(const MeetingListModel& model, QObject* parent = nullptr);

    // What a row shows.
    struct Look {
        QString title;
        QString detail;
        enum class Badge { none, summarizing, review };
        Badge badge = Badge::none;
        QString review; // "2 to review"
        enum class State { none, live, interrupted };
        State state = State::none;
        MeetingLanguage language = MeetingLanguage::english;
    };
    Look look(int index) const;

    // Where each part of a row goes; empty parts are not drawn.
    struct Parts {
        QRect title;
        QRect detail;
        QRect review;  // the review badge or the spinner
        QRect state;   // "Live" or "Interrupted"
        QRect language;
        QRect chevron;
    };
    Parts parts(const QRect& row, int index) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The tooltip of the part of row `index` at `point`; empty for none.
    QString toolTipAt(const QRect& row, int index, const QPoint& point) const;

private:
    const MeetingListModel& m_model;
};
