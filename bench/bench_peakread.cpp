// The waveform readers on long files (a bench program, not a Google
// Benchmark: each figure is one whole-file read).
//
//   bench_peakread <hour.wav> <hour.flac> <hour.mp3> <two-hour file>
//   bench_peakread --child bare <file>   (the bare decode alone, to profile)
//
// For each 60-minute file, in the same run: the bare single-thread libav
// decode of the file; Clipsmith's four-part read (goal: at most 0.4 of the
// bare decode on four or more cores); the one-reader path, Blendry's lane
// reader (goal: at most 1.1 of it); and the peak memory of each read above
// the process before it (goal: at most the peaks array plus 32 MB). Then
// three lanes of the two-hour file read at once (goal: at most 1.1 x the
// peaks plus 32 MB). Each memory figure comes from a child run of this
// program, so that one read's peak does not hide another's.
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>

#include "bare_decode.h"
#include "blendry/thrd_trackread.h"
#include "clipsmith/TrackReadThrd.h"
#include "foundation/hx_mainthread.h"

namespace {

double RssMb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
double MaxRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// User and system time of the process, all threads.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// FNV-1a of peak arrays, so that two builds' peaks can be compared.
void HashPeaks(const TFileData& peaks, uint64_t& h) {
  for (const int16_t p : peaks) {
    h = (h ^ uint16_t(p)) * 1099511628211ull;
  }
}

// One read; returns seconds and the peaks' size in MB.
double ReadClipsmith(const QString& file, double& peaksMb, uint64_t& hash, double& cpu) {
  clipsmith::TTrackReads reads;
  QEventLoop loop;
  TPeakReadResult got;
  reads.OnPeaksReady = [&](TPeakReadResult&& r) {
    got = std::move(r);
    loop.quit();
  };
  const auto t0 = std::chrono::steady_clock::now();
  reads.StartWaveformRead(file);
  loop.exec();
  const double s = Seconds(t0);
  cpu = CpuSeconds();
  peaksMb = double(got.FileData.size()) * 2 / 1048576.0;
  HashPeaks(got.FileData, hash);
  return s;
}

double ReadLanes(const QStringList& files, double& peaksMb, uint64_t& hash, double& cpu) {
  blendry::TLaneReads reads;
  QEventLoop loop;
  std::vector<TPeakReadResult> got;
  reads.OnLanesReady = [&](std::vector<TPeakReadResult>&& lanes) {
    got = std::move(lanes);
    loop.quit();
  };
  const auto t0 = std::chrono::steady_clock::now();
  reads.StartRead(files);
  loop.exec();
  const double s = Seconds(t0);
  cpu = CpuSeconds();
  peaksMb = 0;
  for (const auto& l : got) {
    peaksMb += double(l.FileData.size()) * 2 / 1048576.0;
    HashPeaks(l.FileData, hash);
  }
  return s;
}

// Child mode (clip, lanes or bare): one read, then "seconds peaksMb extraMb cpuSeconds hash".
int Child(const QString& mode, const QStringList& files) {
  const double before = RssMb();
  double peaksMb = 0;
  uint64_t hash = 14695981039346656037ull;
  const double cpu0 = CpuSeconds();
  double s = 0, cpu = cpu0;
  if (mode == QLatin1String("bare")) {
    // The bare loop alone, for profiling it beside the readers.
    TCorpusFile f;
    f.Path = files[0];
    f.Name = files[0].toLocal8Bit();
    std::vector<float> buf;
    const auto t0 = std::chrono::steady_clock::now();
    (void)DecodeBare(f, buf);
    s = Seconds(t0);
    cpu = CpuSeconds();
  } else {
    s = mode == QLatin1String("clip") ? ReadClipsmith(files[0], peaksMb, hash, cpu)
                                      : ReadLanes(files, peaksMb, hash, cpu);
  }
  std::printf("%f %f %f %f %016llx\n", s, peaksMb, MaxRssMb() - before, cpu - cpu0,
              static_cast<unsigned long long>(hash));
  return 0;
}

struct TChildResult {
  double Seconds = 0, PeaksMb = 0, ExtraMb = 0, Cpu = 0;
  QString Hash;
};
TChildResult NoRun() {
  TChildResult r;
  r.Seconds = 1e9;
  return r;
}

TChildResult RunChild(const QString& mode, const QStringList& files) {
  QProcess p;
  p.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child"), mode} + files);
  p.waitForFinished(-1);
  TChildResult r;
  const QStringList parts = QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char(' '));
  if (parts.size() == 5)
    r = {parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble(), parts[4].trimmed()};
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  MarkMainThread();
  const QStringList args = app.arguments().mid(1);
  if (args.size() >= 3 && args[0] == QLatin1String("--child")) return Child(args[1], args.mid(2));
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: bench_peakread <hour.wav> <hour.flac> <hour.mp3> <two-hour file>\n");
    return 2;
  }
  // Each figure is the best of BENCH_RUNS runs (3 unless set): on a loaded
  // machine the best run is the one least disturbed.
  const int runs = std::max(1, qEnvironmentVariableIntValue("BENCH_RUNS") > 0
                                   ? qEnvironmentVariableIntValue("BENCH_RUNS") : 3);
  auto best = [](const TChildResult& a, const TChildResult& b) { return a.Seconds > 0 && a.Seconds <= b.Seconds ? a : b; };
  std::printf("cores: %u, best of %d runs; wall s (cpu s); +MB is peak memory above the peaks\n",
              std::thread::hardware_concurrency(), runs);
  std::printf("%-10s %15s %15s %6s %15s %6s %9s %7s %7s  %s\n", "file", "bare s", "4-part s", "ratio",
              "1-read s", "ratio", "peaks MB", "4p +MB", "1r +MB", "peak hashes 4-part / 1-read");
  for (int i = 0; i < 3; ++i) {
    TCorpusFile f;
    f.Path = args[i];
    f.Name = args[i].toLocal8Bit();
    double bare = 1e9, bareCpu = 0;
    int64_t frames = 0;
    TChildResult four = NoRun(), one = NoRun();
    for (int r = 0; r < runs; ++r) {
      std::vector<float> buf;
      timespec c0{}, c1{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
      const auto t0 = std::chrono::steady_clock::now();
      frames = DecodeBare(f, buf);
      const double s = Seconds(t0);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
      if (s < bare) {
        bare = s;
        bareCpu = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) / 1e9;
      }
      four = best(RunChild(QStringLiteral("clip"), {args[i]}), four);
      one = best(RunChild(QStringLiteral("lanes"), {args[i]}), one);
    }
    std::printf("%-10s %6.2f (%6.2f) %6.2f (%6.2f) %6.2f %6.2f (%6.2f) %6.2f %9.1f %7.1f %7.1f  %s / %s  (%lld frames; goals 0.4, 1.1, +32 MB)\n",
                qPrintable(args[i].section(QLatin1Char('/'), -1)), bare, bareCpu, four.Seconds, four.Cpu,
                four.Seconds / bare, one.Seconds, one.Cpu, one.Seconds / bare, four.PeaksMb,
                four.ExtraMb - four.PeaksMb, one.ExtraMb - one.PeaksMb, qPrintable(four.Hash), qPrintable(one.Hash),
                static_cast<long long>(frames));
    std::fflush(stdout);
  }
  TChildResult lanes = NoRun();
  for (int r = 0; r < runs; ++r) lanes = best(RunChild(QStringLiteral("lanes"), {args[3], args[3], args[3]}), lanes);
  std::printf("three lanes of %s: %.2f s (cpu %.2f s), peaks %.1f MB, peak memory +%.1f MB (goal at most %.1f MB), hash %s\n",
              qPrintable(args[3].section(QLatin1Char('/'), -1)), lanes.Seconds, lanes.Cpu, lanes.PeaksMb,
              lanes.ExtraMb, lanes.PeaksMb * 1.1 + 32, qPrintable(lanes.Hash));
  return 0;
}
