// "Check music tracks" over 2,000 files of the corpus (SUITE_BENCH_CORPUS,
// see bench_corpus.h, the broken files included; a smaller corpus is gone
// through again until BENCH_VALIDATE_FILES, default 2000, are listed): the
// dialog's four TValidateThread workers, each file decoded whole, checked
// for silence and length and its tags read, against the bare libav decode
// loop on four threads over the same files, timed in the same rounds.
// Goal: at least 0.85 of the bare loop's files per second.
// The workers run at normal priority here: in the program they take the
// idle class, which on a busy machine measures the other processes.
// Run by hand: build/default/bench/bench_validate.
#include <benchmark/benchmark.h>

#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <mutex>
#include <memory>
#include <vector>

#include "bare_decode.h"
#include "bench_corpus.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "thrd_validate.h"

namespace {

using namespace Qt::StringLiterals;

constexpr unsigned kThreads = 4;

/// The run as the dialog starts it; problems gets each problem file's texts.
void ValidateOurs(const QStringList& files, QHash<QString, QString>& problems) {
  auto progress = std::make_shared<TValidateProgress>();
  progress->Total = int(files.size());
  std::mutex lock;
  problems.clear();
  auto threads = MakeValidateThreads(files, 5, TValidateTexts(), progress, [&](const QString& fn, const QString& problem) {
    std::lock_guard l(lock);
    problems.insert(fn, problem);
  });
  for (auto& t : threads) t->Start();
  for (auto& t : threads) t->WaitFor();
}

void BM_ValidateVsBareDecode(benchmark::State& state) {
  const TBenchCorpus& corpus = TBenchCorpus::Get();
  if (!corpus.Ready()) return state.SkipWithError(corpus.Why());
  av_log_set_level(AV_LOG_QUIET);
  QTemporaryDir data;
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitStoreUnits();
  TDatabaseParams p;
  p.Init();
  p.DBPath = data.filePath(QStringLiteral("tracks.db"));
  p.UsrDir = data.path() + u'/';
  InitAdditionalInfoStorage(aiSQLite, p);
  SetValidateLowPriority(false);

  bool given = false;
  const int count = qEnvironmentVariableIntValue("BENCH_VALIDATE_FILES", &given);
  const size_t wanted = given && count > 0 ? size_t(count) : 2000;
  QStringList files;
  std::vector<const TCorpusFile*> entries;
  for (size_t i = 0; i < wanted; ++i) {
    const TCorpusFile& f = corpus.Files[i % corpus.Files.size()];
    files << f.Path;
    entries.push_back(&f);
  }
  TPairedRounds rounds;
  QHash<QString, QString> problems;
  for (auto _ : state) {
    rounds.Round([&] { ValidateOurs(files, problems); },
                 [&] {
                   ForEachIndex(entries.size(), kThreads, [&](size_t i) {
                     thread_local std::vector<float> buf(1 << 16);
                     benchmark::DoNotOptimize(DecodeBare(*entries[i], buf));
                   });
                 });
  }
  const double n = double(files.size()) * rounds.Rounds;
  ReportRatio(state, "validation vs bare decode, files/s", n / rounds.Ours, n / rounds.Bare, 0.85);
  state.counters["files"] = double(files.size());
  state.counters["corpus_files"] = double(corpus.Files.size());
  // Against the manifest: a sound file is flagged only for a run of more
  // than 5 s of silence it was made with; "Corrupted." on a sound file
  // would be a length estimate that misleads.
  const TValidateTexts texts;
  int brokenFlagged = 0, wrongFlags = 0, missedSilence = 0, falseCorrupted = 0;
  for (const TCorpusFile& f : corpus.Files) {
    const QString problem = problems.value(f.Path);
    if (!f.Ok()) {
      brokenFlagged += problem.isEmpty() ? 0 : 1;
      continue;
    }
    const bool longSilence = std::max(f.LeadSec, f.TrailSec) > 5;
    const bool silenceFlag = problem.contains(texts.S[2]);
    if (problem.contains(texts.S[3])) ++falseCorrupted;
    if (longSilence && !silenceFlag) ++missedSilence;
    if (!problem.isEmpty() && (!longSilence || problem != texts.S[2] + u' ')) {
      ++wrongFlags;
      std::fprintf(stderr, "flagged: %s: %s\n", qPrintable(f.Path), qPrintable(problem));
    }
  }
  state.counters["broken_files"] = double(std::count_if(corpus.Files.begin(), corpus.Files.end(),
                                                        [](const TCorpusFile& f) { return !f.Ok(); }));
  state.counters["broken_flagged"] = brokenFlagged;
  state.counters["sound_wrongly_flagged"] = wrongFlags;
  state.counters["sound_corrupted"] = falseCorrupted;
  state.counters["silence_missed"] = missedSilence;
  DoneStoreUnits();
}
BENCHMARK(BM_ValidateVsBareDecode)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
