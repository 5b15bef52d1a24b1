#pragma once

#include <QCoreApplication>
#include <benchmark/benchmark.h>

// main() for benchmarks of code that resumes through Qt's event loop (database
// calls, network replies): like BENCHMARK_MAIN, inside a QCoreApplication.
#define QT_BENCHMARK_MAIN()                                                                                            \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        QCoreApplication app(argc, argv);                                                                              \
        benchmark::Initialize(&argc, argv);                                                                            \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                                        \
            return 1;                                                                                                  \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }
