// Key reads: the cache should turn every read after the first into a map lookup,
// against a round trip to the keyring for an uncached question (`exists`).
// Needs a keyring: run inside scripts/with-test-services.
#include "Persistence/Keychain/KeychainStore.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const QString account = QStringLiteral("default");

void CachedRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(KeychainStore::read(KeychainStore::Service::openAI, account));
}
BENCHMARK(CachedRead);

void KeyringRoundTrip(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(KeychainStore::exists(KeychainStore::Service::openAI, account));
}
BENCHMARK(KeyringRoundTrip);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qgetenv("BRENNOVALE_TEST_SESSION") != "1") {
        fprintf(stderr, "run inside scripts/with-test-services: it uses a private keyring\n");
        return 1;
    }
    try {
        KeychainStore::save(QStringLiteral("sk-bench-key"), KeychainStore::Service::openAI, account);
    } catch (const DescribedError& error) {
        fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    KeychainStore::remove(KeychainStore::Service::openAI, account);
    return 0;
}
