// The display texts every list row shows (lists of 100k tracks), the file
// type matched per playlist item, and the artist/title split of the import.
#include <benchmark/benchmark.h>

#include <QString>
#include <vector>

#include "foundation/com_profile.h"
#include "foundation/kv_itemkinds.h"

namespace {

// Builds 100000 entries whose paths repeat an artist index every 997 items and an album index
// every 31, so i = 1000 gives "/music/Artist 3/Album 8/Artist 3 - Track 1000.mp3"; tag fields are
// filled only when tagged is true.
std::vector<TPlaylistEntry> MakeEntries(bool tagged) {
  std::vector<TPlaylistEntry> entries(100000);
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    TPlaylistEntry& e = entries[static_cast<size_t>(i)];
    e.Filename = QStringLiteral("/music/Artist %1/Album %2/Artist %1 - Track %3.mp3")
                     .arg(i % 997).arg(i % 31).arg(i);
    if (tagged) {
      e.Artist = QStringLiteral("Artist %1").arg(i % 997);
      e.Title = QStringLiteral("Track %1").arg(i);
      e.Album = QStringLiteral("Album %1").arg(i % 31);
      e.Year = QStringLiteral("1999");
    }
    // Duration is set for tagged and untagged entries alike, 180000 plus the index.
    e.Duration = 180000 + i;
  }
  return entries;
}

// The entries are built once, outside the timed loop; display chooses GetItemDisplayText with its
// false flag, otherwise ExpandTrackMacros with the given template.
void Run(benchmark::State& state, const QString& templ, bool tagged, bool display) {
  const std::vector<TPlaylistEntry> entries = MakeEntries(tagged);
  for (auto _ : state) {
    qsizetype chars = 0;
    for (const TPlaylistEntry& e : entries)
      chars += display ? GetItemDisplayText(e, templ, false).size() : ExpandTrackMacros(templ, e, 0).size();
    benchmark::DoNotOptimize(chars);
  }
  // Items are counted per entry, 100000 per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
}

const QString kDefault = QStringLiteral("%artist - %title");
const QString kLong = QStringLiteral("%artist - %title [%album, %year] %len (%filename_ext) %hh:%nn");

void BM_ExpandDefault(benchmark::State& s) { Run(s, kDefault, true, false); }
void BM_ExpandLong(benchmark::State& s) { Run(s, kLong, true, false); }
void BM_DisplayTagged(benchmark::State& s) { Run(s, QString(), true, true); }
// Uses untagged entries, so only Filename and Duration carry data.
void BM_DisplayFromFileName(benchmark::State& s) { Run(s, QString(), false, true); }
BENCHMARK(BM_ExpandDefault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandLong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayTagged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayFromFileName)->Unit(benchmark::kMillisecond);

// Two types are added with no Id, then 50 with ids "type0_id" to "type49_id".
void BM_GetItemFileType50(benchmark::State& state) {
  TFileTypesArray types;
  types.Add();
  types.Add();
  for (int i = 0; i < 50; ++i) types.Add().Id = QStringLiteral("type%1_id").arg(i);
  const TFileTypeMatcher matcher(types);
  std::vector<QString> ids(100000), paths(100000);
  for (int i = 0; i < 100000; ++i) {
    // Every third id is empty; the others use i % 60, so indices 50 to 59 name no type: i = 55
    // gives "x type55_id", which matches none.
    ids[static_cast<size_t>(i)] = i % 3 == 0 ? QString() : QStringLiteral("x type%1_id").arg(i % 60);
    paths[static_cast<size_t>(i)] = QStringLiteral("/music/a/b/Artist - Track %1.mp3").arg(i);
  }
  const QString title = QStringLiteral("Some Title");
  for (auto _ : state) {
    int64_t sum = 0;
    // The same title and final argument 1 go to every call; only the path and id vary.
    for (size_t i = 0; i < ids.size(); ++i) sum += matcher.Match(paths[i], title, ids[i], 1);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_GetItemFileType50)->Unit(benchmark::kMillisecond);

void BM_SplitArtistTitle(benchmark::State& state) {
  std::vector<QString> names(100000);
  for (int i = 0; i < 100000; ++i)
    names[static_cast<size_t>(i)] = i % 2 ? QStringLiteral("/music/x/Artist_%1_-_Some_Title_%1.mp3").arg(i)
                                          : QStringLiteral("/music/x/Artist %1 - Title %1.flac").arg(i);
  // artist and title are output arguments, reused by every call rather than made per name.
  QString artist, title;
  for (auto _ : state) {
    qsizetype chars = 0;
    for (const QString& n : names) {
      SplitArtistTitle(n, artist, title);
      chars += artist.size() + title.size();
    }
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_SplitArtistTitle)->Unit(benchmark::kMillisecond);

}  // namespace
