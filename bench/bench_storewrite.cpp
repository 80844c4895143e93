// The cost of per-track information writes into the audio file: 20 first
// writes (Intro, Rating, BPM and a short tag list) and then 20 writes whose
// tag list grows, on 10-minute MP3s, through the store's own write, beside
// a bare loop that appends (or cuts and appends) the same tag bytes to
// copies of the same files and syncs them, in the same run.
// Reported per run of 20 writes: bytes handed to the kernel (wchar of
// /proc/self/io) and bytes that reached the disk (write_bytes), and the
// time as ours / bare. Goal: under 2 MB written per run. The process exits
// 1 when the goal is missed. The folder is the current one unless given as
// the first argument (a real disk, not tmpfs, for write_bytes to count).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/kv_itemkinds.h"
#include "store/TagEdit.h"

namespace {

constexpr int kFiles = 20;

struct TIo {
  long long Wchar = 0;
  long long WriteBytes = 0;
};

TIo ProcessIo() {
  TIo io;
  FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return io;
  char key[64];
  long long value = 0;
  while (std::fscanf(f, "%63s %lld", key, &value) == 2) {
    if (std::string(key) == "wchar:") io.Wchar = value;
    if (std::string(key) == "write_bytes:") io.WriteBytes = value;
  }
  std::fclose(f);
  return io;
}

TPlaylistEntry Info(int round) {
  TPlaylistEntry e;
  e.Intro = 12000 + round;
  e.Rating = 4;
  e.ExtW().BPM = QStringLiteral("124");
  e.ExtW().TagsList = round == 0 ? QStringLiteral("morning\tupbeat") : QStringLiteral("morning\tupbeat\tsummer\tlocal");
  return e;
}

/// The file's bytes from pos on.
QByteArray TailFrom(const QString& fn, qint64 pos) {
  QFile f(fn);
  if (!f.open(QIODevice::ReadOnly) || !f.seek(pos)) return {};
  return f.readAll();
}

/// Cuts the file at cut and appends bytes, then syncs: the same bytes the
/// store's write puts there, with no safety at all.
bool BareWrite(const QString& fn, qint64 cut, const QByteArray& bytes) {
  const int fd = ::open(QFile::encodeName(fn).constData(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, cut) == 0 &&
                  ::pwrite(fd, bytes.constData(), size_t(bytes.size()), cut) == bytes.size() && ::fdatasync(fd) == 0;
  ::close(fd);
  return ok;
}

struct TRun {
  double OursMs = 0, BareMs = 0;
  TIo Ours, Bare;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  if (ffmpeg.isEmpty()) {
    std::fprintf(stderr, "ffmpeg is not installed\n");
    return 2;
  }
  QTemporaryDir dir(QString::fromLocal8Bit(argc > 1 ? argv[1] : ".") + QStringLiteral("/bench_storewrite-XXXXXX"));
  const QString base = dir.filePath(QStringLiteral("base.mp3"));
  QProcess p;
  p.start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                   QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=600"),
                   QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-y"), base});
  if (!p.waitForFinished(600000) || p.exitCode() != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 2;
  }
  std::vector<QString> ours, bare;
  for (int i = 0; i < kFiles; ++i) {
    ours.push_back(dir.filePath(QStringLiteral("ours %1.mp3").arg(i)));
    bare.push_back(dir.filePath(QStringLiteral("bare %1.mp3").arg(i)));
    QFile::copy(base, ours.back());
    QFile::copy(base, bare.back());
  }
  ::sync();
  std::printf("%d MP3s of 10 minutes, %.1f MB each\n", kFiles, double(QFile(base).size()) / 1e6);

  TTagManager manager;
  std::vector<qint64> tagStart(kFiles, QFile(base).size());
  bool met = true;
  for (int round = 0; round < 2; ++round) {
    TRun run;
    const TPlaylistEntry info = Info(round);
    const TIo before = ProcessIo();
    QElapsedTimer t;
    t.start();
    for (const QString& fn : ours)
      if (!manager.WriteAddInfoAPE(fn, info, false)) {
        std::fprintf(stderr, "the store's write failed on %s\n", qPrintable(fn));
        return 2;
      }
    run.OursMs = double(t.nsecsElapsed()) / 1e6;
    const TIo middle = ProcessIo();
    run.Ours = {middle.Wchar - before.Wchar, middle.WriteBytes - before.WriteBytes};

    // The bare loop writes the tag bytes the store wrote, prepared outside the timing.
    std::vector<QByteArray> tags;
    for (int i = 0; i < kFiles; ++i) tags.push_back(TailFrom(ours[size_t(i)], tagStart[size_t(i)]));
    const TIo bareBefore = ProcessIo();
    t.restart();
    for (int i = 0; i < kFiles; ++i)
      if (!BareWrite(bare[size_t(i)], tagStart[size_t(i)], tags[size_t(i)])) {
        std::fprintf(stderr, "the bare write failed\n");
        return 2;
      }
    run.BareMs = double(t.nsecsElapsed()) / 1e6;
    const TIo after = ProcessIo();
    run.Bare = {after.Wchar - bareBefore.Wchar, after.WriteBytes - bareBefore.WriteBytes};

    for (int i = 0; i < kFiles; ++i) {
      QFile a(ours[size_t(i)]), b(bare[size_t(i)]);
      if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll()) {
        std::fprintf(stderr, "ours and bare differ\n");
        return 2;
      }
    }
    const bool ok = run.Ours.Wchar < 2000000 && run.Ours.WriteBytes < 2000000;
    met = met && ok;
    std::printf("%-22s ours %8lld B handed, %8lld B to disk, %7.1f ms | bare %7lld B, %7lld B, %7.1f ms"
                " | time %.2f x bare%s\n",
                round == 0 ? "20 first writes" : "20 growing writes", run.Ours.Wchar, run.Ours.WriteBytes, run.OursMs,
                run.Bare.Wchar, run.Bare.WriteBytes, run.BareMs, run.OursMs / std::max(run.BareMs, 1e-3),
                ok ? "  (goal < 2 MB: met)" : "  (goal < 2 MB: MISSED)");
  }
  return met ? 0 : 1;
}
