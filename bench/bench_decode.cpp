// Decode throughput of the sound layer against the bare in-process libav
// loop (demux, decode, the same conversion to interleaved float) over the
// corpus (SUITE_BENCH_CORPUS, see bench_corpus.h), both timed in the same
// rounds, on one core and on all cores. Goal: at least 0.90 of the bare
// loop's audio seconds per second on one core, 0.85 on all cores.
// And media-duration probes per second, cold (measured) and warm (answered
// by the cache). Run by hand: build/default/bench/bench_decode.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "bare_decode.h"
#include "bench_corpus.h"
#include "platform/sound/sound_stream.h"
#include "store/media_duration.h"

namespace {

constexpr double kSeconds = 180;

void Ffmpeg(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + args);
  if (!p.waitForFinished(600000) || p.exitCode() != 0) throw std::runtime_error("ffmpeg failed");
}

/// Probe fixtures made once per run: a stereo tone in each format.
const QString& FixtureDir() {
  static QTemporaryDir dir;
  static std::once_flag once;
  std::call_once(once, [] {
    const QString wav = dir.filePath("src.wav");
    Ffmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(kSeconds),
            "-ac", "2", wav});
    Ffmpeg({"-i", wav, "-c:a", "libmp3lame", "-b:a", "128k", dir.filePath("p_cbr.mp3")});
    Ffmpeg({"-i", wav, "-c:a", "libmp3lame", "-q:a", "4", dir.filePath("p_vbr.mp3")});
    Ffmpeg({"-i", wav, dir.filePath("p.flac")});
    Ffmpeg({"-i", wav, dir.filePath("p.wav")});
    Ffmpeg({"-i", wav, "-c:a", "aac", dir.filePath("p.m4a")});
    Ffmpeg({"-i", wav, "-c:a", "libvorbis", dir.filePath("p.ogg")});
  });
  static const QString path = dir.path();
  return path;
}

const char* const kProbeFiles[] = {"p_cbr.mp3", "p_vbr.mp3", "p.flac", "p.wav", "p.m4a", "p.ogg"};

constexpr size_t kCorpusStride = 20;  // every 20th corpus file (100 of 2,000): rounds of seconds

/// Audio frames our decode stream gives for the file; 0 when it does not open.
int64_t DecodeOurs(const TCorpusFile& f, std::vector<float>& buf) {
  const THSound h = SoundStreamCreateFile(f.Path, 0, 0, kSoundUnicode | kSoundStreamDecode | kSoundSampleFloat);
  if (!h) return 0;
  TSoundChannelInfo info;
  SoundChannelGetInfo(h, info);
  int64_t bytes = 0;
  for (int32_t n; (n = SoundChannelGetData(h, buf.data(), uint32_t(buf.size() * sizeof(float)))) > 0;) bytes += n;
  (void)SoundStreamFree(h);
  return info.Chans ? bytes / int64_t(info.Chans * sizeof(float)) : 0;
}

/// Both decoders over the corpus sample on threads threads, round by round.
void BM_DecodeVsBare(benchmark::State& state) {
  const TBenchCorpus& corpus = TBenchCorpus::Get();
  if (!corpus.Ready()) return state.SkipWithError(corpus.Why());
  av_log_set_level(AV_LOG_QUIET);
  std::vector<const TCorpusFile*> files;
  double audioSec = 0;
  for (size_t i = 0; i < corpus.Files.size(); i += kCorpusStride) {
    files.push_back(&corpus.Files[i]);
    audioSec += std::max(0.0, corpus.Files[i].DurationSec);
  }
  const unsigned threads = unsigned(state.range(0));
  std::vector<std::vector<float>> buffers(files.size(), std::vector<float>(65536));
  std::atomic<int64_t> oursFrames{0}, bareFrames{0};
  TPairedRounds rounds;
  for (auto _ : state) {
    rounds.Round(
        [&] {
          ForEachIndex(files.size(), threads, [&](size_t i) { oursFrames += DecodeOurs(*files[i], buffers[i]); });
        },
        [&] {
          ForEachIndex(files.size(), threads, [&](size_t i) { bareFrames += DecodeBare(*files[i], buffers[i]); });
        });
  }
  state.counters["files"] = double(files.size());
  state.counters["frames_ours_over_bare"] = bareFrames ? double(oursFrames) / double(bareFrames) : 0;
  const double n = rounds.Rounds;
  ReportRatio(state, threads == 1 ? "audio s/s, one core" : "audio s/s, all cores",
              rounds.Ours > 0 ? audioSec * n / rounds.Ours : 0, rounds.Bare > 0 ? audioSec * n / rounds.Bare : 0,
              threads == 1 ? 0.90 : 0.85);
}
BENCHMARK(BM_DecodeVsBare)
    ->Arg(1)
    ->Arg(int(std::max(1u, std::thread::hardware_concurrency())))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
