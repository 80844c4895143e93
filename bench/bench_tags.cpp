// Tags and duration of every corpus file (SUITE_BENCH_CORPUS, see
// bench_corpus.h: every format, cover art, non-ASCII tags, broken and
// mislabelled files) as the track store reads them (the tagger through the
// loaded tag library, the duration through GetMediaDuration without a
// cache), against bare TagLib reading the tags and the audio properties of
// the same files, on one core in one process. The two are interleaved file
// by file, so that a stall of the loaded machine falls on both alike, and
// the ratio is given per round: its median, and its min and max.
// A first pass of both, not timed, warms the libraries and the page cache.
// Goals: a median ratio of at least 0.80 of the bare rate; no file over
// 10 ms (max_file_ms: the slowest file's best round, so a stall in one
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

/// Seconds our store's path took on f.
double ReadOurs(const TCorpusFile& f, int64_t& tags, int64_t& audioMs) {
  const double t0 = BenchNow();
  TTagLibTagger t;
  if (t.ReadFromFile(f.Path)) ++tags;
  benchmark::DoNotOptimize(t.Title.size());
  audioMs += GetMediaDuration(f.Path);
  return BenchNow() - t0;
}

/// Seconds bare TagLib took on f.
double ReadBare(const TCorpusFile& f, int64_t& tags, int64_t& audioMs) {
  const double t0 = BenchNow();
  TagLib::FileRef ref(f.Name.constData(), true, TagLib::AudioProperties::Average);
  if (!ref.isNull() && ref.tag()) {
    const TagLib::Tag* t = ref.tag();
    benchmark::DoNotOptimize(t->title().size() + t->artist().size() + t->album().size() + t->genre().size() +
                             t->comment().size() + t->year() + t->track());
    const TagLib::PropertyMap map = ref.file()->properties();
    benchmark::DoNotOptimize(map.size());
    ++tags;
    if (ref.audioProperties()) audioMs += ref.audioProperties()->lengthInMilliseconds();
  }
  return BenchNow() - t0;
}

void BM_TagsAndDuration(benchmark::State& state) {
  const TBenchCorpus& corpus = TBenchCorpus::Get();
  if (!corpus.Ready()) return state.SkipWithError(corpus.Why());
  SetDurationCacheCallbacks(nullptr, nullptr);
  const std::vector<TCorpusFile>& files = corpus.Files;
  std::vector<double> best(files.size(), std::numeric_limits<double>::max());
  int64_t oursTags = 0, bareTags = 0, oursMs = 0, bareMs = 0;
  double oursTotal = 0, bareTotal = 0;
  std::vector<double> ratios;
  // One pass of both first, not counted: the libraries' start-up and the
  // first read of each file from disk would fall on one round alone.
  {
    int64_t tags = 0, ms = 0;
    for (const TCorpusFile& f : files) {
      (void)ReadOurs(f, tags, ms);
      (void)ReadBare(f, tags, ms);
    }
  }
  int round = 0;
  for (auto _ : state) {
    double ours = 0, bare = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      // Which side goes first switches from file to file and round to round.
      double o = 0;
      if ((size_t(round) + i) % 2 == 0) {
        o = ReadOurs(files[i], oursTags, oursMs);
        bare += ReadBare(files[i], bareTags, bareMs);
      } else {
        bare += ReadBare(files[i], bareTags, bareMs);
        o = ReadOurs(files[i], oursTags, oursMs);
      }
      ours += o;
      best[i] = std::min(best[i], o);
    }
    // Rates over one corpus: ours / bare = bare seconds / our seconds.
    ratios.push_back(ours > 0 ? bare / ours : 0);
    oursTotal += ours;
    bareTotal += bare;
    ++round;
  }
  const auto slowest = std::max_element(best.begin(), best.end());
  const double maxMs = slowest == best.end() ? 0 : *slowest * 1000;
  const double n = double(files.size()) * round;
  const int rounds = std::max(1, round);
  ReportRatioSpread(state, "files/s, one core", oursTotal > 0 ? n / oursTotal : 0, bareTotal > 0 ? n / bareTotal : 0,
                    SpreadOf(ratios), 0.80);
  state.counters["files"] = double(files.size());
  state.counters["tags_ours"] = double(oursTags) / rounds;
  state.counters["tags_bare"] = double(bareTags) / rounds;
  state.counters["audio_s_ours"] = double(oursMs) / 1000 / rounds;
  state.counters["audio_s_bare"] = double(bareMs) / 1000 / rounds;
  state.counters["max_file_ms"] = maxMs;
  std::printf("ours %.0f files/s, bare TagLib %.0f files/s over %d rounds\n", oursTotal > 0 ? n / oursTotal : 0,
              bareTotal > 0 ? n / bareTotal : 0, round);
  std::printf("slowest file %.2f ms (goal <= 10 ms %s): %s\n", maxMs, maxMs <= 10 ? "met" : "MISSED",
              slowest == best.end() ? "" : qPrintable(files[size_t(slowest - best.begin())].Path));
}
BENCHMARK(BM_TagsAndDuration)->Iterations(21)->Unit(benchmark::kMillisecond)->UseRealTime();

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
