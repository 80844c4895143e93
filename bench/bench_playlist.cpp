// Parsing a playlist at the reader's 20 MiB limit: one as the host writes
// them (about 290 000 #EXTINF entries with relative paths) and one of empty
// lines and comments, which must cost next to nothing. Run by hand:
// build/default/bench/bench_playlist. Counters: bytes per second, entries,
// the peak memory the read added (peak_MB, from the resident high-water
// mark) and that peak as a multiple of the file's size, beside the goal.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>

#include "audio/m3u_playlist.h"

namespace {

QByteArray HostPlaylist() {
  QByteArray text = "#EXTM3U\r\n";
  text.reserve(kPlaylistMaxFileBytes);
  for (int i = 0;; ++i) {
    const QByteArray entry = "#EXTINF:" + QByteArray::number(180 + i % 300) + ",Artist " +
                             QByteArray::number(i % 977) + " - Title " + QByteArray::number(i) +
                             "\r\nmusic\\artist " + QByteArray::number(i % 977) + "\\track " +
                             QByteArray::number(i) + ".mp3\r\n";
    if (text.size() + entry.size() > kPlaylistMaxFileBytes) break;
    text += entry;
  }
  return text;
}

QByteArray EmptyLinesPlaylist() {
  QByteArray text = "#EXTM3U\r\n";
  text.reserve(kPlaylistMaxFileBytes);
  const QByteArray block = QByteArray(4000, '\n') + "# a comment\r\n";
  while (text.size() + block.size() <= kPlaylistMaxFileBytes) text += block;
  return text;
}

QString WritePlaylist(const QTemporaryDir& dir, const QByteArray& text) {
  const QString path = dir.filePath(QStringLiteral("big.m3u"));
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return {};
  return path;
}

/// A "VmRSS:" or "VmHWM:" figure of this process in KiB; -1 when unknown.
long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string name;
  long value = -1;
  while (status >> name) {
    if (name == key) {
      status >> value;
      return value;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

/// Resets the resident high-water mark to the present size, so that the
/// next VmHWM is the peak of what follows. False where the kernel cannot.
bool ResetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

void LoadAtTheLimit(benchmark::State& state, const QByteArray& text) {
  QTemporaryDir dir;
  const QString path = WritePlaylist(dir, text);
  if (path.isEmpty()) {
    state.SkipWithError("cannot write the playlist");
    return;
  }
  const int64_t bytes = QFile(path).size();
  qsizetype count = 0;
  long peakKiB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool reset = ResetPeak();
    const long before = StatusKiB("VmRSS:");
    state.ResumeTiming();
    {
      TPlaylistEntryArr entries;
      if (LoadPlaylistFile(path, entries) != prOK) state.SkipWithError("read failed");
      count = entries.size();
      benchmark::DoNotOptimize(entries);
    }
    state.PauseTiming();
    const long hwm = StatusKiB("VmHWM:");
    if (reset && before >= 0 && hwm >= 0) peakKiB = std::max(peakKiB, hwm - before);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["entries"] = double(count);
  state.counters["peak_MB"] = double(peakKiB) / 1024;
  state.counters["peak_x_file"] = double(peakKiB) * 1024 / double(bytes);
  state.SetLabel(peakKiB > 0 ? "goal: peak under 10 x the file's size" : "peak memory not measurable here");
}

void BM_LoadHostPlaylistAtTheLimit(benchmark::State& state) { LoadAtTheLimit(state, HostPlaylist()); }
void BM_LoadEmptyLinesAtTheLimit(benchmark::State& state) { LoadAtTheLimit(state, EmptyLinesPlaylist()); }

BENCHMARK(BM_LoadHostPlaylistAtTheLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadEmptyLinesAtTheLimit)->Unit(benchmark::kMillisecond);

}  // namespace
