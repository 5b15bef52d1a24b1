/*
 * Lays records out as heading and record rows, and describes a row to views and screen readers.
 * grouped() builds the rows, keyOf() gives a row its identity across reloads, and data() and
 * flags() look a row up by index, with the wording taken from RecordReviewText.
 */
#include "Features/Decisions/RecordListModel.h"

#include "Features/Decisions/RecordReviewText.h"

// Makes one pass over the records per kind, so the list order within a kind is kept. An action
// item A, a decision D and an action item B become: heading, D, heading, A, B. A kind left out of
// groupOrder would get no rows.
std::vector<RecordListItem> RecordListModel::grouped(const std::vector<MeetingRecord>& records)
{
    std::vector<RecordListItem> rows;
    // Room for the worst case, a heading for each kind: 5 records reserve 8 rows.
    rows.reserve(records.size() + std::size(RecordReviewText::groupOrder));
    for (const RecordKind kind : RecordReviewText::groupOrder) {
        bool headed = false;
        for (const MeetingRecord& record : records) {
            if (record.kind != kind)
                continue;
            if (!headed) {
                rows.push_back({kind, {}});
                headed = true;
            }
            rows.push_back({std::nullopt, record});
        }
    }
    return rows;
}

QString RecordListModel::keyOf(const RecordListItem& item) const
{
    // Record ids are UUIDs: a heading's key never meets one.
    return item.heading ? QStringLiteral("#heading-%1").arg(int(*item.heading)) : item.record.id;
}

QString RecordListModel::accessibleName(const RecordListItem& item)
{
    return item.heading ? RecordReviewText::groupTitle(*item.heading) : item.record.title;
}

QString RecordListModel::accessibleDescription(const RecordListItem& item, bool showsMeeting)
{
    if (item.heading)
        return {};
    // The review state is read first; the description and the quote are left out when there is
    // none.
    const MeetingRecord& record = item.record;
    QStringList parts{RecordReviewText::approvalLook(record.approval).help};
    if (!record.description.isEmpty())
        parts << record.description;
    parts << RecordReviewText::meta(record, showsMeeting);
    if (record.quote)
        parts << RecordReviewText::quoted(*record.quote);
    return parts.join(QStringLiteral(". "));
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const RecordListItem& item = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return accessibleName(item);
    case Qt::AccessibleDescriptionRole:
        return accessibleDescription(item, m_showsMeeting);
    default:
        return {};
    }
}

Qt::ItemFlags RecordListModel::flags(const QModelIndex& index) const
{
    // Headings are neither enabled nor selectable. The bounds tests must stay ahead of at().
    if (!index.isValid() || index.row() >= rowCount() || at(index.row()).isHeading())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
