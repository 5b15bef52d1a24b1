// PromptBuilder::contextBlock for the newest line of a three-hour meeting: 3,000
// caption lines (about 200,000 characters, every fourth one Bangla), a transcript
// budget of 30,000 characters, a project of about 1,000 characters and 7 sources
// of 1,200 characters each; then the same for meetings of 1,000 and 300 lines.
// The walk back from the selected line stops at the budget, so every meeting
// that fills it (1,000 lines already do) costs the same however long it is; the
// 300 lines (about 20,000 characters) are all walked.
#include "Intelligence/ContextBuilder/AssistContext.h"
#include "Intelligence/ContextBuilder/PromptBuilder.h"

#include <QUuid>
#include <benchmark/benchmark.h>

namespace {

QString uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

AssistContext meeting(int lineCount)
{
    const QString english[] = {
        QStringLiteral("Can we move the checkout release to Friday, after the payment review?"),
        QStringLiteral("The cache should keep prices for five minutes; longer is risky."),
        QStringLiteral("I think the ingestion worker can pause while the meeting runs."),
    };
    const QString bangla = QStringLiteral("ডেডলাইন কি শুক্রবার পর্যন্ত বাড়ানো যাবে, নাকি রিভিউ আগে শেষ করতে হবে?");

    AssistContext context;
    Project project;
    project.id = uuid();
    project.name = QStringLiteral("Orders");
    project.clientName = QStringLiteral("Acme");
    project.description = QStringLiteral("Order service for the web shop, with checkout, pricing and payments. ").repeated(10);
    project.instructions = QStringLiteral("Answer in short sentences.\nPrefer PostgreSQL terms.");
    context.project = project;
    context.language = MeetingLanguage::english;
    for (int i = 0; i < lineCount; ++i) {
        TranscriptLine line;
        line.id = uuid();
        line.text = i % 4 == 3 ? bangla : english[i % 3];
        line.channel = i % 5 == 4 ? AudioChannel::me : AudioChannel::remote;
        if (line.channel == AudioChannel::remote)
            line.speaker = i % 3;
        line.startTime = i * 3.6;
        line.isOpen = false;
        context.transcript.push_back(line);
    }
    context.selected = context.transcript.back();

    RetrievedContext knowledge;
    for (int i = 1; i <= 7; ++i) {
        KnowledgeHit hit;
        hit.chunkID = uuid();
        hit.documentID = uuid();
        hit.documentName = QStringLiteral("Design %1.md").arg(i);
        hit.sectionTitle = QStringLiteral("Caching");
        hit.startLine = 10 * i;
        hit.endLine = 10 * i + 40;
        hit.content = QStringLiteral("The checkout reads prices through the cache layer; entries expire. ").repeated(18).left(1200);
        hit.sourceKind = i % 2 ? DocumentKind::markdown : DocumentKind::code;
        knowledge.sources.push_back({QStringLiteral("S%1").arg(i), hit});
    }
    knowledge.facts.push_back(GraphFact{QStringLiteral("Checkout"), QStringLiteral("USES_TECHNOLOGY"),
                                        QStringLiteral("Redis"), QStringLiteral("approved"), QStringLiteral("Design 1.md")});
    context.knowledge = knowledge;
    return context;
}

void contextBlock(benchmark::State& state)
{
    const AssistContext context = meeting(int(state.range(0)));
    const PromptBuilder builder{30000, 3000, 1200, 7000, 1200};
    qsizetype transcriptChars = 0;
    for (const TranscriptLine& line : context.transcript)
        transcriptChars += line.text.size();
    for (auto _ : state)
        benchmark::DoNotOptimize(builder.contextBlock(context));
    state.counters["transcriptChars"] = double(transcriptChars);
    state.counters["blockChars"] = double(builder.contextBlock(context).size());
}
BENCHMARK(contextBlock)->Arg(3000)->Arg(1000)->Arg(300)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
