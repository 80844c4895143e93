// The playlist model on 100,000 items against a bare std::vector of the same
// items doing the same work, in the same run: inserting (item by item, and
// a whole playlist at the top), sorting (with the undo snapshot the playlist
// takes) and undoing. Goal: each within 3 times the bare vector. Then the
// next-playable search from the playing item at 1,000, 10,000 and 100,000
// items: its time per call must not grow with the list. Run by hand:
// build/default/bench/bench_playlist_model. Last, the hour markers of 5,000
// items over one day (24 hour crossings) moved by half an hour per round,
// against a bare vector doing the same rebuild.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <algorithm>
#include <memory>
#include <vector>

#include "audio/audio_playlist.h"
#include "audio/m3u_playlist.h"
#include "foundation/kv_itemkinds.h"

namespace {

constexpr int kItems = 100000;

QString ItemText(int i) {
  return QStringLiteral("/music/Artist %1/Title %2 - Take %3.mp3").arg(i % 977).arg((i * 7919) % kItems).arg(i);
}

/// What AddTrack makes of a text, for the bare vector.
std::unique_ptr<TPlaylistItem> BareItem(const QString& fn) {
  auto item = std::make_unique<TPlaylistItem>();
  item->FN = fn;
  item->T.Filename = fn;
  item->TrackTitle = GetItemDisplayText(item->T, QString(), false);
  return item;
}

using TBare = std::vector<std::unique_ptr<TPlaylistItem>>;

int ByTitle(int, const TPlaylistItem& a, const TPlaylistItem& b) {
  return QString::compare(a.TrackTitle, b.TrackTitle);
}

class TBenchOwner : public IPlaylistOwner {
public:
  bool IsCurrentPlaylist(const TPlaylist&) const override { return true; }
  int LastStartedIndex() const override { return LastStarted; }
  void SetLastStartedIndex(int index) override { LastStarted = index; }
  bool IsShuttingDown() const override { return false; }
  void PlaylistChanged(TPlaylist&) override {}
  void CleanupQueue() override {}
  const TFileTypesArray* FileTypes() const override { return Types; }
  bool RepeatTrack() const override { return false; }
  const TPlaylistItem* CurrentTrack() const override { return Playing; }
  const TPlaylistItem* NextTrack() const override { return nullptr; }
  void NextTrackInfoUpdated() override {}
  void DebugLog(const QString&) override {}
  TTrackListBase* TrackList() const override { return nullptr; }
  int LastStarted = -1;
  const TFileTypesArray* Types = nullptr;
  const TPlaylistItem* Playing = nullptr;
};

void Attach(TPlaylist& p, TBenchOwner& owner) {
  p.SetPlayback(&owner);
  p.OnPlaylistChange = [] {};
}

// ---- Insert ----

void BM_AddTrack_Playlist(benchmark::State& state) {
  std::vector<QString> texts;
  for (int i = 0; i < kItems; ++i) texts.push_back(ItemText(i));
  for (auto _ : state) {
    TBenchOwner owner;
    TPlaylist p;
    Attach(p, owner);
    p.BeginUpdate();
    for (const QString& t : texts) p.AddTrack(t, {});
    p.EndUpdate(0, true);
    benchmark::DoNotOptimize(p.Count());
    state.PauseTiming();
    p.ClearPlaylist(cfAll);  // freeing is not part of the insert
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_AddTrack_BareVector(benchmark::State& state) {
  std::vector<QString> texts;
  for (int i = 0; i < kItems; ++i) texts.push_back(ItemText(i));
  for (auto _ : state) {
    TBare v;
    for (const QString& t : texts) v.push_back(BareItem(t));
    benchmark::DoNotOptimize(v.size());
    state.PauseTiming();
    v.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

/// A playlist text of kItems lines, inserted above 1,000 items.
QString PlaylistText() {
  QString text = QStringLiteral("#EXTM3U\n");
  for (int i = 0; i < kItems; ++i) text += ItemText(i) + u'\n';
  return text;
}

void BM_InsertTracksAtTop_Playlist(benchmark::State& state) {
  const QString text = PlaylistText();
  for (auto _ : state) {
    state.PauseTiming();
    TBenchOwner owner;
    auto p = std::make_unique<TPlaylist>();
    Attach(*p, owner);
    for (int i = 0; i < 1000; ++i) p->AddTrack(ItemText(i), {});
    TPlaylistAddParams params;
    params.Position = 0;
    params.PlaylistDirectInput = true;
    state.ResumeTiming();
    benchmark::DoNotOptimize(p->InsertTracks(text, params));
    state.PauseTiming();
    p.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_InsertTracksAtTop_BareVector(benchmark::State& state) {
  const QString text = PlaylistText();
  for (auto _ : state) {
    state.PauseTiming();
    TBare v;
    for (int i = 0; i < 1000; ++i) v.push_back(BareItem(ItemText(i)));
    state.ResumeTiming();
    TPlaylistEntryArr entries;
    ParsePlaylist(text, entries, true);
    TBare items;
    items.reserve(static_cast<size_t>(entries.size()));
    for (const TPlaylistEntry& e : std::as_const(entries)) items.push_back(BareItem(e.Filename));
    v.insert(v.begin(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    benchmark::DoNotOptimize(v.size());
    state.PauseTiming();
    v.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// ---- Sort and undo ----

void FillPlaylist(TPlaylist& p) {
  p.BeginUpdate();
  for (int i = 0; i < kItems; ++i) p.AddTrack(ItemText(i), {});
  p.EndUpdate(0, false);
}

void BM_Sort_Playlist(benchmark::State& state) {
  TBenchOwner owner;
  TPlaylist p;
  Attach(p, owner);
  FillPlaylist(p);
  for (auto _ : state) {
    p.SortList(0, 1, ByTitle);
    state.PauseTiming();
    p.Undo();  // back to the filled order, and no snapshots piling up
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_Sort_BareVector(benchmark::State& state) {
  TBare v;
  for (int i = 0; i < kItems; ++i) v.push_back(BareItem(ItemText(i)));
  for (auto _ : state) {
    // The same work as the playlist: keep a copy for undo, then sort.
    TBare snapshot;
    snapshot.reserve(v.size());
    for (const auto& item : v) snapshot.push_back(item->CopyForUndo());
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return ByTitle(0, *a, *b) < 0; });
    benchmark::DoNotOptimize(snapshot.data());
    state.PauseTiming();
    v = std::move(snapshot);
    snapshot = TBare();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_Undo_Playlist(benchmark::State& state) {
  TBenchOwner owner;
  TPlaylist p;
  Attach(p, owner);
  FillPlaylist(p);
  for (auto _ : state) {
    state.PauseTiming();
    p.AddUndo();
    state.ResumeTiming();
    p.Undo();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_Undo_BareVector(benchmark::State& state) {
  TBare v;
  for (int i = 0; i < kItems; ++i) v.push_back(BareItem(ItemText(i)));
  for (auto _ : state) {
    state.PauseTiming();
    TBare snapshot;
    snapshot.reserve(v.size());
    for (const auto& item : v) snapshot.push_back(item->CopyForUndo());
    state.ResumeTiming();
    // Drop the items, take the snapshot's in their place.
    v = std::move(snapshot);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// ---- Next playable ----

/// Every 5th item a comment, every 7th an hour marker; three file types with
/// skip rules, so every candidate runs the file-type tests.
void BM_NextPlayable(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TProfile profile{TProfileEnvironment{}};
  TFileTypesArray types;
  for (TFileTypesArray* t : {&types, &profile.FileTypes}) {
    t->Add().Name = QStringLiteral("Reserve");
    t->Add().Name = QStringLiteral("General");
    for (const char* name : {"jingle", "ad", "music"}) {
      TPlFileType& ft = t->Add();
      ft.Name = QString::fromLatin1(name);
      ft.Id = ft.Name;
      ft.SkipAfterFileTypes = true;
      ft.SkipFTList.Add(QStringLiteral("news"));
    }
  }
  TItemKindsSources sources;
  sources.Profile = &profile;
  SetItemKindsSources(sources);
  TBenchOwner owner;
  owner.Types = &types;
  TPlaylist p;
  Attach(p, owner);
  p.BeginUpdate();
  for (int i = 0; i < n; ++i) {
    if (i % 5 == 4)
      p.AddTrack(QStringLiteral("/notes/%1.comment").arg(i), {});
    else if (i % 7 == 6)
      p.AddTrack(QStringLiteral("/x/%1.hourmarker").arg(i), {});
    else
      p.AddTrack(ItemText(i), {});
  }
  p.EndUpdate(0, false);
  int i = 0;
  for (auto _ : state) {
    owner.Playing = &p.Items(i);
    benchmark::DoNotOptimize(p.GetNextPlayableIndex(i, 1));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  SetItemKindsSources({});
}

// ---- Hour markers ----

constexpr int kTimedItems = 5000;

/// Start times over one day from 00:10 (plus half an hour on odd rounds).
void SetStartTimes(const std::vector<TPlaylistItem*>& items, int round) {
  const double step = 1.0 / kTimedItems;
  const double from = 46000 + (10 + (round % 2) * 30) / 1440.0;
  for (size_t i = 0; i < items.size(); ++i) items[i]->StartTime = from + double(i) * step;
}

void BM_HourMarkers_Playlist(benchmark::State& state) {
  TBenchOwner owner;
  TPlaylist p;
  Attach(p, owner);
  uint64_t clock = 0;
  p.TickCount = [&clock] { return clock += 1000; };  // never the rate guard
  p.BeginUpdate();
  for (int i = 0; i < kTimedItems; ++i) p.AddTrack(ItemText(i), {});
  p.EndUpdate(0, false);
  std::vector<TPlaylistItem*> items;
  for (int i = 0; i < kTimedItems; ++i) items.push_back(&p.Items(i));
  p.SetHourMarkers(true);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SetStartTimes(items, ++round);
    state.ResumeTiming();
    p.UpdateHourMarkers();
  }
  state.counters["markers"] = p.Count() - kTimedItems;
  state.SetItemsProcessed(state.iterations() * kTimedItems);
}

void BM_HourMarkers_BareVector(benchmark::State& state) {
  TBare v;
  for (int i = 0; i < kTimedItems; ++i) v.push_back(BareItem(ItemText(i)));
  std::vector<TPlaylistItem*> items;
  for (const auto& it : v) items.push_back(it.get());
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SetStartTimes(items, ++round);
    state.ResumeTiming();
    // Drop the old markers and put a new one before each item of a new hour.
    TBare rebuilt;
    rebuilt.reserve(v.size() + 32);
    int64_t hour = -1;
    for (auto& it : v) {
      if (it->Kind == ikHourMarker) continue;
      const auto h = static_cast<int64_t>(it->StartTime * 24);
      if (hour >= 0 && h > hour) {
        auto m = std::make_unique<TPlaylistItem>();
        m->FN = QStringLiteral("Hour Marker %1:00.hourmarker").arg(h % 24);
        m->T.Filename = m->FN;
        m->TrackTitle = GetItemDisplayText(m->T, QString(), false);
        m->Kind = ikHourMarker;
        m->User = int(h % 24);
        rebuilt.push_back(std::move(m));
      }
      hour = h;
      rebuilt.push_back(std::move(it));
    }
    v = std::move(rebuilt);
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["markers"] = double(v.size()) - kTimedItems;
  state.SetItemsProcessed(state.iterations() * kTimedItems);
}

}  // namespace

BENCHMARK(BM_AddTrack_Playlist)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AddTrack_BareVector)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InsertTracksAtTop_Playlist)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InsertTracksAtTop_BareVector)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sort_Playlist)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sort_BareVector)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Undo_Playlist)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Undo_BareVector)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NextPlayable)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_HourMarkers_Playlist)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HourMarkers_BareVector)->Unit(benchmark::kMicrosecond);
