// Track selection: picks per second over large lists, with the check the
// playback controller installs (one call per track and pick) and with one
// that sets only the flags that changed, and the cost of cloning a selector
// to try a pick.
#include <benchmark/benchmark.h>

#include "store/MT19937.h"
#include "store/kv_trackselector.h"

namespace {

void Prepare(TTrackSelector& s, int count) {
  s.SetTrackCount(count);
  // Every seventh track is forbidden, as repeat rules would.
  s.OnCheckTrack = [](TTrackSelector*, int index, bool& result) { result = index % 7 != 0; };
  (void)s.SelectTrack(0);  // the first pick is random; the rest weigh
}

void BM_SelectTrack(benchmark::State& state) {
  MTSeed(1);
  TTrackSelector s(TTrackSelectorAlgo(state.range(1)));
  Prepare(s, int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(s.SelectTrack(0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectTrack)->ArgNames({"tracks", "algo"})->ArgsProduct({{10000, 100000}, {stWeighted, stExclude}});

// The check that knows what changed: each pick forbids the last pick and
// frees the one forbidden before it, as a repeat rule would.
void BM_SelectTrackChangedFlags(benchmark::State& state) {
  MTSeed(1);
  TTrackSelector s(TTrackSelectorAlgo(state.range(1)));
  s.SetTrackCount(int(state.range(0)));
  int forbidden = -1;
  s.OnCheckAllTracks = [&forbidden](TTrackSelector* sender, TTrackSelector::TUseTracks& tracks) {
    if (tracks.Fresh())
      for (int i = 0; i < tracks.Count(); ++i) tracks.Set(i, true);
    if (forbidden >= 0) tracks.Set(forbidden, true);
    forbidden = sender->LastSelected();
    tracks.Set(forbidden, false);
    return false;
  };
  (void)s.SelectTrack(0);
  for (auto _ : state) benchmark::DoNotOptimize(s.SelectTrack(0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectTrackChangedFlags)
    ->ArgNames({"tracks", "algo"})
    ->ArgsProduct({{10000, 100000}, {stWeighted, stExclude}});

void BM_CloneTo(benchmark::State& state) {
  MTSeed(1);
  TTrackSelector s(stWeighted);
  Prepare(s, int(state.range(0)));
  TTrackSelector target(stWeighted);
  for (auto _ : state) {
    s.CloneTo(target);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CloneTo)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
