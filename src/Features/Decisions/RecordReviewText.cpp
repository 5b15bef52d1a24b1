/*
 * Decides what the review views say and offer: texts, glyphs, menu items, and which records are
 * listed. The functions keep no state and work from their arguments, so a view asks again whenever
 * a record changes. Approval (pending, approved, rejected) and status (a string such as "done")
 * are separate things: the menu and the visibility rule combine them, while strike-through looks
 * at kind and status. copyText() applies its own filter, by approval alone.
 */
#include "Features/Decisions/RecordReviewText.h"

#include "Core/Utilities/DateText.h"
#include "Core/Utilities/NumberText.h"

#include <QStringList>

namespace RecordReviewText {

namespace {

const QString separator = QStringLiteral(" · ");

// Matched by exact, case-sensitive text. statusOf() hands out "done" and "superseded", so the
// spellings must agree. The status "rejected" is not RecordApproval::rejected; a record can have
// either without the other.
bool isClosedStatus(const QString& status)
{
    return status == QLatin1String("done") || status == QLatin1String("superseded")
           || status == QLatin1String("rejected");
}

} // namespace

// A missing attribute leaves no empty slot between separators. A requirement with the status label
// "Open", the type "non_functional" and the priority "high" gives "Open · non-functional ·
// priority: high".
QString meta(const MeetingRecord& record, bool showsMeeting)
{
    QStringList parts{record.statusLabel()};
    switch (record.kind) {
    case RecordKind::decision:
        parts << QStringLiteral("confidence %1%").arg(NumberText::wholePercent(record.confidence));
        break;
    case RecordKind::requirement:
        // replace() changes a string in place, so it runs on a copy and the record keeps its
        // underscores.
        if (record.requirementType)
            parts << QString(*record.requirementType).replace(u'_', u'-');
        if (record.priority)
            parts << QStringLiteral("priority: ") + *record.priority;
        if (record.relatedFeature)
            parts << *record.relatedFeature;
        break;
    case RecordKind::actionItem:
        if (record.assignee)
            parts << *record.assignee;
        if (record.dueText)
            parts << QStringLiteral("due ") + *record.dueText;
        break;
    }
    if (record.supersedesID)
        parts << QStringLiteral("replaces an earlier decision");
    if (showsMeeting && record.sourceTitle)
        parts << *record.sourceTitle;
    return parts.join(separator);
}

// A superseded decision keeps its plain title; only the attribute line can tell its status.
bool isStruckThrough(const MeetingRecord& record)
{
    return record.kind != RecordKind::decision && isClosedStatus(record.status);
}

ApprovalLook approvalLook(RecordApproval approval)
{
    switch (approval) {
    case RecordApproval::pending:
        return {QStringLiteral("circle.dashed"), QStringLiteral("◌"), ApprovalLook::Tint::orange,
                QStringLiteral("Waiting for your review")};
    case RecordApproval::approved:
        return {QStringLiteral("checkmark.circle.fill"), QStringLiteral("✔"), ApprovalLook::Tint::green,
                QStringLiteral("Approved: project knowledge")};
    case RecordApproval::rejected:
        return {QStringLiteral("xmark.circle"), QStringLiteral("⊗"), ApprovalLook::Tint::secondary,
                QStringLiteral("Rejected: never used")};
    }
    // Reached only with a value outside the enum. The switch has no default, so a compiler can
    // warn about an approval added without a look.
    return {};
}

// A pending record gets "Edit…" alone; a rejected one gets "Edit…" and "Move Back to Review". An
// approved action item with the status "open" gets "Edit…", "Mark Done", "Reject" and "Move Back
// to Review".
std::vector<MenuItem> menuItems(const MeetingRecord& record)
{
    std::vector<MenuItem> items{{QStringLiteral("Edit…"), MenuAction::edit}};
    const bool approved = record.approval == RecordApproval::approved;
    if (approved && record.kind != RecordKind::decision) {
        if (record.status == QLatin1String("done"))
            items.push_back({QStringLiteral("Reopen"), MenuAction::reopen});
        else
            items.push_back({QStringLiteral("Mark Done"), MenuAction::markDone});
    }
    if (approved && record.kind == RecordKind::decision && record.status != QLatin1String("superseded"))
        items.push_back({QStringLiteral("Mark Superseded"), MenuAction::markSuperseded});
    // A pending record has no "Reject" here because its row already shows a button for it.
    if (approved)
        items.push_back({QStringLiteral("Reject"), MenuAction::reject});
    if (record.approval != RecordApproval::pending)
        items.push_back({QStringLiteral("Move Back to Review"), MenuAction::moveBackToReview});
    return items;
}

// RecordRow dereferences the result for the three status actions without a test, so each of them
// must keep a value here.
std::optional<QString> statusOf(MenuAction action)
{
    switch (action) {
    case MenuAction::reopen:
        return QStringLiteral("open");
    case MenuAction::markDone:
        return QStringLiteral("done");
    case MenuAction::markSuperseded:
        return QStringLiteral("superseded");
    default:
        return std::nullopt;
    }
}

QString sourceTimeLabel(qint64 sourceTimeMs)
{
    // Integer division drops the fraction: 65999 ms counts as 65 seconds.
    return DateText::clock(sourceTimeMs / 1000);
}

QString quoted(const QString& quote)
{
    return QStringLiteral("\u201C") + quote + QStringLiteral("\u201D");
}

std::vector<MeetingRecord> pendingRecords(const std::vector<MeetingRecord>& records)
{
    std::vector<MeetingRecord> pending;
    for (const MeetingRecord& record : records)
        if (record.approval == RecordApproval::pending)
            pending.push_back(record);
    return pending;
}

// showClosed brings back closed records, but never pending or rejected ones. Unlike
// strike-through, this rule treats decisions like the other kinds, so a superseded decision is
// hidden too.
bool isVisible(const MeetingRecord& record, bool showClosed)
{
    return record.approval == RecordApproval::approved && (showClosed || !isClosedStatus(record.status));
}

std::vector<MeetingRecord> visibleRecords(const std::vector<MeetingRecord>& records, bool showClosed)
{
    std::vector<MeetingRecord> visible;
    for (const MeetingRecord& record : records)
        if (isVisible(record, showClosed))
            visible.push_back(record);
    return visible;
}

// Only 1 is singular; 0 reads "0 items".
QString bannerText(qsizetype pending)
{
    return QStringLiteral("%1 item%2 from meetings waiting for review")
        .arg(pending)
        .arg(pending == 1 ? QString() : QStringLiteral("s"));
}

// Pending records without a meeting are passed over, so the result can be empty although records
// are waiting.
std::optional<QString> reviewMeetingID(const std::vector<MeetingRecord>& records)
{
    for (const MeetingRecord& record : records)
        if (record.approval == RecordApproval::pending && record.meetingID)
            return record.meetingID;
    return std::nullopt;
}

QString emptyText(qsizetype pending)
{
    return pending > 0
               ? QStringLiteral("Nothing approved yet.")
               : QStringLiteral("Decisions, requirements and action items you approve from meeting summaries appear here.");
}

QString groupTitle(RecordKind kind)
{
    switch (kind) {
    case RecordKind::decision:
        return QStringLiteral("Decisions");
    case RecordKind::requirement:
        return QStringLiteral("Requirements");
    case RecordKind::actionItem:
        return QStringLiteral("Action items");
    }
    return {};
}

QString groupSymbol(RecordKind kind)
{
    switch (kind) {
    case RecordKind::decision:
        return QStringLiteral("checkmark.seal");
    case RecordKind::requirement:
        return QStringLiteral("list.bullet.clipboard");
    case RecordKind::actionItem:
        return QStringLiteral("checklist");
    }
    return {};
}

QString waitingText(qsizetype pending)
{
    return pending > 0 ? QStringLiteral("%1 waiting").arg(pending) : QStringLiteral("All reviewed");
}

QString draftLine(const QDateTime& generatedAt, const QLocale& locale, const QTimeZone& zone)
{
    return QStringLiteral("AI draft · ") + DateText::abbreviatedDate(generatedAt, DateText::Time::shortTime, locale, zone)
           + QStringLiteral(" · review before relying on it");
}

// Writes the title and date, a blank line, the overview, the Bangla overview if there is one, and
// then the sections. Only approved records are taken, whatever their status, so done and
// superseded ones are copied as well.
QString copyText(const Meeting& meeting, const MeetingSummary& summary, const std::vector<MeetingRecord>& records,
                 const QLocale& locale, const QTimeZone& zone)
{
    QString text = meeting.title + QStringLiteral(" \u2014 ")
                   + DateText::abbreviatedDate(meeting.startedAt, DateText::Time::shortTime, locale, zone)
                   + QStringLiteral("\n\n");
    text += summary.overview + u'\n';
    if (!summary.overviewBangla.isEmpty())
        text += u'\n' + summary.overviewBangla + u'\n';

    // A section opens with a newline and the text before it ends with one, which makes the blank
    // line between blocks. An empty list adds nothing, not even its title.
    auto section = [&text](const QString& title, const QStringList& items) {
        if (items.isEmpty())
            return;
        QStringList lines;
        for (const QString& item : items)
            lines << QStringLiteral("- ") + item;
        text += u'\n' + title + QStringLiteral(":\n") + lines.join(u'\n') + u'\n';
    };

    // The records are sorted into three lists first, because they may arrive with their kinds
    // mixed while the digest goes kind by kind. Order within a kind is kept.
    QStringList decisions, requirements, actionItems;
    for (const MeetingRecord& record : records) {
        if (record.approval != RecordApproval::approved)
            continue;
        switch (record.kind) {
        case RecordKind::decision:
            decisions << record.title + QStringLiteral(" (") + record.statusLabel() + u')';
            break;
        case RecordKind::requirement:
            requirements << record.title;
            break;
        case RecordKind::actionItem: {
            // With both extras the line reads "title — assignee (due text)"; either can be missing
            // on its own.
            QString item = record.title;
            if (record.assignee)
                item += QStringLiteral(" \u2014 ") + *record.assignee;
            if (record.dueText)
                item += QStringLiteral(" (") + *record.dueText + u')';
            actionItems << item;
            break;
        }
        }
    }
    section(QStringLiteral("Decisions"), decisions);
    section(QStringLiteral("Requirements"), requirements);
    section(QStringLiteral("Action items"), actionItems);
    // Questions and next steps belong to the summary itself, so no approval filters them.
    section(QStringLiteral("Open questions"), summary.unresolvedQuestions);
    section(QStringLiteral("Next steps"), summary.nextSteps);
    return text;
}

} // namespace RecordReviewText
