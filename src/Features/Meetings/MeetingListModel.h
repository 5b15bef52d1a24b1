#pragma once

#include "Core/Models/Meeting.h"
#include "UI/DesignSystem/KeyedListModel.h"

#include <QHash>
#include <QSet>

#include <optional>

// A meeting of the history with its count of records waiting for review.
struct MeetingListRow {
    Meeting meeting;
    qint64 pendingReview = 0;

    bool operator==(const MeetingListRow&) const = default;
};

// One project's meetings, newest first, one row each, kept by meeting id: a
// reload changes only the rows that differ, and the session's live meeting and
// the running summaries are states of their own, so a change of either redraws
// the rows it concerns and nothing else.
class MeetingListModel : public KeyedListModel<MeetingListRow> {
public:
    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const Meeting& meeting(int row) const { return at(row).meeting; }
    // The row's second line (start, length, segments), made when first drawn.
    QString detail(int row) const;
    bool isLive(int row) const;
    bool isSummarizing(int row) const;

    // The meeting being recorded now; none when the session records nothing.
    void setLiveMeeting(const std::optional<QString>& meetingID);
    // The meetings whose summary runs now.
    void setSummarizing(const QSet<QString>& meetingIDs);
    bool anySummarizing() const { return !m_summarizing.isEmpty(); }

private:
    QString keyOf(const MeetingListRow& row) const override { return row.meeting.id; }

    std::optional<QString> m_live;
    QSet<QString> m_summarizing;
    struct Detail {
        Meeting meeting; // what the text was made from
        QString text;
    };
    mutable QHash<QString, Detail> m_details;
};
