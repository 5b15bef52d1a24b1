// SecretRedactor::redact over 1 MiB (UTF-8) of mixed English and Bangla prose with
// a secret every 4 KB, and over one 4,000-character chunk (an embedding chunk or a
// prompt section), the size the program redacts most often.
#include "Core/Utilities/SecretRedactor.h"

#include <QString>
#include <benchmark/benchmark.h>

namespace {

// Prose with one secret of a rotating kind every `secretEvery` UTF-8 bytes.
QString proseWithSecrets(qsizetype utf8Bytes, qsizetype secretEvery)
{
    const QString paragraph = QString::fromUtf8(
        "We agreed to ship the ingestion worker on Friday, after the review. "
        "আমরা শুক্রবারে ইনজেশন ওয়ার্কার প্রকাশ করতে রাজি হয়েছি। "
        "The gateway needs rate limits before the demo; the password policy stays as it is. "
        "ডেমোর আগে গেটওয়েতে রেট লিমিট দরকার।\n");
    const QString secrets[] = {
        QStringLiteral("OPENAI_API_KEY=sk-proj-Ab3dEf6hIj9kLm2nOp5qRs8tUv "),
        QStringLiteral("Authorization: Bearer Abc123Def456Ghi789Jkl0== "),
        QStringLiteral("https://deploy:Sup3rS3cret@git.example.com/app.git "),
        QStringLiteral("aws AKIAIOSFODNN7EXAMPLE "),
        QStringLiteral("ghp_0123456789abcdefghijABCDEFGHIJ012345 "),
        QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N "),
    };
    const qsizetype paragraphBytes = paragraph.toUtf8().size();
    QString text;
    qsizetype size = 0;
    qsizetype nextSecret = secretEvery;
    int secret = 0;
    while (size + paragraphBytes <= utf8Bytes) {
        text += paragraph;
        size += paragraphBytes;
        if (size >= nextSecret) {
            const QString& inserted = secrets[secret++ % std::size(secrets)];
            text += inserted;
            size += inserted.toUtf8().size();
            nextSecret += secretEvery;
        }
    }
    return text;
}

void redactMebibyte(benchmark::State& state)
{
    const QString text = proseWithSecrets(1 << 20, 4096);
    const qsizetype utf8Bytes = text.toUtf8().size();
    for (auto _ : state)
        benchmark::DoNotOptimize(SecretRedactor::redact(text));
    state.SetBytesProcessed(state.iterations() * utf8Bytes);
    state.counters["redacted"] = double(SecretRedactor::redact(text).count(QStringLiteral("[REDACTED]")));
}
BENCHMARK(redactMebibyte)->Unit(benchmark::kMillisecond);

void redactChunk(benchmark::State& state)
{
    const QString text = proseWithSecrets(1 << 20, 4096).left(4000);
    for (auto _ : state)
        benchmark::DoNotOptimize(SecretRedactor::redact(text));
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
    state.counters["chars"] = double(text.size());
}
BENCHMARK(redactChunk)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
