#include <QCoreApplication>

#include <benchmark/benchmark.h>

// The code measured wakes through the event loop (chunk streams, network replies, workers).
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
