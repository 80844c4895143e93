// Cost of the track record: its size and copying a 100k array of it.
#include <benchmark/benchmark.h>

#include "foundation/BaseType.h"

static void BM_CopyEntries(benchmark::State& state) {
  TPlaylistEntryArr entries(static_cast<int>(state.range(0)));
  for (int i = 0; i < entries.size(); ++i) {
    entries[i].Title = QStringLiteral("Title %1").arg(i);
    entries[i].Filename = QStringLiteral("/music/%1.mp3").arg(i);
  }
  for (auto _ : state) {
    TPlaylistEntryArr copy = entries;
    copy.detach();
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["sizeof"] = sizeof(TPlaylistEntry);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyEntries)->Arg(100000);
