// The main of benchmarks whose code needs a Qt application and a marked
// main thread (settings, the track store, the export).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "foundation/hx_mainthread.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  MarkMainThread();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
