#include "Features/Projects/MeetingActivity.h"

MeetingCardState MeetingCardState::of(const MeetingActivity::Snapshot& session, const QString& projectID)
{
    if (!session.active)
        return {};
    // A live meeting without a project counts as another project's.
    if (session.projectID && *session.projectID == projectID)
        return {Line::status, false, true, !session.stopping};
    return {Line::otherProject, false, false, false};
}
