#pragma once

#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "Features/Meetings/SummaryRequest.h"

#include <QPointer>

// What the project page, the meeting list and the meeting sheet need of the
// meeting intelligence: its store (summaries, records, runs) and the summary
// request. Either may be absent; the views then leave out what needs it.
struct MeetingReview {
    QPointer<MeetingIntelligenceStore> intelligence;
    QPointer<SummaryRequest> summaryRequest;
};
