#pragma once

#include "Core/Models/MeetingRecord.h"
#include "UI/DesignSystem/KeyedListModel.h"

#include <optional>
#include <vector>

// One row of a grouped record list: a kind's heading, or a record.
struct RecordListItem {
    std::optional<RecordKind> heading;
    MeetingRecord record; // when not a heading

    bool isHeading() const { return heading.has_value(); }
    bool operator==(const RecordListItem&) const = default;
};

// Records grouped by kind (decisions, requirements, action items), each group
// under its heading, kept by record id: a new list changes only the rows that
// differ, so a review redraws the records it changed and nothing else.
class RecordListModel : public KeyedListModel<RecordListItem> {
public:
    using KeyedListModel::KeyedListModel;

    // The rows of `records` (in list order), grouped by kind, each group after its
    // heading; a kind without records has no heading.
    static std::vector<RecordListItem> grouped(const std::vector<MeetingRecord>& records);
    void setRecords(const std::vector<MeetingRecord>& records) { setRows(grouped(records)); }

    // The row of a record; -1 when it is not listed.
    int rowOfRecord(const QString& id) const { return rowOf(id); }
    QString key(int row) const { return keyOf(at(row)); }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // What a screen reader reads for a row: the title (or the heading) and, as
    // the description, the review state and the attribute line.
    static QString accessibleName(const RecordListItem& item);
    static QString accessibleDescription(const RecordListItem& item, bool showsMeeting);

    void setShowsMeeting(bool shows) { m_showsMeeting = shows; }

private:
    QString keyOf(const RecordListItem& item) const override;

    bool m_showsMeeting = false;
};
