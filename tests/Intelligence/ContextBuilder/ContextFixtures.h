#pragma once

#include "Intelligence/ContextBuilder/AssistContext.h"
#include "Intelligence/ContextBuilder/PromptBuilder.h"

#include <QTimeZone>

// Small builders of prompt inputs for the assistant's tests.
namespace ContextFixtures {

// The preferences' defaults.
inline PromptBuilder defaultBuilder() { return PromptBuilder{6000, 3000, 1200, 7000, 1200}; }

inline TranscriptLine line(const QString& id, AudioChannel channel, std::optional<int> speaker, const QString& text)
{
    TranscriptLine result;
    result.id = id;
    result.text = text;
    result.speaker = speaker;
    result.channel = channel;
    result.isOpen = false;
    return result;
}

inline TranscriptLine remote(const QString& id, const QString& text, std::optional<int> speaker = std::nullopt)
{
    return line(id, AudioChannel::remote, speaker, text);
}

inline TranscriptLine mine(const QString& id, const QString& text) { return line(id, AudioChannel::me, std::nullopt, text); }

inline RetrievedContext::Source source(int number, const QString& documentName, DocumentKind kind, const QString& content)
{
    KnowledgeHit hit;
    hit.chunkID = QStringLiteral("C%1").arg(number);
    hit.documentID = QStringLiteral("D%1").arg(number);
    hit.documentName = documentName;
    hit.content = content;
    hit.sourceKind = kind;
    return RetrievedContext::Source{QStringLiteral("S%1").arg(number), hit};
}

// The meeting of AssistantFixtures::smallMeetingContext.
inline AssistContext smallMeeting()
{
    AssistContext context;
    Project project;
    project.id = QStringLiteral("6F1C2B7A-4B7E-4C53-9E43-3F2A9C1D8E01");
    project.name = QStringLiteral("Orders");
    project.clientName = QStringLiteral("Acme");
    project.description = QStringLiteral("Order service for the web shop.");
    project.instructions = QStringLiteral("Answer in short sentences.\nPrefer PostgreSQL terms.");
    context.project = project;
    context.language = MeetingLanguage::english;
    context.transcript = {
        remote(QStringLiteral("L1"), QStringLiteral("Morning, everyone.")),
        mine(QStringLiteral("L2"), QStringLiteral("Hi, I'm here.")),
        remote(QStringLiteral("L3"), QStringLiteral("Can the checkout use the existing cache?"), 1),
        mine(QStringLiteral("L4"), QStringLiteral("I think so.")),
        remote(QStringLiteral("L5"), QStringLiteral("Good."), 1),
    };
    context.selected = context.transcript[2];

    RetrievedContext knowledge;
    auto code = source(1, QStringLiteral("cart.ts"), DocumentKind::code,
                       QStringLiteral("export function cacheKey(cart) {\n  return `cart:${cart.id}`;\n}"));
    code.hit.startLine = 10;
    code.hit.endLine = 24;
    auto meeting = source(2, QStringLiteral("Sprint review"), DocumentKind::meeting,
                          QStringLiteral("We agreed to keep Redis for sessions."));
    // 23:30 on the 7th in UTC, already the 8th in Dhaka.
    meeting.hit.sourceDate = QDateTime(QDate(2025, 3, 8), QTime(5, 30), QTimeZone(6 * 3600));
    auto pdf = source(3, QStringLiteral("Architecture.pdf"), DocumentKind::pdf,
                      QStringLiteral("The checkout reads prices through the cache layer."));
    pdf.hit.sectionTitle = QStringLiteral("Caching");
    pdf.hit.pageNumber = 4;
    knowledge.sources = {code, meeting, pdf};
    knowledge.facts = {
        GraphFact{QStringLiteral("Checkout"), QStringLiteral("USES_TECHNOLOGY"), QStringLiteral("Redis"),
                  QStringLiteral("approved"), QStringLiteral("Architecture.pdf")},
        GraphFact{QStringLiteral("Checkout"), QStringLiteral("DEPENDS_ON"), QStringLiteral("Pricing"),
                  QStringLiteral("proposed"), std::nullopt},
    };
    context.knowledge = knowledge;
    return context;
}

} // namespace ContextFixtures
