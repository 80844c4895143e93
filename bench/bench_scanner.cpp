// The track scanner, as the batch frames and the players run it.
//  - BM_SilenceAndMixScan: silence and mix scan of a 10-minute file against a
//    full decode of it, timed in the same rounds. Goal: time_share (scan
//    over decode) at most 0.15, since only the two ends are decoded.
//    file_share: bytes read from disk per scan over the file's size (an MP3
//    seek demuxes, without decoding, everything before its target, so this
//    is near 1 for MP3). Run for every format the players meet: a WAV
//    once cost ten times its full decode here, where a seek restarted the
//    demuxer's codec probe.
//  - BM_TrailingSilenceError: over the corpus's known trailing silences
//    (SUITE_BENCH_CORPUS, see bench_corpus.h), the scanner's trailing
//    silence against the manifest's, with the players' default thresholds
//    and no pre-scan. Goal: p95 of the error within 1 ms for lossless and
//    MP3 files, 25 ms for AAC and Vorbis.
// Run by hand: build/default/bench/bench_scanner.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "audio/audio_trackscan.h"
#include "bench_corpus.h"
#include "foundation/hx_math.h"
#include "platform/sound/sound_stream.h"
#include "support/io_counter.h"
#include "support/wav_writer.h"

namespace {

/// 2 s silence, 596 s tone, 2 s silence, in every format of the players;
/// made once per run.
const QString& FixtureDir() {
  static QTemporaryDir dir;
  static std::once_flag once;
  std::call_once(once, [] {
    const QString src = QStringLiteral("sine=frequency=441:sample_rate=44100:duration=596,"
                                       "adelay=2s:all=1,apad=pad_dur=2");
    RunFfmpeg({"-f", "lavfi", "-i", src, "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k", dir.filePath("a.mp3")});
    RunFfmpeg({"-f", "lavfi", "-i", src, "-ac", "2", "-c:a", "flac", dir.filePath("a.flac")});
    RunFfmpeg({"-f", "lavfi", "-i", src, "-ac", "2", "-c:a", "pcm_s16le", dir.filePath("a.wav")});
    RunFfmpeg({"-f", "lavfi", "-i", src, "-ac", "2", "-c:a", "libvorbis", "-q:a", "5", dir.filePath("a.ogg")});
    RunFfmpeg({"-f", "lavfi", "-i", src, "-ac", "2", "-c:a", "aac", "-b:a", "192k", dir.filePath("a.m4a")});
  });
  static const QString path = dir.path();
  return path;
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
  // The tone's amplitude is 0.125 (the generator's default).
  TTrackScanner scanner(0.01, 0.01, 0, 0.05, false, 0, 0.05);
  TPairedRounds rounds;
  int64_t readBytes = 0;
  for (auto _ : state) {
    rounds.Round(
        [&] {
          const int64_t before = std::max(0LL, ProcessBytesRead());
          const TTrackScanData d = scanner.Scan(file, {stSilence, stMix});
          readBytes += std::max(0LL, ProcessBytesRead()) - before;
          benchmark::DoNotOptimize(d);
          if (!d.Opened()) state.SkipWithError("the fixture did not open");
        },
        [&] { benchmark::DoNotOptimize(FullDecodeSeconds(file)); });
  }
  const double share = rounds.Bare > 0 ? rounds.Ours / rounds.Bare : 0;
  state.counters["scan_ms"] = rounds.Rounds ? rounds.Ours / rounds.Rounds * 1000 : 0;
  state.counters["decode_ms"] = rounds.Rounds ? rounds.Bare / rounds.Rounds * 1000 : 0;
  state.counters["time_share"] = share;
  state.counters["file_share"] = rounds.Rounds ? double(readBytes) / rounds.Rounds / fileBytes : 0;
  char label[96];
  std::snprintf(label, sizeof label, "time_share %.3f, goal <= 0.15 %s", share, share <= 0.15 ? "met" : "MISSED");
  state.SetLabel(label);
}

BENCHMARK_CAPTURE(BM_SilenceAndMixScan, mp3, "mp3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SilenceAndMixScan, flac, "flac")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SilenceAndMixScan, wav, "wav")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SilenceAndMixScan, ogg, "ogg")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SilenceAndMixScan, m4a, "m4a")->Unit(benchmark::kMillisecond)->UseRealTime();

/// The group a format's goal belongs to.
const char* ErrorGroup(const TCorpusFile& f) {
  if (f.Format == QLatin1String("flac") || f.Format == QLatin1String("wav")) return "lossless";
  if (f.Format == QLatin1String("mp3")) return "mp3";
  if (f.Format == QLatin1String("m4a")) return "aac";
  return "vorbis";
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(std::ceil(p * double(v.size()))) - 1)];
}

void BM_TrailingSilenceError(benchmark::State& state) {
  const TBenchCorpus& corpus = TBenchCorpus::Get();
  if (!corpus.Ready()) return state.SkipWithError(corpus.Why());
  std::vector<const TCorpusFile*> files;
  for (const TCorpusFile* f : corpus.OkFiles())
    if (f->TrailSec > 0) files.push_back(f);
  // The players' defaults: -35 dB at the start, -43 dB at the end.
  TTrackScanner scanner(DbToFactor(-35), DbToFactor(-43), 0, 0, false, 0, 0);
  std::map<std::string, std::vector<double>> errors;  // ms, by group
  std::vector<double> lengthErrors;                   // ms, all files
  std::string worst;
  double worstMs = 0;
  for (auto _ : state) {
    errors.clear();
    lengthErrors.clear();
    for (const TCorpusFile* f : files) {
      const TTrackScanData d = scanner.Scan(f->Path, {stSilence});
      if (!d.Opened()) continue;
      const double ms = (d.end_sec - f->TrailSec) * 1000;
      errors[ErrorGroup(*f)].push_back(std::fabs(ms));
      lengthErrors.push_back(std::fabs(d.length_sec - f->DurationSec) * 1000);
      if (std::fabs(ms) > worstMs) {
        worstMs = std::fabs(ms);
        worst = f->Path.toStdString();
      }
    }
  }
  QString label;
  bool met = true;
  for (const auto& [group, v] : errors) {
    const double goal = group == "aac" || group == "vorbis" ? 25 : 1;
    const double p95 = Percentile(v, 0.95);
    state.counters[group + "_p95_ms"] = p95;
    state.counters[group + "_files"] = double(v.size());
    label += QStringLiteral("%1 p95 %2 ms (goal <= %3) ").arg(QString::fromStdString(group)).arg(p95, 0, 'f', 2).arg(goal);
    met = met && p95 <= goal;
  }
  state.counters["length_p95_ms"] = Percentile(lengthErrors, 0.95);
  state.counters["worst_ms"] = worstMs;
  state.SetLabel((label + QLatin1String(met ? "met" : "MISSED")).toStdString());
  std::printf("worst trailing-silence error %.2f ms: %s\n", worstMs, worst.c_str());
}
BENCHMARK(BM_TrailingSilenceError)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
