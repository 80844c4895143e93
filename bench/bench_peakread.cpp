// The waveform readers on long files (a bench program, not a Google
// Benchmark: each figure is one whole-file read).
//
//   bench_peakread <hour.wav> <hour.flac> <hour.mp3> <two-hour file>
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
#include <chrono>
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

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One read; returns seconds and the peaks' size in MB.
double ReadClipsmith(const QString& file, double& peaksMb) {
  clipsmith::TTrackReads reads;
  QEventLoop loop;
  reads.OnPeaksReady = [&](TPeakReadResult&& r) {
    peaksMb = double(r.FileData.size()) * 2 / 1048576.0;
    loop.quit();
  };
  const auto t0 = std::chrono::steady_clock::now();
  reads.StartWaveformRead(file);
  loop.exec();
  return Seconds(t0);
}

double ReadLanes(const QStringList& files, double& peaksMb) {
  blendry::TLaneReads reads;
  QEventLoop loop;
  reads.OnLanesReady = [&](std::vector<TPeakReadResult>&& lanes) {
    peaksMb = 0;
    for (const auto& l : lanes) peaksMb += double(l.FileData.size()) * 2 / 1048576.0;
    loop.quit();
  };
  const auto t0 = std::chrono::steady_clock::now();
  reads.StartRead(files);
  loop.exec();
  return Seconds(t0);
}

// Child mode: one read, then "seconds peaksMb extraMb".
int Child(const QString& mode, const QStringList& files) {
  const double before = RssMb();
  double peaksMb = 0;
  const double s = mode == QLatin1String("clip") ? ReadClipsmith(files[0], peaksMb) : ReadLanes(files, peaksMb);
  std::printf("%f %f %f\n", s, peaksMb, MaxRssMb() - before);
  return 0;
}

struct TChildResult {
  double Seconds = 0, PeaksMb = 0, ExtraMb = 0;
};
TChildResult RunChild(const QString& mode, const QStringList& files) {
  QProcess p;
  p.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child"), mode} + files);
  p.waitForFinished(-1);
  TChildResult r;
  const QStringList parts = QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char(' '));
  if (parts.size() == 3) r = {parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble()};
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
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  std::printf("%-10s %9s %9s %6s %9s %6s %9s %9s %9s\n", "file", "bare s", "4-part s", "ratio", "1-read s",
              "ratio", "peaks MB", "4p +MB", "1r +MB");
  for (int i = 0; i < 3; ++i) {
    TCorpusFile f;
    f.Path = args[i];
    f.Name = args[i].toLocal8Bit();
    std::vector<float> buf;
    const auto t0 = std::chrono::steady_clock::now();
    const int64_t frames = DecodeBare(f, buf);
    const double bare = Seconds(t0);
    const TChildResult four = RunChild(QStringLiteral("clip"), {args[i]});
    const TChildResult one = RunChild(QStringLiteral("lanes"), {args[i]});
    std::printf("%-10s %9.2f %9.2f %6.2f %9.2f %6.2f %9.1f %9.1f %9.1f   (%lld frames; goals 0.4, 1.1, +32 MB)\n",
                qPrintable(args[i].section(QLatin1Char('/'), -1)), bare, four.Seconds, four.Seconds / bare,
                one.Seconds, one.Seconds / bare, four.PeaksMb, four.ExtraMb - four.PeaksMb,
                one.ExtraMb - one.PeaksMb, static_cast<long long>(frames));
  }
  const TChildResult lanes = RunChild(QStringLiteral("lanes"), {args[3], args[3], args[3]});
  std::printf("three lanes of %s: %.2f s, peaks %.1f MB, peak memory +%.1f MB (goal at most %.1f MB)\n",
              qPrintable(args[3].section(QLatin1Char('/'), -1)), lanes.Seconds, lanes.PeaksMb, lanes.ExtraMb,
              lanes.PeaksMb * 1.1 + 32);
  return 0;
}
