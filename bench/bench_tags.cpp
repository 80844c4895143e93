// Tag reads per second through the binding (TTagLibTagger, the loaded
// kestrova_taglib) against a bare TagLib loop over the same 2,000 files.
// Goal: the binding keeps at least 0.9 of the bare loop's rate; the ratio
// is printed after the run.
#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <QCoreApplication>
#include <cstdio>

#include "store/Tagger.h"
#include "tag_corpus.h"

namespace {

void BM_TaggerRead(benchmark::State& state) {
  const QStringList& files = TagCorpus().FFiles;
  if (!TagCorpus().Ready()) {
    state.SkipWithError("no corpus (ffmpeg missing?)");
    return;
  }
  qsizetype i = 0;
  for (auto _ : state) {
    TTagLibTagger t;
    const bool ok = t.ReadFromFile(files[i]);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(t.Title.size());
    i = (i + 1) % files.size();
  }
  state.SetItemsProcessed(state.iterations());
}

/// The same fields straight from TagLib, without the binding or the
/// library's own format detection.
void BM_BareTagLibRead(benchmark::State& state) {
  const QStringList& files = TagCorpus().FFiles;
  if (!TagCorpus().Ready()) {
    state.SkipWithError("no corpus (ffmpeg missing?)");
    return;
  }
  std::vector<QByteArray> names;
  for (const QString& f : files) names.push_back(QFile::encodeName(f));
  size_t i = 0;
  for (auto _ : state) {
    TagLib::FileRef f(names[i].constData(), false);
    const TagLib::PropertyMap map = f.file()->properties();
    benchmark::DoNotOptimize(map.size());
    benchmark::DoNotOptimize(f.tag()->year());
    i = (i + 1) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareTagLibRead)->MinTime(2.0);
BENCHMARK(BM_TaggerRead)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitTagLibLoader();
  benchmark::Initialize(&argc, argv);
  TRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.Rate("BM_BareTagLibRead/min_time:2.000");
  if (bare > 0)
    std::printf("binding / bare TagLib read rate: %.3f (goal >= 0.9)\n",
                reporter.Rate("BM_TaggerRead/min_time:2.000") / bare);
  FreeTagLibLoader();
  benchmark::Shutdown();
  return 0;
}
