// The track scanner's silence and mix scan of a 10-minute file, as the
// batch frames run it on thousands of files. Run by hand:
// build/default/bench/bench_scanner.
//
// Goal: a scan decodes under 15% of the file, only its two ends. Counters:
// time_share, the scan's wall time over that of decoding the whole file
// once (decoding is what costs); file_share, the bytes the process read
// from disk per scan over the file's size (an MP3 seek demuxes, without
// decoding, everything before its target, so this is near 1 for MP3).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <mutex>
#include <vector>

#include "audio/audio_trackscan.h"
#include "platform/sound/sound_stream.h"
#include "support/wav_writer.h"

namespace {

/// 2 s silence, 596 s tone, 2 s silence, as MP3 and FLAC; made once per run.
const QString& FixtureDir() {
  static QTemporaryDir dir;
  static std::once_flag once;
  std::call_once(once, [] {
    const QString src = QStringLiteral("sine=frequency=441:sample_rate=44100:duration=596,"
                                       "adelay=2s:all=1,apad=pad_dur=2");
    RunFfmpeg({"-f", "lavfi", "-i", src, "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k", dir.filePath("a.mp3")});
    RunFfmpeg({"-f", "lavfi", "-i", src, "-ac", "2", "-c:a", "flac", dir.filePath("a.flac")});
  });
  static const QString path = dir.path();
  return path;
}

/// Bytes this process has read through read() and the like so far.
int64_t ProcessReadBytes() {
  QFile io(QStringLiteral("/proc/self/io"));
  if (!io.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : io.readAll().split('\n'))
    if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
  return 0;
}

/// Wall seconds of decoding the whole file once.
double FullDecodeSeconds(const QString& file) {
  QElapsedTimer timer;
  timer.start();
  const THSound h = SoundStreamCreateFile(file, 0, 0, kSoundStreamDecode | kSoundSampleFloat);
  std::vector<float> buf(65536);
  while (SoundChannelGetData(h, buf.data(), uint32_t(buf.size() * sizeof(float))) > 0) {
  }
  SoundStreamFree(h);
  return double(timer.nsecsElapsed()) / 1e9;
}

void BM_SilenceAndMixScan(benchmark::State& state, const char* ext) {
  const QString file = FixtureDir() + QStringLiteral("/a.") + QLatin1String(ext);
  const double fileBytes = double(QFileInfo(file).size());
  const double decodeSec = FullDecodeSeconds(file);
  // The tone's amplitude is 0.125 (the generator's default).
  TTrackScanner scanner(0.01, 0.01, 0, 0.05, false, 0, 0.05);
  QElapsedTimer timer;
  timer.start();
  int64_t readBytes = 0;
  int64_t scans = 0;
  for (auto _ : state) {
    const int64_t before = ProcessReadBytes();
    const TTrackScanData d = scanner.Scan(file, {stSilence, stMix});
    readBytes += ProcessReadBytes() - before;
    ++scans;
    benchmark::DoNotOptimize(d);
    if (!d.Opened()) state.SkipWithError("the fixture did not open");
  }
  state.counters["time_share"] = scans ? double(timer.nsecsElapsed()) / 1e9 / double(scans) / decodeSec : 0;
  state.counters["file_share"] = scans ? double(readBytes) / double(scans) / fileBytes : 0;
  state.counters["read_MB"] = scans ? double(readBytes) / double(scans) / 1e6 : 0;
}

BENCHMARK_CAPTURE(BM_SilenceAndMixScan, mp3, "mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SilenceAndMixScan, flac, "flac")->Unit(benchmark::kMillisecond);

}  // namespace
