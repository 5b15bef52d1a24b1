/*
 * Serves the text of meeting rows and holds two states beside the rows, the live meeting and the
 * running summaries, both kept by meeting id. data tests the index itself; the other lookups hand
 * the row on unchecked. The setters compare first and then announce just the rows whose state
 * differs.
 */
#include "Features/Meetings/MeetingListModel.h"

#include "Features/Meetings/MeetingHistoryText.h"

QVariant MeetingListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Meeting& shown = meeting(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return shown.title;
    case Qt::AccessibleTextRole:
        return shown.title + QStringLiteral(", ") + detail(index.row());
    default:
        return {};
    }
}

QString MeetingListModel::detail(int row) const
{
    const Meeting& shown = meeting(row);
    // Dates go through ICU: made for the rows drawn, kept while the meeting is the same.
    auto found = m_details.find(shown.id);
    if (found == m_details.end() || !(found->meeting == shown))
        found = m_details.insert(shown.id, {shown, MeetingHistoryText::rowDetail(shown)});
    return found->text;
}

bool MeetingListModel::isLive(int row) const
{
    return m_live && meeting(row).id == *m_live;
}

bool MeetingListModel::isSummarizing(int row) const
{
    return m_summarizing.contains(meeting(row).id);
}

void MeetingListModel::setLiveMeeting(const std::optional<QString>& meetingID)
{
    if (meetingID == m_live)
        return;
    // The new value is stored before the rows are announced, so a repaint that asks isLive already
    // gets the new answer.
    const std::optional<QString> before = std::exchange(m_live, meetingID);
    if (before)
        rowChanged(rowOf(*before));
    if (meetingID)
        rowChanged(rowOf(*meetingID));
}

void MeetingListModel::setSummarizing(const QSet<QString>& meetingIDs)
{
    if (meetingIDs == m_summarizing)
        return;
    const QSet<QString> before = std::exchange(m_summarizing, meetingIDs);
    // Only ids in one of the two sets are announced: going from {A, B} to {B, C} redraws A and C
    // and leaves B alone.
    for (const QString& id : before)
        if (!meetingIDs.contains(id))
            rowChanged(rowOf(id));
    for (const QString& id : meetingIDs)
        if (!before.contains(id))
            rowChanged(rowOf(id));
}
