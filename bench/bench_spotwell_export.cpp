// The scheduling engine at full size.
//  - A week of 672 blocks (24 hours x 4 minutes x 7 days) with 300 ads, 200
//    separators and 100 sweepers, written into a temporary working folder.
//    Durations come from a fake that counts its calls; the folder listings
//    are counted per folder (max_listings_per_folder must stay 1).
//    Goal: under 1 s wall time per run.
//  - The best-fit sweeper search over n sweepers with MaxSweepers 5: time,
//    the number of combinations and the process's peak memory (max_rss_MB),
//    which must not grow with the number of combinations.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QTemporaryDir>
#include <map>

#include "ad_export.h"
#include "ad_settings.h"
#include "foundation/hx_datetime.h"

namespace {

double MaxRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024;
}

struct TWeek {
  QTemporaryDir Dir;
  std::shared_ptr<TSpotwellIni> Ini = std::make_shared<TSpotwellIni>();
  std::map<QString, int> Listings;
  int64_t DurationCalls = 0;

  TWeek() {
    TAdRandom gen(1);
    TSpotwellIni& s = *Ini;
    s.FWorkFolder = Dir.filePath(QStringLiteral("out"));
    for (int h = 0; h < 24; ++h) s.SetHours(h, true);
    for (int m : {0, 15, 30, 45}) s.SetMinutes(m, true);
    s.FUseSeparators = true;
    s.FSeparatorsFolder = QStringLiteral("/media/separators");
    s.FSeparatorProbability = 50;
    s.FUseSweepers = true;
    s.FSweeperFolder = QStringLiteral("/media/sweepers");
    s.FDesiredBlockLength = 150;
    s.SetMaxSweepers(3);
    s.FBlockIntro = QStringLiteral("/media/intro.mp3");
    s.FBlockOutro = QStringLiteral("/media/outro.mp3");
    for (int i = 0; i < 300; ++i) {
      TAdTrackPar& ad = s.FAdTracks.Add().Value();
      ad.FAType = QStringLiteral("Type %1").arg(i % 9);
      ad.FPriority = gen.Range(0, 98) / 10 * 10;
      for (int f = 0; f < 3; ++f) ad.FAltTracks.Add(QStringLiteral("/media/ads/%1_%2.mp3").arg(i).arg(f));
      for (int k = 0; k < 11; ++k) {
        TMarkItem& mark = ad.FMarks.Add();
        mark.FDay = gen.Range(1, 7);
        mark.FHour = gen.Next(24);
        mark.FMinute = gen.Next(4) * 15;
      }
    }
  }

  TAdContext Context() {
    TAdContext c;
    c.Settings = Ini;
    c.Now = [] { return EncodeDate(2024, 5, 6); };
    c.Random = std::make_shared<TAdRandom>(7);
    c.MediaDuration = [this](const QString& f) {
      ++DurationCalls;
      return int64_t(qHash(f) % 15000) + (f.contains(QLatin1String("/ads/")) ? 15000 : 2000);
    };
    c.ListFiles = [this](const QString& folder, QStringList& target) {
      ++Listings[folder];
      const int count = folder.endsWith(QLatin1String("separators")) ? 200 : 100;
      for (int i = 0; i < count; ++i) target << folder + QStringLiteral("/%1.mp3").arg(i);
    };
    return c;
  }
};

void BM_ExportFullWeek(benchmark::State& state) {
  TWeek week;
  int written = 0;
  int maxListings = 0;
  int64_t durationCalls = 0;
  for (auto _ : state) {
    week.Listings.clear();
    week.DurationCalls = 0;
    written = RunExport(week.Context(), true, true, false);
    if (written < 0) state.SkipWithError("export failed");
    for (const auto& [folder, count] : week.Listings) maxListings = std::max(maxListings, count);
    durationCalls = week.DurationCalls;
  }
  state.counters["playlists"] = written;
  state.counters["max_listings_per_folder"] = maxListings;
  state.counters["duration_calls"] = double(durationCalls);
}
BENCHMARK(BM_ExportFullWeek)->Unit(benchmark::kMillisecond)->UseRealTime();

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
