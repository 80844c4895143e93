// ReadTrackInfo (tags and per-track information, SQLite storage: id lookup,
// cache, tag read, cache store and information read, each in a transaction
// of its own) against the bare tag-read loop over the same 2,000 files.
// Goal: a cold-cache ReadTrackInfo keeps at least 0.5 of the bare loop's
// rate; the ratios are printed after the run.
#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <QCoreApplication>
#include <cstdio>

#include "foundation/hx_mainthread.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "tag_corpus.h"

namespace {

bool CorpusMissing(benchmark::State& state) {
  if (TagCorpus().Ready()) return false;
  state.SkipWithError("no corpus (ffmpeg missing?)");
  return true;
}

void BM_BareTagRead(benchmark::State& state) {
  if (CorpusMissing(state)) return;
  std::vector<QByteArray> names;
  for (const QString& f : TagCorpus().FFiles) names.push_back(QFile::encodeName(f));
  size_t i = 0;
  for (auto _ : state) {
    TagLib::FileRef f(names[i].constData(), false);
    const TagLib::PropertyMap map = f.file()->properties();
    benchmark::DoNotOptimize(map.size());
    i = (i + 1) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
}

/// cold: the tag cache is emptied before every pass over the files, so
/// every read goes to the file and stores its tags.
void ReadTrackInfoLoop(benchmark::State& state, bool cold) {
  if (CorpusMissing(state)) return;
  const QStringList& files = TagCorpus().FFiles;
  qsizetype i = 0;
  for (auto _ : state) {
    if (cold && i == 0) {
      state.PauseTiming();
      dmSQLite.load()->CachePurge();
      state.ResumeTiming();
    }
    TPlaylistEntry e;
    const TTagEditResult r = ReadTrackInfo(files[i], e, kReadTagsAndInfo);
    benchmark::DoNotOptimize(r);
    if (!r.testFlag(trTag)) {
      state.SkipWithError("a read found no tags");
      return;
    }
    i = (i + 1) % files.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadTrackInfoCold(benchmark::State& state) { ReadTrackInfoLoop(state, true); }
void BM_ReadTrackInfoWarm(benchmark::State& state) { ReadTrackInfoLoop(state, false); }

BENCHMARK(BM_BareTagRead)->MinTime(2.0);
BENCHMARK(BM_ReadTrackInfoCold)->MinTime(2.0);
BENCHMARK(BM_ReadTrackInfoWarm)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  MarkMainThread();
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitStoreUnits();
  TDatabaseParams params;
  params.Init();
  params.DBPath = TagCorpus().Folder() + QStringLiteral("/tracks.db");
  params.UsrDir = TagCorpus().Folder() + QStringLiteral("/");
  InitAdditionalInfoStorage(aiSQLite, params);
  benchmark::Initialize(&argc, argv);
  TRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.Rate("BM_BareTagRead/min_time:2.000");
  if (bare > 0) {
    std::printf("ReadTrackInfo cold / bare tag read: %.3f (goal >= 0.5)\n",
                reporter.Rate("BM_ReadTrackInfoCold/min_time:2.000") / bare);
    std::printf("ReadTrackInfo warm / bare tag read: %.3f\n", reporter.Rate("BM_ReadTrackInfoWarm/min_time:2.000") / bare);
  }
  DoneStoreUnits();
  benchmark::Shutdown();
  return 0;
}
