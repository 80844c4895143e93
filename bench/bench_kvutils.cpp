// Playlist-item texts on the hot paths: the playable test that folder scans
// run per file, and the file-mask expansion run per playlist item while the
// host's weather.ini is present.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "foundation/com_paths.h"
#include "foundation/hx_datetime.h"
#include "foundation/kv_utils.h"

// One million paths cycle through ten extensions of mixed case; only the extension and the numbers
// change between paths.
static void BM_IsPlayableFile(benchmark::State& state) {
  const char* exts[] = {"mp3", "FLAC", "txt", "jpg", "m4a", "mkv", "nfo", "wav", "cue", "Ogg"};
  std::vector<QString> paths;
  paths.reserve(1000000);
  for (int i = 0; i < 1000000; ++i)
    paths.push_back(QStringLiteral("/music/Artist %1/Album %2/%3 - Track.%4")
                        .arg(i % 997).arg(i % 31).arg(i).arg(QLatin1String(exts[i % 10])));
  for (auto _ : state) {
    int playable = 0;
    // The count gives each call a used result.
    for (const QString& p : paths) playable += IsPlayableFile(p) ? 1 : 0;
    benchmark::DoNotOptimize(playable);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}
BENCHMARK(BM_IsPlayableFile)->Unit(benchmark::kMillisecond);

// The data folder is pointed at a temporary directory, and Temp/weather.ini is written there
// before timing; if it cannot be written, the benchmark is skipped.
static void BM_ExpandFileMask(benchmark::State& state) {
  QTemporaryDir dir;
  SetDataFolder(dir.path());
  QDir().mkpath(dir.filePath(QStringLiteral("Temp")));
  QFile f(dir.filePath(QStringLiteral("Temp/weather.ini")));
  if (!f.open(QIODevice::WriteOnly)) {
    state.SkipWithError("cannot write weather.ini");
    return;
  }
  f.write("?temp=20\r\n?temp_f=68\r\n?wind_speed=5\r\n?wind_speed_tom_km=12\r\n?humidity=40\r\n"
          "?weather_text=Sunny\r\n?weather_text_tom=Rain\r\n");
  f.close();
  const QString masks[] = {
      QStringLiteral("/news/news-?yyyy?mm?dd-?hh.mp3"),
      QStringLiteral("/weather/?weather_text-?temp.mp3"),
      QStringLiteral("/news/?+1dnews-?yyyy?mm?dd.mp3"),
      QStringLiteral("/music/Artist - Title.mp3"),
  };
  // A fixed time of 2024-03-05 09:15 makes every iteration expand the same text; the last mask has
  // no macros.
  const TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(9, 15, 0, 0);
  int64_t n = 0;
  for (auto _ : state) {
    for (const QString& m : masks) benchmark::DoNotOptimize(ExpandFileMask(m, true, false, t));
    // Four masks are counted per iteration.
    n += std::size(masks);
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_ExpandFileMask);
