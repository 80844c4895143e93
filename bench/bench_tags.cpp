// Tags and duration of every corpus file (SUITE_BENCH_CORPUS, see
// bench_corpus.h: every format, cover art, non-ASCII tags, broken and
// mislabelled files) as the track store reads them (the tagger through the
// loaded tag library, the duration through GetMediaDuration without a
// cache), against bare TagLib reading the tags and the audio properties of
// the same files, both timed in the same rounds on one core.
// Goals: at least 0.80 of the bare rate; no file over 10 ms (max_file_ms:
// the slowest file's best round, so a stall of the loaded machine in one
// round does not count).
#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <limits>

#include "bench_corpus.h"
#include "store/Tagger.h"
#include "store/media_duration.h"

namespace {

void BM_TagsAndDuration(benchmark::State& state) {
  const TBenchCorpus& corpus = TBenchCorpus::Get();
  if (!corpus.Ready()) return state.SkipWithError(corpus.Why());
  SetDurationCacheCallbacks(nullptr, nullptr);
  const std::vector<TCorpusFile>& files = corpus.Files;
  std::vector<double> best(files.size(), std::numeric_limits<double>::max());
  int64_t oursTags = 0, bareTags = 0, oursMs = 0, bareMs = 0;
  TPairedRounds rounds;
  for (auto _ : state) {
    rounds.Round(
        [&] {
          for (size_t i = 0; i < files.size(); ++i) {
            const double t0 = BenchNow();
            TTagLibTagger t;
            if (t.ReadFromFile(files[i].Path)) ++oursTags;
            benchmark::DoNotOptimize(t.Title.size());
            oursMs += GetMediaDuration(files[i].Path);
            best[i] = std::min(best[i], BenchNow() - t0);
          }
        },
        [&] {
          for (const TCorpusFile& f : files) {
            TagLib::FileRef ref(f.Name.constData(), true, TagLib::AudioProperties::Average);
            if (ref.isNull() || !ref.tag()) continue;
            const TagLib::Tag* t = ref.tag();
            benchmark::DoNotOptimize(t->title().size() + t->artist().size() + t->album().size() +
                                     t->genre().size() + t->comment().size() + t->year() + t->track());
            const TagLib::PropertyMap map = ref.file()->properties();
            benchmark::DoNotOptimize(map.size());
            ++bareTags;
            if (ref.audioProperties()) bareMs += ref.audioProperties()->lengthInMilliseconds();
          }
        });
  }
  const auto slowest = std::max_element(best.begin(), best.end());
  const double maxMs = slowest == best.end() ? 0 : *slowest * 1000;
  const double n = double(files.size()) * rounds.Rounds;
  ReportRatio(state, "files/s, one core", rounds.Ours > 0 ? n / rounds.Ours : 0, rounds.Bare > 0 ? n / rounds.Bare : 0,
              0.80);
  state.counters["files"] = double(files.size());
  state.counters["tags_ours"] = double(oursTags) / std::max(1, rounds.Rounds);
  state.counters["tags_bare"] = double(bareTags) / std::max(1, rounds.Rounds);
  state.counters["audio_s_ours"] = double(oursMs) / 1000 / std::max(1, rounds.Rounds);
  state.counters["audio_s_bare"] = double(bareMs) / 1000 / std::max(1, rounds.Rounds);
  state.counters["max_file_ms"] = maxMs;
  std::printf("slowest file %.2f ms (goal <= 10 ms %s): %s\n", maxMs, maxMs <= 10 ? "met" : "MISSED",
              slowest == best.end() ? "" : qPrintable(files[size_t(slowest - best.begin())].Path));
}
BENCHMARK(BM_TagsAndDuration)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitTagLibLoader();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  FreeTagLibLoader();
  benchmark::Shutdown();
  return 0;
}
