// The scheduling engine at full size.
//  - A week of 672 blocks (24 hours x 4 minutes x 7 days) with 300 ads (900
//    files), 200 separators and 100 sweepers, real corpus files
//    (SUITE_BENCH_CORPUS, see bench_corpus.h) in real folders, written into
//    a temporary working folder, with the program's services: durations
//    through GetMediaDuration and the track database's cache, silence scans
//    through the track scanner, track information through ReadTrackInfo.
//    cold: the first export on a fresh track database; warm: the second.
//    Goals: under 3 s cold, under 1 s warm. The folder listings are counted
//    per folder (max_listings_per_folder must stay 1).
//  - The best-fit sweeper search over n sweepers with MaxSweepers 5: time,
//    the number of combinations and the process's peak memory (max_rss_MB),
//    which must not grow with the number of combinations.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>

#include "ad_export.h"
#include "ad_settings.h"
#include "audio/audio_trackscan.h"
#include "bench_corpus.h"
#include "foundation/hx_datetime.h"
#include "foundation/hx_math.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"
#include "store/media_duration.h"

namespace {

double MaxRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024;
}

/// The track store on a database of the week's own folder; Fresh() moves
/// it to a new, empty file.
struct TWeekStore {
  QTemporaryDir Dir;
  int Databases = 0;
  TWeekStore() {
    SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
    InitStoreUnits();
    TDatabaseParams params;
    params.Init();
    params.DBPath = Dir.filePath(QStringLiteral("tracks0.db"));
    params.UsrDir = Dir.path() + QStringLiteral("/");
    InitAdditionalInfoStorage(aiSQLite, params);
    SetDurationCacheCallbacks(DurationCacheGet, DurationCacheSet);
  }
  void Fresh() { dmSQLite.load()->Connect(Dir.filePath(QStringLiteral("tracks%1.db").arg(++Databases))); }
};

struct TWeek {
  QTemporaryDir Dir;
  std::shared_ptr<TSpotwellIni> Ini = std::make_shared<TSpotwellIni>();
  std::map<QString, int> Listings;
  bool Ready = false;

  TWeek() {
    const std::vector<const TCorpusFile*> files = TBenchCorpus::Get().OkFiles();
    if (files.size() < 100) return;
    size_t next = 0;
    auto file = [&] { return files[next++ % files.size()]->Path; };
    // Separators and sweepers are whole folders: links to corpus files.
    auto folder = [&](const QString& name, int count) {
      const QString path = Dir.filePath(name);
      QDir().mkpath(path);
      for (int i = 0; i < count; ++i) {
        const QString target = file();
        QFile::link(target, QStringLiteral("%1/%2 %3").arg(path).arg(i).arg(QFileInfo(target).fileName()));
      }
      return path;
    };
    TAdRandom gen(1);
    TSpotwellIni& s = *Ini;
    s.FWorkFolder = Dir.filePath(QStringLiteral("out"));
    for (int h = 0; h < 24; ++h) s.SetHours(h, true);
    for (int m : {0, 15, 30, 45}) s.SetMinutes(m, true);
    s.FUseSeparators = true;
    s.FSeparatorsFolder = folder(QStringLiteral("separators"), 200);
    s.FSeparatorProbability = 50;
    s.FUseSweepers = true;
    s.FSweeperFolder = folder(QStringLiteral("sweepers"), 100);
    s.FDesiredBlockLength = 150;
    s.SetMaxSweepers(3);
    s.FBlockIntro = file();
    s.FBlockOutro = file();
    for (int i = 0; i < 300; ++i) {
      TAdTrackPar& ad = s.FAdTracks.Add().Value();
      ad.FAType = QStringLiteral("Type %1").arg(i % 9);
      ad.FPriority = gen.Range(0, 98) / 10 * 10;
      for (int f = 0; f < 3; ++f) ad.FAltTracks.Add(file());
      for (int k = 0; k < 11; ++k) {
        TMarkItem& mark = ad.FMarks.Add();
        mark.FDay = gen.Range(1, 7);
        mark.FHour = gen.Next(24);
        mark.FMinute = gen.Next(4) * 15;
      }
    }
    Ready = true;
  }

  TAdContext Context() {
    TAdContext c;
    c.Settings = Ini;
    c.Now = [] { return EncodeDate(2024, 5, 6); };
    c.Random = std::make_shared<TAdRandom>(7);
    c.MediaDuration = [](const QString& f) { return GetMediaDuration(f); };
    c.SilenceScan = [](const TAdSilenceScanRequest& request) {
      // The players' default thresholds, as the program's scan takes them from its settings.
      TTrackScanner scanner(DbToFactor(-35), DbToFactor(-43), 0, 0, true, 0, 0);
      scanner.SetLevel(request.LevelDb);
      scanner.SetStartSec(request.StartSec);
      scanner.SetEndSec(request.EndSec);
      const TTrackScanData data = scanner.Scan(request.FileName, {stSilence});
      return TAdSilenceScanResult{data.length_sec, data.end_sec};
    };
    c.TrackInfo = [](const QString& f) {
      TPlaylistEntry entry;
      ReadTrackInfo(f, entry, kReadTagsAndInfo);
      return TAdTrackInfo{entry.CueIn, entry.CueOut, entry.Level};
    };
    c.ListFiles = [this](const QString& folder, QStringList& target) {
      ++Listings[folder];
      QDir dir(folder);
      for (const QString& name : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase))
        target << dir.filePath(name);
    };
    return c;
  }
};

void ExportWeek(benchmark::State& state, bool cold) {
  if (!TBenchCorpus::Get().Ready()) return state.SkipWithError(TBenchCorpus::Get().Why());
  static TWeekStore store;
  TWeek week;
  if (!week.Ready) return state.SkipWithError("the corpus has too few files");
  int written = 0;
  int maxListings = 0;
  if (!cold) {
    store.Fresh();
    RunExport(week.Context(), true, true, false);
  }
  double seconds = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      store.Fresh();
      state.ResumeTiming();
    }
    week.Listings.clear();
    const double t0 = BenchNow();
    written = RunExport(week.Context(), true, true, false);
    seconds += BenchNow() - t0;
    if (written < 0) state.SkipWithError("export failed");
    for (const auto& [folder, count] : week.Listings) maxListings = std::max(maxListings, count);
  }
  const double ms = state.iterations() ? seconds * 1000 / double(state.iterations()) : 0;
  const double goal = cold ? 3000 : 1000;
  state.counters["playlists"] = written;
  state.counters["max_listings_per_folder"] = maxListings;
  state.counters["export_ms"] = ms;
  state.counters["goal_ms"] = goal;
  state.SetLabel(QStringLiteral("%1 ms, goal < %2 ms %3")
                     .arg(ms, 0, 'f', 0)
                     .arg(goal)
                     .arg(QLatin1String(ms < goal ? "met" : "MISSED"))
                     .toStdString());
}

void BM_ExportFullWeekCold(benchmark::State& state) { ExportWeek(state, true); }
void BM_ExportFullWeekWarm(benchmark::State& state) { ExportWeek(state, false); }
BENCHMARK(BM_ExportFullWeekCold)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportFullWeekWarm)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SweeperSearch(benchmark::State& state) {
  const int n = int(state.range(0));
  TAdRandom gen(3);
  std::vector<int64_t> lengths;
  for (int i = 0; i < n; ++i) lengths.push_back(gen.Range(2000, 20000));
  std::sort(lengths.begin(), lengths.end());
  const TSweeperSearch search(lengths, 5, 2000);
  TAdRandom random(5);
  int64_t combinations = 0;
  for (auto _ : state) {
    const std::vector<int> chosen = search.Choose(30000, random, &combinations);
    benchmark::DoNotOptimize(chosen.data());
  }
  state.counters["combinations"] = double(combinations);
  state.counters["max_rss_MB"] = MaxRssMB();
}
BENCHMARK(BM_SweeperSearch)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
