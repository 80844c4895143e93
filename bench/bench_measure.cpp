// Loudness and tempo per track over a corpus, on one thread and on all
// cores: our measurements against the bare in-process loop (FFmpeg decode
// into libebur128, and into SoundTouch's BPMDetect, nothing else) and
// against the command-line peers (ffmpeg's ebur128 filter, soundstretch),
// every side on the same files in the same run. The sides run interleaved
// file by file, in an order that rotates, so machine load falls on all of
// them alike. Run by hand:
//
//   build/default/bench/bench_measure [-n 200] [-j THREADS] [--no-peers | --peers DIR] CORPUS_DIR
//
// CORPUS_DIR is searched for .mp3 and .flac files (sorted by path; the
// first -n are used), for example one made by make-measure-corpus.sh
// (or the shared make-corpus.sh with MIN_S=60). Goals: loudness >= 0.99 of the bare loop on one thread and
// 0.97 on all cores with values equal to 0.01 LU; the tempo >= 0.90 of
// the bare loop with the same tempo on every track; both from one decode
// well under the two apart.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}
#include <ebur128.h>
#include <soundtouch/BPMDetect.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/kv_bpm.h"
#include "audio/kv_normalize.h"
#include "bare_measure.h"

namespace {

using namespace bare;

QString gPeerDir = QStringLiteral("/work/shared/bench/peers");  // --peers DIR

enum TSide : int { sLoudOurs, sLoudBare, sLoudPeer, sBpmOurs, sBpmBare, sBpmPeer, sBothOurs, kSides };
const char* const kSideNames[kSides] = {"loudness ours", "loudness bare", "loudness ffmpeg", "bpm ours",
                                        "bpm bare", "bpm soundstretch", "both ours (1 decode)"};

TValue Peer(const char* script, const QString& file) {
  QProcess p;
  p.start(gPeerDir + '/' + QLatin1String(script), {file});
  TValue v;
  if (!p.waitForFinished(600000)) return v;
  const QList<QByteArray> cols = p.readAllStandardOutput().trimmed().split('\t');
  if (cols.size() >= 2 && !cols[1].isEmpty()) v.V = cols[1].toDouble(&v.Ok);
  return v;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct TTotals {
  double Wall[kSides] = {};
  double Cpu[kSides] = {};
  int Ok[kSides] = {};
  std::vector<TValue> Values[kSides];
};

TValue RunSide(int side, const QString& f) {
  TValue v;
  switch (side) {
    case sLoudOurs: {
      double gain = 0;
      v.Ok = MeasureLoudnessGain(f, gain, nullptr, nullptr, 0);
      v.V = -gain;
      break;
    }
    case sLoudBare: return BareLoudness(f);
    case sLoudPeer: return Peer("loud-ffmpeg.sh", f);
    case sBpmOurs: {
      int32_t bpm = 0;
      v.Ok = DetectBPM(f, bpm, nullptr, nullptr);
      v.V = bpm;
      break;
    }
    case sBpmBare: return BareBpm(f);
    case sBpmPeer: return Peer("bpm-soundstretch.sh", f);
    case sBothOurs: {
      TGainAndBPM both;
      v.Ok = MeasureNormalizeGainAndBPM(f, ntLoudness, 0, both, nullptr, nullptr) && both.GainOutcome == moOK;
      v.V = -both.Gain;
      break;
    }
  }
  return v;
}

void RunPhase(const QStringList& files, int threads, bool peers) {
  TTotals t;
  for (auto& v : t.Values) v.resize(size_t(files.size()));
  std::mutex lock;
  std::atomic<int> next{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; ++k)
    pool.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < files.size();) {
        for (int j = 0; j < kSides; ++j) {
          const int side = (i + j) % kSides;  // rotate the order per file
          if (!peers && (side == sLoudPeer || side == sBpmPeer)) continue;
          const double c0 = ThreadCpuSeconds();
          const auto w0 = std::chrono::steady_clock::now();
          const TValue v = RunSide(side, files[i]);
          const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
          const double cpu = ThreadCpuSeconds() - c0;
          std::lock_guard g(lock);
          t.Wall[side] += wall;
          t.Cpu[side] += cpu;
          t.Ok[side] += v.Ok;
          t.Values[side][size_t(i)] = v;
        }
      }
    });
  for (auto& th : pool) th.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::printf("\n== %d thread(s), %lld files, phase wall %.1f s ==\n", threads, static_cast<long long>(files.size()), elapsed);
  std::printf("%-22s %5s %10s %10s %10s %10s\n", "side", "ok", "wall s", "cpu s", "files/s", "vs bare");
  auto line = [&](int side, int bare) {
    if (t.Wall[side] == 0) return;
    // Per-side files per second on this many threads: the files over the
    // summed per-file wall times, times the threads that ran side by side.
    const double rate = double(files.size()) / t.Wall[side] * threads;
    const double ratio = bare >= 0 ? t.Wall[bare] / t.Wall[side] : NAN;
    // A peer runs in child processes: its thread time is not its cost.
    const bool peer = side == sLoudPeer || side == sBpmPeer;
    std::printf("%-22s %5d %10.2f %10s %10.2f %10.3f\n", kSideNames[side], t.Ok[side], t.Wall[side],
                peer ? "-" : qPrintable(QString::number(t.Cpu[side], 'f', 2)), rate, ratio);
  };
  line(sLoudOurs, sLoudBare);
  line(sLoudBare, -1);
  line(sLoudPeer, sLoudBare);
  line(sBpmOurs, sBpmBare);
  line(sBpmBare, -1);
  line(sBpmPeer, sBpmBare);
  line(sBothOurs, -1);
  std::printf("cpu ratios: loudness ours/bare %.3f, bpm ours/bare %.3f (bare cpu over ours)\n",
              t.Cpu[sLoudBare] / t.Cpu[sLoudOurs], t.Cpu[sBpmBare] / t.Cpu[sBpmOurs]);
  std::printf("one decode for both: %.2f s wall against %.2f s for the two apart (%.3f)\n", t.Wall[sBothOurs],
              t.Wall[sLoudOurs] + t.Wall[sBpmOurs], t.Wall[sBothOurs] / (t.Wall[sLoudOurs] + t.Wall[sBpmOurs]));
  if (peers)
    std::printf("soundstretch over bpm ours: %.2f x the time\n", t.Wall[sBpmPeer] / t.Wall[sBpmOurs]);

  // Values: ours against the bare loop, the peers, and one decode against two.
  double maxLu = 0, maxBothLu = 0, maxPeerLu = 0;
  int bpmDiff = 0, bpmPeer = 0, bpmCompared = 0, okMismatch = 0;
  for (size_t i = 0; i < size_t(files.size()); ++i) {
    const TValue& lo = t.Values[sLoudOurs][i];
    const TValue& lb = t.Values[sLoudBare][i];
    if (lo.Ok != lb.Ok) ++okMismatch;
    if (lo.Ok && lb.Ok) maxLu = std::max(maxLu, std::fabs(lo.V - lb.V));
    if (lo.Ok && t.Values[sBothOurs][i].Ok) maxBothLu = std::max(maxBothLu, std::fabs(lo.V - t.Values[sBothOurs][i].V));
    if (peers && lo.Ok && t.Values[sLoudPeer][i].Ok) maxPeerLu = std::max(maxPeerLu, std::fabs(lo.V - t.Values[sLoudPeer][i].V));
    const TValue& bo = t.Values[sBpmOurs][i];
    const TValue& bb = t.Values[sBpmBare][i];
    if (bo.Ok || bb.Ok) {
      ++bpmCompared;
      if (bo.Ok != bb.Ok || bo.V != std::nearbyint(bb.V)) {
        ++bpmDiff;
        std::printf("  tempo differs: %s ours %g bare %.2f\n", qUtf8Printable(files[int(i)]), bo.V, bb.V);
      }
    }
    if (peers && bo.Ok && t.Values[sBpmPeer][i].Ok && std::fabs(bo.V - t.Values[sBpmPeer][i].V) > 1) ++bpmPeer;
  }
  std::printf("loudness: largest |ours - bare| %.4f LU, |ours - ffmpeg| %.2f LU (ffmpeg prints 0.1), "
              "success differs on %d files\n", maxLu, maxPeerLu, okMismatch);
  std::printf("tempo: %d of %d tracks differ from the bare loop; %d differ from soundstretch by more than 1\n", bpmDiff,
              bpmCompared, bpmPeer);
  std::printf("one decode: largest loudness difference %.6f LU\n", maxBothLu);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  av_log_set_level(AV_LOG_QUIET);
  int count = 200;
  int threads = int(std::thread::hardware_concurrency());
  bool peers = true;
  QString dir;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "-n" && i + 1 < args.size()) count = args[++i].toInt();
    else if (args[i] == "-j" && i + 1 < args.size()) threads = args[++i].toInt();
    else if (args[i] == "--no-peers") peers = false;
    else if (args[i] == "--peers" && i + 1 < args.size()) gPeerDir = args[++i];
    else dir = args[i];
  }
  if (dir.isEmpty() || threads < 1) {
    std::fprintf(stderr, "usage: bench_measure [-n 200] [-j THREADS] [--no-peers | --peers DIR] CORPUS_DIR\n");
    return 2;
  }
  QStringList files;
  for (QDirIterator it(dir, {"*.mp3", "*.flac"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    files << it.next();
  files.sort();
  files = files.mid(0, count);
  std::printf("%lld files from %s; machine load: ", static_cast<long long>(files.size()), qUtf8Printable(dir));
  std::fflush(stdout);
  QProcess::execute(QStringLiteral("cat"), {QStringLiteral("/proc/loadavg")});
  RunPhase(files, 1, peers);
  if (threads > 1) RunPhase(files, threads, peers);
  return 0;
}
