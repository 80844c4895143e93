// The batch analyses as the batch runs them (its own slicing over its own
// threads, the per-track information read and written in a track
// database) against the bare in-process loop of the same measurement on
// the same files and as many threads: FFmpeg into libebur128 for
// Normalize, FFmpeg into SoundTouch's BPMDetect for BPM, and the landed
// track scanner for Trim silence, Mix point and Mix Start. The sides run
// in the same rounds, the order switching every round. Run by hand:
//
//   build/default/bench/bench_batch [-n 200] [-n1 30] [-r 2] [-j THREADS] [-k KINDS] CORPUS_DIR
//
// CORPUS_DIR is searched for .mp3 and .flac files (sorted; the first -n
// are used), for example one made by make-measure-corpus.sh with MAX_S=300.
// The figure per core uses the first -n1 files on one thread; the figure
// on all cores uses all of them on -j threads (default: the batch's own
// count). -k picks analyses by their first letters ("nsmbt": normalize,
// silence, mix point, BPM, mix sTart; default all). Goals on all cores: Normalize >= 0.95, BPM >= 0.85, the three
// scanner analyses >= 0.9.
#include <QCoreApplication>
#include <QDirIterator>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>

#include "audio/audio_trackscan.h"
#include "audio/kv_normalize.h"
#include "bare_measure.h"
#include "bench_corpus.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_math.h"
#include "foundation/kv_playersettings.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "thrd_analyses.h"

namespace {

enum TKind : int { kNormalize, kSilence, kMixPoint, kBPM, kMixStart, kKinds };
// Normalize last: the level it stores changes what the scanners compare,
// and the bare scanners run at level 0.
const TKind kOrder[kKinds] = {kSilence, kMixPoint, kMixStart, kBPM, kNormalize};
const char* const kNames[kKinds] = {"normalize", "trim silence", "mix point", "BPM", "mix start"};
const double kGoals[kKinds] = {0.95, 0.9, 0.9, 0.85, 0.9};
constexpr double kTargetLufs = -14.0;
constexpr double kThresholdDb = -14.0;

TScanThreadBase* MakeThread(TKind kind, QStringList files, std::shared_ptr<TScanErrorSink> sink) {
  switch (kind) {
    case kNormalize:
      return new TNormalizeThread(std::move(files), false, false, {kTargetLufs, ntLoudness, false}, std::move(sink));
    case kSilence:
      return new TSilenceThread(std::move(files), false, false, {PlayerIni().Threshold, PlayerIni().ThresholdEnd},
                                std::move(sink));
    case kMixPoint:
      return new TMixPointThread(std::move(files), false, false, {kThresholdDb, 0}, std::move(sink));
    case kBPM:
      return new TBPMThread(std::move(files), false, false, std::move(sink));
    default:
      return new TMixStartThread(std::move(files), false, false, {kThresholdDb}, std::move(sink));
  }
}

/// The same measurement, nothing around it.
void Bare(TKind kind, const QString& file) {
  switch (kind) {
    case kNormalize:
      (void)bare::BareLoudness(file);
      return;
    case kBPM:
      (void)bare::BareBpm(file);
      return;
    case kSilence: {
      TTrackScanner s(PlayerIni().Threshold, PlayerIni().ThresholdEnd, 0, 0, true, 0, 0);
      (void)s.Scan(file, {stSilence});
      return;
    }
    case kMixPoint: {
      TTrackScanner s(0, 0, 0, DbToFactor(kThresholdDb), true, 0, 0);
      (void)s.Scan(file, {stMix});
      return;
    }
    default: {
      TTrackScanner s(0, 0, 0, 0, true, 0, DbToFactor(kThresholdDb));
      (void)s.Scan(file, {stMixStart});
      return;
    }
  }
}

/// One batch run over files on threads threads; false when a file failed.
bool RunBatch(TKind kind, const QStringList& files, int threads) {
  TBatchRun run;
  run.Start(files, [kind](QStringList f, std::shared_ptr<TScanErrorSink> sink) {
    return MakeThread(kind, std::move(f), std::move(sink));
  }, threads);
  // Polled finely: the end of the last file sends no notice, and a waiting
  // slice of 50 ms would be counted as the batch's own time.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::hours(1);
       !TBatchRun::Done() && std::chrono::steady_clock::now() < end;) {
    CheckSynchronize();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  CheckSynchronize();
  for (const TErrorItem& e : run.Errors())
    std::fprintf(stderr, "  %s: %s\n", qUtf8Printable(e.FN), qUtf8Printable(e.Err));
  return run.Errors().isEmpty();
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void Phase(TKind kind, const QStringList& files, int threads, int rounds) {
  TPairedRounds r;
  bool ok = true;
  // Processor time beside the wall time: on a loaded machine it still shows
  // the per-file overhead, though not how evenly the threads were kept busy.
  double cpuOurs = 0, cpuBare = 0;
  auto cpu = [](double& sum, const std::function<void()>& f) {
    const double c0 = ProcessCpuSeconds();
    f();
    sum += ProcessCpuSeconds() - c0;
  };
  for (int i = 0; i < rounds; ++i)
    r.Round([&] { cpu(cpuOurs, [&] { ok = RunBatch(kind, files, threads) && ok; }); },
            [&] {
              cpu(cpuBare, [&] {
                ForEachIndex(size_t(files.size()), unsigned(threads), [&](size_t k) { Bare(kind, files[k]); });
              });
            });
  const double ratio = r.Ours > 0 ? r.Bare / r.Ours : 0;
  const double perSec = double(files.size()) * rounds;
  std::printf("%-13s %2d thread%s %4lld files: ours %7.2f s (%6.1f files/s), bare %7.2f s (%6.1f files/s), "
              "ratio %.3f%s%s; cpu ours %.2f s, bare %.2f s, ratio %.3f\n",
              kNames[kind], threads, threads == 1 ? " " : "s", static_cast<long long>(files.size()), r.Ours,
              perSec / r.Ours, r.Bare, perSec / r.Bare, ratio,
              threads > 1 ? (ratio >= kGoals[kind] ? "  goal met" : "  goal MISSED") : "",
              ok ? "" : "  (files failed)", cpuOurs, cpuBare, cpuOurs > 0 ? cpuBare / cpuOurs : 0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  MarkMainThread();
  av_log_set_level(AV_LOG_QUIET);
  int count = 200, countOne = 30, rounds = 2, threads = 0;
  QString dir;
  QString kinds = QStringLiteral("nsmbt");
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "-n" && i + 1 < args.size()) count = args[++i].toInt();
    else if (args[i] == "-n1" && i + 1 < args.size()) countOne = args[++i].toInt();
    else if (args[i] == "-r" && i + 1 < args.size()) rounds = args[++i].toInt();
    else if (args[i] == "-j" && i + 1 < args.size()) threads = args[++i].toInt();
    else if (args[i] == "-k" && i + 1 < args.size()) kinds = args[++i];
    else dir = args[i];
  }
  if (dir.isEmpty()) dir = qEnvironmentVariable("SUITE_BENCH_CORPUS");
  if (dir.isEmpty() || rounds < 1) {
    std::fprintf(stderr, "usage: bench_batch [-n 200] [-n1 30] [-r 2] [-j THREADS] [-k nsmbt] CORPUS_DIR\n");
    return 2;
  }
  QStringList files;
  for (QDirIterator it(dir, {"*.mp3", "*.flac"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    files << it.next();
  files.sort();
  files = files.mid(0, count);
  if (threads < 1) threads = BatchThreadCount(int(files.size()));

  // The per-track information goes to a track database of its own.
  QTemporaryDir data;
  SetDataFolder(data.path() + u'/');
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitStoreUnits();
  TDatabaseParams p;
  p.Init();
  p.DBPath = data.filePath(QStringLiteral("tracks.db"));
  p.UsrDir = DataFolder();
  InitAdditionalInfoStorage(aiSQLite, p);

  std::printf("%lld files from %s, %d logical processors\n", static_cast<long long>(files.size()),
              qUtf8Printable(dir), LogicalProcessorCount());
  for (TKind kind : kOrder) {
    if (!kinds.contains(QLatin1Char("nsmbt"[kind]))) continue;
    // A first pass fills the page cache and the database rows for both sides.
    (void)RunBatch(kind, files, threads);
    Phase(kind, files.mid(0, countOne), 1, rounds);
    Phase(kind, files, threads, rounds);
  }
  FinishBackgroundTerminators(std::chrono::seconds(30));
  DoneStoreUnits();
  return 0;
}
