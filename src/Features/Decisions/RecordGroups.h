#pragma once

#include "Core/Models/MeetingRecord.h"
#include "Features/Decisions/RecordRow.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;

// Records grouped by kind (decisions, requirements, action items), each group
// under its heading, one RecordRow per record. Rows are kept by record id: a new
// list updates the rows it still holds in place and adds or removes only the
// others, so an open edit form, its text and its cursor survive every reload.
// The rows of a group sit in blocks of a few dozen: Qt lays out again every item
// of a layout it activates, so one layout of five hundred rows would cost a
// reload as much as all of them; a change lays out its block and the blocks.
class RecordGroups : public QWidget {
    Q_OBJECT

public:
    RecordGroups(bool showsMeeting, RecordRow::ShowSource onShowSource, MeetingIntelligenceStore* intelligence,
                 QWidget* parent = nullptr);

    // Which records of a list are shown.
    using Shows = std::function<bool(const MeetingRecord&)>;

    // The records to show, in list order (grouped here by kind).
    void setRecords(const std::vector<MeetingRecord>& records);
    // Only the records named changed: each one's row is updated, added in its
    // place or removed, as `records` (the whole list, in list order) now has it.
    // No other row is compared or placed again, so the cost does not grow with
    // the list.
    void updateRecords(const std::vector<MeetingRecord>& records, const Shows& shows, const QStringList& changed);
    // The rows shown, in order.
    QList<RecordRow*> rows() const;

private:
    QLabel* heading(RecordKind kind);
    QWidget* newBlock();
    // Takes a row out of its block; a block left empty goes, and with the last
    // block of its kind the heading.
    void detach(RecordRow* row);
    // The row after this one in its kind's list, if any.
    RecordRow* following(RecordRow* row) const;
    // Puts a row of `kind` before `next` (a row of the same kind), or last.
    void insert(RecordRow* row, RecordKind kind, RecordRow* next);
    // A block with more than twice the usual rows splits in two.
    void split(RecordKind kind, QWidget* block);
    // Puts a group's rows, in order, into its blocks, moving as few as it can.
    void placeRows(std::vector<QWidget*>& blocks, const std::vector<QWidget*>& rows);

    bool m_showsMeeting;
    RecordRow::ShowSource m_onShowSource;
    QPointer<MeetingIntelligenceStore> m_intelligence;
    QVBoxLayout* m_layout;
    QHash<QString, RecordRow*> m_rows;
    QHash<int, QLabel*> m_headings;
    QHash<int, std::vector<QWidget*>> m_blocks; // by kind
};
