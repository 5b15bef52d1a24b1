/*
 * Turns a meeting record into the text that stands for it as project knowledge. knowledgeDocument
 * puts a heading made from displayWord and statusLabel above knowledgeText, which builds a head
 * line by kind and then adds the optional parts that are present. The heading uses the label and
 * the head line the raw status, so an approved decision reads "Agreed" above and "approved" below.
 */
#include "Core/Models/MeetingRecord.h"

#include "Core/Utilities/DateText.h"
#include "Core/Utilities/TextTools.h"

#include <QStringList>

QString displayWord(RecordKind kind)
{
    switch (kind) {
    case RecordKind::decision:
        return QStringLiteral("Decision");
    case RecordKind::requirement:
        return QStringLiteral("Requirement");
    case RecordKind::actionItem:
        return QStringLiteral("Action item");
    }
    // Reached only when kind holds a value outside the enum. The switch has no default, so a
    // compiler can warn when a new kind is not handled.
    return {};
}

QString MeetingRecord::statusLabel() const
{
    if (kind == RecordKind::decision && status == QLatin1String("approved"))
        return QStringLiteral("Agreed");
    if (status.isEmpty())
        return {};
    // Takes a whole grapheme, not one QChar, so a first character made of several code units is
    // not split: "open" becomes "Open".
    const QString first = TextTools::graphemePrefix(status, 1);
    return first.toUpper() + status.mid(first.size());
}

QString MeetingRecord::knowledgeText() const
{
    QString head;
    switch (kind) {
    case RecordKind::decision:
        // The wording marks the decision as historical, so that a reader of the text does not take
        // it as current.
        if (status == QLatin1String("superseded"))
            head = QStringLiteral("Decision — SUPERSEDED by a later decision (historical, not current): ") + title;
        else
            head = QStringLiteral("Decision (confirmed by the user; meeting status: ") + status + QStringLiteral("): ")
                   + title;
        break;
    case RecordKind::requirement:
        head = QStringLiteral("Requirement (confirmed by the user; ") + status;
        if (requirementType)
            head += QStringLiteral("; ") + *requirementType;
        if (priority)
            head += QStringLiteral("; priority as stated: ") + *priority;
        head += QStringLiteral("): ") + title;
        break;
    case RecordKind::actionItem:
        head = QStringLiteral("Action item (") + status;
        if (assignee)
            head += QStringLiteral("; owner: ") + *assignee;
        if (dueText)
            head += QStringLiteral("; due as stated: ") + *dueText;
        head += QStringLiteral("): ") + title;
        break;
    }

    QStringList lines{head};
    if (!description.isEmpty())
        lines << description;
    if (relatedFeature)
        lines << QStringLiteral("Related feature: ") + *relatedFeature;
    QString source = QStringLiteral("Source: ") + sourceTitle.value_or(QStringLiteral("meeting"));
    // Integer division drops the part of a second: 65999 ms is shown as 65 seconds.
    if (sourceTimeMs)
        source += QStringLiteral(" at ") + DateText::clock(*sourceTimeMs / 1000);
    if (quote && !quote->isEmpty())
        source += QStringLiteral(" — “") + *quote + QStringLiteral("”");
    lines << source;
    return lines.join(u'\n');
}

QString MeetingRecord::knowledgeDocument() const
{
    return QStringLiteral("# ") + displayWord(kind) + QStringLiteral(" · ") + statusLabel() + u'\n' + knowledgeText();
}
