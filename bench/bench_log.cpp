// Cost of TLog::Log() for its callers (audio-side threads and loops log
// through it): the time one call takes with 1, 4 and 8 producers logging into
// one log at once, median and 99th percentile per call, while the writer
// drains the queue and rotates the file.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "foundation/hx_log.h"

namespace {

std::unique_ptr<QTemporaryDir> gDir;
std::unique_ptr<TLog> gLog;

void BM_LogLatency(benchmark::State& state) {
  if (state.thread_index() == 0) {
    gDir = std::make_unique<QTemporaryDir>();
    gLog = std::make_unique<TLog>(gDir->filePath(QStringLiteral("Log/bench.txt")), 16, teUtf8);
  }
  const QString text = QStringLiteral("Track played: /music/Artist - Title (%1)").arg(state.thread_index());
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    gLog->Log(text);
    const auto t1 = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))]; };
  state.counters["p50_ns"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
  state.counters["p99_ns"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    gLog.reset();  // writes out the queue
    gDir.reset();
  }
}

}  // namespace

// A fixed count per thread keeps the queue bounded while the writer catches up.
BENCHMARK(BM_LogLatency)->Iterations(200000)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
