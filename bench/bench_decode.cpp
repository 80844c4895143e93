// Decode throughput of the sound layer against the ffmpeg tool on the same
// files, and media-duration probes per second, cold (measured) and warm
// (answered by the cache). Run by hand: build/default/bench/bench_decode.
//
// The goal for decoding is at least 0.9 of the tool's audio_x: compare
// BM_DecodeOurs/<format> with BM_DecodeFfmpegTool/<format> of the same run.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/sound/sound_stream.h"
#include "store/media_duration.h"

namespace {

constexpr double kSeconds = 600;  // long enough that the tool's start-up does not count

void Ffmpeg(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + args);
  if (!p.waitForFinished(600000) || p.exitCode() != 0) throw std::runtime_error("ffmpeg failed");
}

/// Fixtures made once per run: a stereo sweep in each format.
const QString& FixtureDir() {
  static QTemporaryDir dir;
  static std::once_flag once;
  std::call_once(once, [] {
    const QString wav = dir.filePath("src.wav");
    Ffmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(kSeconds),
            "-ac", "2", wav});
    Ffmpeg({"-i", wav, "-c:a", "libmp3lame", "-b:a", "192k", dir.filePath("a.mp3")});
    Ffmpeg({"-i", wav, dir.filePath("a.flac")});
    Ffmpeg({"-i", wav, "-t", "180", "-c:a", "libmp3lame", "-b:a", "128k", dir.filePath("p_cbr.mp3")});
    Ffmpeg({"-i", wav, "-t", "180", "-c:a", "libmp3lame", "-q:a", "4", dir.filePath("p_vbr.mp3")});
    Ffmpeg({"-i", wav, "-t", "180", dir.filePath("p.flac")});
    Ffmpeg({"-i", wav, "-t", "180", dir.filePath("p.wav")});
    Ffmpeg({"-i", wav, "-t", "180", "-c:a", "aac", dir.filePath("p.m4a")});
    Ffmpeg({"-i", wav, "-t", "180", "-c:a", "libvorbis", dir.filePath("p.ogg")});
  });
  static const QString path = dir.path();
  return path;
}

const char* const kDecodeFiles[] = {"a.mp3", "a.flac"};
const char* const kProbeFiles[] = {"p_cbr.mp3", "p_vbr.mp3", "p.flac", "p.wav", "p.m4a", "p.ogg"};

void BM_DecodeOurs(benchmark::State& state) {
  const QString fn = FixtureDir() + '/' + kDecodeFiles[state.range(0)];
  state.SetLabel(kDecodeFiles[state.range(0)]);
  std::vector<float> buf(65536);
  double audioSeconds = 0;
  for (auto _ : state) {
    const THSound h = SoundStreamCreateFile(fn, 0, 0, kSoundStreamDecode | kSoundSampleFloat);
    if (!h) {
      state.SkipWithError("cannot open");
      return;
    }
    int64_t bytes = 0;
    for (int32_t n; (n = SoundChannelGetData(h, buf.data(), uint32_t(buf.size() * 4))) > 0;) bytes += n;
    audioSeconds += SoundChannelBytes2Seconds(h, bytes);
    (void)SoundStreamFree(h);
  }
  state.counters["audio_x"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOurs)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeFfmpegTool(benchmark::State& state) {
  const QString fn = FixtureDir() + '/' + kDecodeFiles[state.range(0)];
  state.SetLabel(kDecodeFiles[state.range(0)]);
  double audioSeconds = 0;
  for (auto _ : state) {
    Ffmpeg({"-threads", "1", "-i", fn, "-f", "null", "-"});
    audioSeconds += kSeconds;
  }
  state.counters["audio_x"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeFfmpegTool)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DurationCold(benchmark::State& state) {
  const QString fn = FixtureDir() + '/' + kProbeFiles[state.range(0)];
  state.SetLabel(kProbeFiles[state.range(0)]);
  SetDurationCacheCallbacks(nullptr, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(GetMediaDuration(fn));
  state.counters["probes"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DurationCold)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_DurationWarm(benchmark::State& state) {
  const QString fn = FixtureDir() + '/' + kProbeFiles[0];
  std::map<QString, int64_t> cache{{fn, 180000}};
  SetDurationCacheCallbacks(
      [&cache](const QString& f, int64_t& ms, int64_t) {
        auto it = cache.find(f);
        if (it == cache.end()) return false;
        ms = it->second;
        return true;
      },
      nullptr);
  const uint64_t opened = SoundFilesOpened();
  for (auto _ : state) benchmark::DoNotOptimize(GetMediaDuration(fn));
  state.counters["probes"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["files_opened"] = double(SoundFilesOpened() - opened);
  SetDurationCacheCallbacks(nullptr, nullptr);
}
BENCHMARK(BM_DurationWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
