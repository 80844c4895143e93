// Parsing a playlist at the reader's 20 MiB limit (about 400 000 lines of
// #EXTINF and relative paths, as the host writes them). Run by hand:
// build/default/bench/bench_playlist. Counters: bytes per second, entries,
// and the process's peak resident memory after the run (max_rss_MB).
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <sys/resource.h>

#include "audio/m3u_playlist.h"

namespace {

QString MakePlaylist(const QTemporaryDir& dir) {
  const QString path = dir.filePath(QStringLiteral("big.m3u"));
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
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return {};
  return path;
}

void BM_LoadPlaylistAtTheLimit(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = MakePlaylist(dir);
  if (path.isEmpty()) {
    state.SkipWithError("cannot write the playlist");
    return;
  }
  const int64_t bytes = QFile(path).size();
  qsizetype count = 0;
  for (auto _ : state) {
    TPlaylistEntryArr entries;
    if (LoadPlaylistFile(path, entries) != prOK) state.SkipWithError("read failed");
    count = entries.size();
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["entries"] = double(count);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_MB"] = double(usage.ru_maxrss) / 1024;
}

BENCHMARK(BM_LoadPlaylistAtTheLimit)->Unit(benchmark::kMillisecond);

}  // namespace
