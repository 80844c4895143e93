// Start times of a full prediction window (450 items after the playing one,
// the player's default CountStartTimeFor) and the marks of one item, beside
// a bare loop that adds the same durations. The controller runs the start
// times at every start and every playlist change, on the main thread. Run
// by hand: build/default/bench/bench_mixfade.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/audio_mixfade.h"
#include "audio/audio_playlist.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_playersettings.h"

namespace {

constexpr int kItems = 451;

/// A profile with a music and a jingle type, voice tracks in "/vt", and a
/// playlist of songs with every tenth item a voice track.
struct TFixture {
  TProfile Profile{TProfileEnvironment{}};
  TPlayerSettings Player;
  TPlaylist P;
  TTrackData TD;
  TMixFadeContext Ctx;

  TFixture() {
    TFileTypesArray& t = Profile.FileTypes;
    t.Clear();
    t.Add().Name = QStringLiteral("Reserve");
    t.Add().Name = QStringLiteral("General");
    for (const char* n : {"Music", "Jingle"}) {
      TPlFileType& ft = t.Add();
      ft.Name = QString::fromLatin1(n);
      ft.Id = ft.Name.toLower();
      ft.IsMix = true;
      ft.Mix = 2;
    }
    t[2].MusicTrack = true;
    Player.VoiceTracksFolder = QStringLiteral("/vt");
    TItemKindsSources s;
    s.Profile = &Profile;
    s.PlayerSettings = &Player;
    SetItemKindsSources(s);
    P.OnPlaylistChange = [] {};
    for (int i = 0; i < kItems; ++i) {
      const bool vt = i % 10 == 5;
      const QString fn = vt ? QStringLiteral("/vt/link%1.mp3").arg(i) : QStringLiteral("/music/song %1.mp3").arg(i);
      P.AddTrack(fn, TPlaylistAddParams());
      TPlaylistItem& item = P.Items(i);
      item.T.Filename = fn;
      item.T.Duration = vt ? 8000 : 150000 + (i % 90) * 1000;
      item.T.Intro = vt ? -1 : 9000;
      item.T.ExtW().Identifier = i % 7 == 3 ? QStringLiteral("jingle") : QStringLiteral("music");
      item.InfoLoaded = true;
    }
    TD.Scanned = true;
    TD.ScanData.length_sec = 200;
    TD.ScanData.end_sec = 2;
    Ctx.PlayerSettings = &Player;
    Ctx.ProfileSettings = &Profile;
    Ctx.FileTypes = &Profile.FileTypes;
    Ctx.TrackData = &TD;
    Ctx.CurrentPlaylist = &P;
    Ctx.GetCurrentTime = [] { return 46000.5; };
  }
  ~TFixture() { SetItemKindsSources({}); }
};

void BM_UpdateStartTime450(benchmark::State& state) {
  TFixture f;
  for (auto _ : state) {
    UpdateStartTime(f.Ctx, &f.P, 0, true);
    benchmark::DoNotOptimize(f.P.Items(kItems - 1).StartTime);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_UpdateStartTime450)->Unit(benchmark::kMicrosecond);

/// The same sums over plain numbers: the floor any prediction pays.
void BM_BareStartTimeLoop450(benchmark::State& state) {
  std::vector<int> durations(kItems), mixes(kItems);
  for (int i = 0; i < kItems; ++i) {
    durations[i] = i % 10 == 5 ? 8000 : 150000 + (i % 90) * 1000;
    mixes[i] = 2000;
  }
  std::vector<double> starts(kItems);
  for (auto _ : state) {
    double s = 43200;
    for (int i = 0; i < kItems; ++i) {
      starts[i] = s / 86400.0;
      s += (durations[i] - mixes[i]) / 1000.0 + 0.02;
    }
    benchmark::DoNotOptimize(starts.data());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_BareStartTimeLoop450)->Unit(benchmark::kMicrosecond);

void BM_CalcMixFadeMarks(benchmark::State& state) {
  TFixture f;
  f.P.SetCurrentTrack(&f.P.Items(4));
  f.Ctx.NextTrack = &f.P.Items(5);
  for (auto _ : state) {
    TMixFadeMarks m = CalcMixFadeMarks(f.Ctx, f.P.Items(4), f.Profile.FileTypes[2]);
    AdjustVoiceTrackMarks(f.Ctx, m, f.P.Items(4), nullptr);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_CalcMixFadeMarks);

}  // namespace
