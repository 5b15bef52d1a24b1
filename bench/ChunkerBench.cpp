// The chunker over 1 MiB and 10 MiB (UTF-8) of Markdown, and of one-line JSON
// (kind "data": a single huge line, cut by oversize splitting). The time should
// grow linearly: 10 MiB about ten times 1 MiB.
#include "Knowledge/Chunking/Chunker.h"

#include <QString>
#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

const Chunker chunker{600, 800, 80}; // the default sizes

QString markdown(qsizetype utf8Bytes)
{
    const QString section = QString::fromUtf8(
        "## Release %1\n\n"
        "The ingestion worker now processes one document at a time and pauses while a meeting runs. "
        "Documents that fail keep their error message, so the list can show why. "
        "Large folders are listed by git when they live in a repository.\n\n"
        "- Faster keyword search on big projects\n"
        "- Fewer duplicate chunks after a rename\n"
        "- Clearer messages for locked PDF files\n\n"
        "```swift\n# not a heading inside a fence\nlet store = KnowledgeStore()\n```\n\n"
        "আমরা শুক্রবারে নতুন সংস্করণ প্রকাশ করব। শিক্ষার্থীরা পরীক্ষার আগে নোট পড়বে।\n\n"
        "### Notes %1\n\n"
        "Retention rules apply to meetings older than the chosen number of days. "
        "Approved records stay in the knowledge base until they are rejected again.\n\n");
    QString text = QStringLiteral("# Product handbook\n\n");
    qsizetype size = text.toUtf8().size();
    for (int i = 1; size < utf8Bytes; ++i) {
        const QString next = section.arg(i);
        text += next;
        size += next.toUtf8().size();
    }
    return text;
}

QString oneLineJson(qsizetype utf8Bytes)
{
    const QString item = QStringLiteral(
        R"({"id":%1,"name":"Item %1","price":12.5,"tags":["alpha","beta"],"note":"Shipped on time. Customer happy!"},)");
    QString text = QStringLiteral("[");
    for (int i = 1; text.size() < utf8Bytes; ++i) // ASCII: one byte a character
        text += item.arg(i);
    text.back() = u']';
    return text;
}

void run(benchmark::State& state, const QString& text, DocumentKind kind)
{
    const ExtractedText extracted{{{std::nullopt, text}}};
    const qsizetype utf8Bytes = text.toUtf8().size();
    std::size_t chunks = 0;
    for (auto _ : state) {
        const std::vector<ChunkDraft> drafts = chunker.chunk(extracted, kind);
        chunks = drafts.size();
        benchmark::DoNotOptimize(drafts.data());
    }
    state.SetBytesProcessed(state.iterations() * utf8Bytes);
    state.counters["chunks"] = double(chunks);
}

void chunkMarkdown(benchmark::State& state)
{
    run(state, markdown(state.range(0) << 20), DocumentKind::markdown);
}
BENCHMARK(chunkMarkdown)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void chunkOneLineJson(benchmark::State& state)
{
    run(state, oneLineJson(state.range(0) << 20), DocumentKind::data);
}
BENCHMARK(chunkOneLineJson)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // glibc hands freed memory back to the system once the free top of the heap
    // passes a threshold that it sizes by earlier allocations: the chunks of 10 MiB
    // (tens of MB) go back after every iteration and are faulted in afresh by the
    // next, those of 1 MiB stay. Keeping freed memory makes the iterations
    // comparable, so the ratio shows the chunker's own growth.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
