#pragma once

#include "Core/Models/Meeting.h"
#include "Core/Models/MeetingRecord.h"
#include "Core/Models/MeetingSummary.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

// What the review views show of records and summaries, decided apart from the
// widgets so that tests reach every rule.
namespace RecordReviewText {

// --- One record row

// The attribute line: status label, the kind's attributes, "replaces an earlier
// decision", and the source title when `showsMeeting`; joined with " · ".
QString meta(const MeetingRecord& record, bool showsMeeting);
// A requirement's or action item's title once it is done, superseded or
// rejected; a decision's never.
bool isStruckThrough(const MeetingRecord& record);

struct ApprovalLook {
    QString symbol; // the symbol's name, as the design system names them
    QString glyph;  // what the row draws
    enum class Tint { orange, green, secondary } tint = Tint::orange;
    QString help;
};
ApprovalLook approvalLook(RecordApproval approval);

// The row's menu items, in order.
enum class MenuAction { edit, reopen, markDone, markSuperseded, reject, moveBackToReview };
struct MenuItem {
    QString label;
    MenuAction action;
    bool operator==(const MenuItem&) const = default;
};
std::vector<MenuItem> menuItems(const MeetingRecord& record);
// The new status of a status item ("open", "done", "superseded"); none for the others.
std::optional<QString> statusOf(MenuAction action);

// The label of the jump to the transcript: the clock text of the whole seconds.
QString sourceTimeLabel(qint64 sourceTimeMs);
// The quote between typographic quotation marks.
QString quoted(const QString& quote);

// --- A project's decisions and tasks

std::vector<MeetingRecord> pendingRecords(const std::vector<MeetingRecord>& records);
// Approved records; unless `showClosed`, none that is done, superseded or rejected.
bool isVisible(const MeetingRecord& record, bool showClosed);
std::vector<MeetingRecord> visibleRecords(const std::vector<MeetingRecord>& records, bool showClosed);
// "3 items from meetings waiting for review"
QString bannerText(qsizetype pending);
// The meeting of the first pending record that has one.
std::optional<QString> reviewMeetingID(const std::vector<MeetingRecord>& records);
// The text shown when no record is visible.
QString emptyText(qsizetype pending);

// A kind's group heading: "Decisions", "Requirements", "Action items".
QString groupTitle(RecordKind kind);
QString groupSymbol(RecordKind kind);
inline constexpr RecordKind groupOrder[] = {RecordKind::decision, RecordKind::requirement, RecordKind::actionItem};

// --- One meeting's summary

// "2 waiting", or "All reviewed".
QString waitingText(qsizetype pending);
// "AI draft · <date> · review before relying on it"
QString draftLine(const QDateTime& generatedAt, const QLocale& locale = QLocale(),
                  const QTimeZone& zone = QTimeZone::systemTimeZone());
// The plain-text digest of the summary and the approved records.
QString copyText(const Meeting& meeting, const MeetingSummary& summary, const std::vector<MeetingRecord>& records,
                 const QLocale& locale = QLocale(), const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace RecordReviewText
