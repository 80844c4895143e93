// The mixing half of the sound layer, three figures. Run by hand:
//   build/default/bench/bench_mixer [--realtime-seconds N] [--only 1|2|3|4|5]
//                                   [--rounds N] [--formats mp3,wav,flac,ogg]
//
// 1. Offline render of 10 sources (44.1 kHz files into a 48 kHz mixer,
//    fades and volume envelopes on) as a real-time factor, against the bare
//    FFmpeg decode plus libswresample loop over the same files in the same
//    run, once each for MP3, WAV, FLAC and Ogg Vorbis files. Goal: at most 15 % over the
//    bare loop for each. Beside it the same bare loop that also mixes, a
//    block of each file in turn: what mixing alone costs.
// 2. The device callback of a null device driven in real time (600 s by
//    default) while the update thread renders 10 sources and one busy
//    thread per core runs beside it: p99.9 and worst callback time, late
//    blocks, and the allocations on the callback and render threads.
//    Goal: zero allocations, p99.9 under 50 us.
// 3. Sync latency, from the device pulling a sync's frame to its callback.
//    Goal: p99 under 2 ms.
// 4. Ten MP3 sources added to a playing mixer, one every 300 ms, then faded
//    to their end one by one, with a 40 ms device buffer and one busy
//    thread per core: late blocks and allocations on the render thread
//    while they are added and while they end (goal: none of either), and
//    the main thread's time per add beside the same adds to a mixer that
//    nothing renders.
// 5. Allocations on the render thread, 40 ms device buffer, for what a
//    station does to playing sources: seeks, rate changes and slides, the
//    first DSP on a resampled file, split resets, and a time-stretched
//    source with its seeks. Goal: none.
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <thread>

#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_sync.h"
#include "platform/sound/sound_tempo.h"
#include "platform/sound/sound_userstream.h"

// ---------------------------------------------------------------------------
// Allocation counting: malloc and friends are ours in this program; a thread
// counts when it has pointed tCounter at its counter.

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
thread_local std::atomic<uint64_t>* tCounter = nullptr;
thread_local bool tTracing = false;
const bool kTrace = std::getenv("BENCH_ALLOC_TRACE") != nullptr;  // prints each counted allocation's stack
inline void Count() {
  if (!tCounter) return;
  tCounter->fetch_add(1, std::memory_order_relaxed);
  if (kTrace && !tTracing) {
    tTracing = true;
    void* frames[24];
    const int n = backtrace(frames, 24);
    backtrace_symbols_fd(frames, n, 2);
    write(2, "--\n", 3);
    tTracing = false;
  }
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  Count();
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  Count();
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  Count();
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
int posix_memalign(void** out, size_t align, size_t n) {
  Count();
  void* p = __libc_memalign(align, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void* aligned_alloc(size_t align, size_t n) {
  Count();
  return __libc_memalign(align, n);
}
void* memalign(size_t align, size_t n) {
  Count();
  return __libc_memalign(align, n);
}
}

namespace {

constexpr uint32_t kDecodeFloat = kSoundStreamDecode | kSoundSampleFloat;
constexpr int kSources = 10;
constexpr double kFileSeconds = 60;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Ffmpeg(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + args);
  if (!p.waitForFinished(600000) || p.exitCode() != 0) throw std::runtime_error("ffmpeg failed");
}

/// kSources files of one format (mp3, wav, flac or ogg), tones of their own pitch.
QStringList MakeCorpus(const QString& dir, const QString& ext) {
  QStringList codec{"-c:a", "libmp3lame", "-b:a", "192k"};
  if (ext == QLatin1String("wav")) codec = {"-c:a", "pcm_s16le"};
  if (ext == QLatin1String("flac")) codec = {"-c:a", "flac"};
  if (ext == QLatin1String("ogg")) codec = {"-c:a", "libvorbis", "-q:a", "5"};
  QStringList files;
  for (int i = 0; i < kSources; ++i) {
    const QString f = QStringLiteral("%1/s%2.%3").arg(dir).arg(i).arg(ext);
    Ffmpeg(QStringList{"-f", "lavfi", "-i",
                       QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(220 + 55 * i).arg(kFileSeconds),
                       "-ac", "2"} +
           codec + QStringList{f});
    files << f;
  }
  return files;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())))];
}

// ---------------------------------------------------------------------------
// 1. Offline render

/// The bare loop: FFmpeg decode and libswresample to 48 kHz float, per file.
int64_t BareDecodeResample(const QString& file) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.toUtf8().constData(), nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(fmt, nullptr);
  const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[si]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[si]->codecpar);
  avcodec_open2(ctx, codec, nullptr);
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, 48000, &ctx->ch_layout, ctx->sample_fmt, ctx->sample_rate, 0,
                      nullptr);
  swr_init(swr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<float> out(8192 * 2);
  int64_t frames = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
      const int n = swr_convert(swr, &o, 8192, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      frames += std::max(0, n);
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == si) avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  swr_free(&swr);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return frames;
}

/// The bare loop as a mixer must run it: every file decoded and resampled a
/// block at a time, in turn, each block summed into the mix with a gain per
/// frame. What it costs over the loop above is what mixing alone costs.
int64_t BareDecodeResampleMix(const QStringList& files) {
  constexpr int kBlock = 4096;
  struct TSource {
    AVFormatContext* Fmt = nullptr;
    AVCodecContext* Ctx = nullptr;
    SwrContext* Swr = nullptr;
    AVPacket* Pkt = nullptr;
    AVFrame* Frame = nullptr;
    int Stream = -1;
    bool Eof = false;
    bool Done = false;
    std::vector<float> Out;  // resampled, not mixed yet
    int64_t Held = 0;
  };
  std::vector<TSource> sources(static_cast<size_t>(files.size()));
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  for (int i = 0; i < files.size(); ++i) {
    TSource& s = sources[static_cast<size_t>(i)];
    if (avformat_open_input(&s.Fmt, files[i].toUtf8().constData(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(s.Fmt, nullptr);
    s.Stream = av_find_best_stream(s.Fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(s.Fmt->streams[s.Stream]->codecpar->codec_id);
    s.Ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(s.Ctx, s.Fmt->streams[s.Stream]->codecpar);
    avcodec_open2(s.Ctx, codec, nullptr);
    swr_alloc_set_opts2(&s.Swr, &stereo, AV_SAMPLE_FMT_FLT, 48000, &s.Ctx->ch_layout, s.Ctx->sample_fmt,
                        s.Ctx->sample_rate, 0, nullptr);
    swr_init(s.Swr);
    s.Pkt = av_packet_alloc();
    s.Frame = av_frame_alloc();
    s.Out.resize((kBlock + 8192) * 2);
  }
  std::vector<float> mix(kBlock * 2);
  std::vector<float> gains(kBlock);
  int64_t frames = 0;
  for (bool any = true; any;) {
    any = false;
    std::fill(mix.begin(), mix.end(), 0.0f);
    int64_t longest = 0;
    for (TSource& s : sources) {
      // Decode until a block is held or the file has ended.
      while (s.Held < kBlock && !s.Done) {
        if (avcodec_receive_frame(s.Ctx, s.Frame) == 0) {
          uint8_t* o = reinterpret_cast<uint8_t*>(s.Out.data() + s.Held * 2);
          const int n = swr_convert(s.Swr, &o, static_cast<int>(s.Out.size() / 2 - s.Held),
                                    const_cast<const uint8_t**>(s.Frame->extended_data), s.Frame->nb_samples);
          s.Held += std::max(0, n);
          av_frame_unref(s.Frame);
        } else if (s.Eof) {
          s.Done = true;
        } else if (av_read_frame(s.Fmt, s.Pkt) >= 0) {
          if (s.Pkt->stream_index == s.Stream) avcodec_send_packet(s.Ctx, s.Pkt);
          av_packet_unref(s.Pkt);
        } else {
          s.Eof = true;
          avcodec_send_packet(s.Ctx, nullptr);
        }
      }
      const int64_t n = std::min<int64_t>(s.Held, kBlock);
      if (n == 0) continue;
      any = true;
      longest = std::max(longest, n);
      for (int64_t i = 0; i < n; ++i) gains[static_cast<size_t>(i)] = 0.7f + static_cast<float>(i) * 1e-6f;
      for (int64_t i = 0; i < n; ++i) {
        mix[static_cast<size_t>(2 * i)] += s.Out[static_cast<size_t>(2 * i)] * gains[static_cast<size_t>(i)];
        mix[static_cast<size_t>(2 * i + 1)] += s.Out[static_cast<size_t>(2 * i + 1)] * gains[static_cast<size_t>(i)];
      }
      std::copy(s.Out.begin() + n * 2, s.Out.begin() + s.Held * 2, s.Out.begin());
      s.Held -= n;
    }
    frames += longest;
  }
  for (TSource& s : sources) {
    av_frame_free(&s.Frame);
    av_packet_free(&s.Pkt);
    swr_free(&s.Swr);
    avcodec_free_context(&s.Ctx);
    avformat_close_input(&s.Fmt);
  }
  return frames;
}

int64_t OurOfflineRender(const QStringList& files) {
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerEnd);
  const int64_t fb = 8;
  for (const QString& f : files) {
    const THSound s = SoundStreamCreateFile(f, 0, 0, kDecodeFloat);
    SoundMixerStreamAddChannel(mixer, s, kSoundStreamAutoFree);
    const int64_t len = static_cast<int64_t>(kFileSeconds * 48000) * fb;
    const TSoundMixerNode env[] = {{0, 0.0f}, {48000 * 2 * fb, 1.0f}, {len - 48000 * 3 * fb, 1.0f}, {len, 0.0f}};
    SoundMixerChannelSetEnvelope(s, kSoundMixerEnvVol, env, 4);
    SoundChannelSlideAttribute(s, attVol, 0.7f, 20000);
  }
  std::vector<float> buf(4096 * 2);
  int64_t frames = 0;
  for (;;) {
    const int32_t n = SoundChannelGetData(mixer, buf.data(), static_cast<uint32_t>(buf.size() * 4));
    if (n <= 0) break;
    frames += n / fb;
  }
  SoundChannelFree(mixer);
  return frames;
}

/// CPU seconds of the calling thread: both loops run on it alone, and the
/// machine's other load does not count.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int GRounds = 7;

void BenchOffline(const QStringList& files, const char* format) {
  double bestBare = 1e30, bestOurs = 1e30, wallBare = 1e30, wallOurs = 1e30, bestMix = 1e30;
  int64_t bareFrames = 0, ourFrames = 0, mixFrames = 0;
  // Each round times both loops back to back: on a shared machine the ratio
  // within a round moves less than either time does.
  std::vector<double> ratios, mixRatios;
  const int kRounds = GRounds;
  for (int round = 0; round < kRounds; ++round) {
    double c = ThreadCpuSeconds();
    int64_t t = NowNs();
    bareFrames = 0;
    for (const QString& f : files) bareFrames += BareDecodeResample(f);
    const double bare = ThreadCpuSeconds() - c;
    bestBare = std::min(bestBare, bare);
    wallBare = std::min(wallBare, (NowNs() - t) / 1e9);
    c = ThreadCpuSeconds();
    t = NowNs();
    ourFrames = OurOfflineRender(files);
    const double ours = ThreadCpuSeconds() - c;
    bestOurs = std::min(bestOurs, ours);
    wallOurs = std::min(wallOurs, (NowNs() - t) / 1e9);
    ratios.push_back(ours / bare);
    c = ThreadCpuSeconds();
    mixFrames = BareDecodeResampleMix(files);
    const double mixed = ThreadCpuSeconds() - c;
    bestMix = std::min(bestMix, mixed);
    mixRatios.push_back(mixed / bare);
  }
  const double audio = kSources * kFileSeconds;
  std::printf("1. offline render, %d %s sources of %.0f s, 44.1 kHz into 48 kHz (best of %d, alternating)\n", kSources,
              format, kFileSeconds, kRounds);
  std::printf("   bare decode+resample: %.3f s CPU (%.3f s wall), %.1f x real time (%lld frames)\n", bestBare,
              wallBare, audio / bestBare, static_cast<long long>(bareFrames));
  std::printf("   mixer with fades and envelopes: %.3f s CPU (%.3f s wall), %.1f x real time (%lld mixed frames)\n",
              bestOurs, wallOurs, audio / bestOurs, static_cast<long long>(ourFrames));
  std::printf("   overhead over the bare loop: %+.1f %% best against best, %+.1f %% median of the rounds (goal <= 15 %%)\n",
              (bestOurs / bestBare - 1) * 100, (Percentile(ratios, 50) - 1) * 100);
  std::printf("   the bare loop mixing them, one gain and one sum per sample: %.3f s CPU (%lld mixed frames), %+.1f %% / "
              "%+.1f %% over it\n",
              bestMix, static_cast<long long>(mixFrames), (bestMix / bestBare - 1) * 100,
              (Percentile(mixRatios, 50) - 1) * 100);
}

// ---------------------------------------------------------------------------
// 2 and 3. A null device on a real-time clock that times every pull.

class TTimedBackend final : public ISoundBackend {
public:
  explicit TTimedBackend(size_t maxPulls) { Durations.reserve(maxPulls), PullEnds.reserve(maxPulls); }
  QString Name() const override { return QStringLiteral("Timed null"); }
  QString Driver() const override { return QStringLiteral("null"); }
  int32_t Open(const TSoundBackendFormat& format, const TSoundPull& pull,
               std::unique_ptr<ISoundDeviceStream>& stream) override {
    struct TStream final : ISoundDeviceStream {
      TTimedBackend* Owner;
      std::thread Clock;
      std::atomic<bool> Quit{false};
      double LatencySec() const override { return 0.01; }
      ~TStream() override {
        Quit = true;
        Clock.join();
      }
    };
    auto s = std::make_unique<TStream>();
    s->Owner = this;
    s->Clock = std::thread([this, pull, format, q = &s->Quit] {
      tCounter = &CallbackAllocs;
      // As a sound card's callback thread runs: real-time, where allowed.
      sched_param param{};
      param.sched_priority = 2;
      (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
      std::vector<float> buf(480 * format.Chans);
      const auto step = std::chrono::nanoseconds(int64_t{1000000000} * 480 / format.Freq);
      auto next = std::chrono::steady_clock::now();
      int64_t pulled = 0;
      while (!q->load()) {
        next += step;
        std::this_thread::sleep_until(next);
        const int64_t t0 = NowNs();
        pull.Pull(pull.Ctx, buf.data(), 480);
        const int64_t t1 = NowNs();
        pulled += 480;
        if (Durations.size() < Durations.capacity()) {
          // The layer's own clock (a flush skips it ahead), read outside the timed span.
          TSoundInfo info;
          if (Device >= 0 && SoundSetDevice(Device) && SoundGetInfo(info)) pulled = info.PlayedFrames;
          Durations.push_back(static_cast<double>(t1 - t0) / 1000.0);
          PullEnds.push_back({pulled, t1});
        }
      }
    });
    stream = std::move(s);
    return 0;
  }
  std::vector<double> Durations;                     // microseconds per pull
  std::vector<std::pair<int64_t, int64_t>> PullEnds;  // frames pulled so far, time
  std::atomic<uint64_t> CallbackAllocs{0};
  int Device = -1;
};

std::atomic<uint64_t> GRenderAllocs{0};

void MarkRenderThread(THSound, THSound, float*, uint32_t, void*) {
  if (!tCounter) tCounter = &GRenderAllocs;
}

uint32_t ToneProc(THSound, void* buffer, uint32_t length, void* user) {
  auto* phase = static_cast<double*>(user);
  float* f = static_cast<float*>(buffer);
  for (uint32_t i = 0; i < length / 8; ++i) {
    f[2 * i] = f[2 * i + 1] = static_cast<float>(0.1 * std::sin(*phase));
    *phase += 0.05;
  }
  return length;
}

/// The cores this process may run on (taskset narrows them).
unsigned Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::thread::hardware_concurrency();
  return static_cast<unsigned>(CPU_COUNT(&set));
}

struct TBusy {
  explicit TBusy(bool on) {
    if (!on) return;
    for (unsigned i = 0; i < Cores(); ++i)
      Threads.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!Quit.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~TBusy() {
    Quit = true;
    for (auto& t : Threads) t.join();
  }
  std::atomic<bool> Quit{false};
  std::vector<std::thread> Threads;
};

void BenchCallback(const QStringList& files, double seconds, bool decodeSources) {
  auto backend = std::make_shared<TTimedBackend>(static_cast<size_t>(seconds * 100) + 100);
  const int device = SoundAddDevice(backend);
  SoundSetConfig(kSoundConfigBuffer, 100);
  SoundInit(device, 48000);
  SoundSetDevice(device);
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  std::vector<double> phases(kSources);
  for (int i = 0; i < kSources; ++i) {
    const THSound s = decodeSources ? SoundStreamCreateFile(files[i], 0, 0, kDecodeFloat | kSoundSampleLoop)
                                    : SoundStreamCreateUser(44100, 2, kDecodeFloat, &ToneProc, &phases[i]);
    SoundMixerStreamAddChannel(mixer, s, kSoundStreamAutoFree);
    const TSoundMixerNode env[] = {{0, 0.0f}, {48000 * 8, 1.0f}};
    SoundMixerChannelSetEnvelope(s, kSoundMixerEnvVol, env, 2);
  }
  (void)SoundChannelSetDSP(mixer, &MarkRenderThread, nullptr, 0);
  const THSound split = SoundSplitStreamCreate(mixer, kSoundSampleFloat);
  GRenderAllocs = 0;
  SoundChannelPlay(split, true);
  // Warm-up (first decodes, first resampler buffers) is not counted.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const uint64_t renderBase = GRenderAllocs.load(), callbackBase = backend->CallbackAllocs.load();
  const uint64_t lateBase = SoundReadAheadLateReads();
  const size_t pullBase = backend->Durations.size();
  {
    TBusy busy(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
  }
  const size_t pulls = backend->Durations.size();
  std::vector<double> d(backend->Durations.begin() + static_cast<std::ptrdiff_t>(pullBase),
                        backend->Durations.begin() + static_cast<std::ptrdiff_t>(pulls));
  const uint64_t renderAllocs = GRenderAllocs.load() - renderBase;
  const uint64_t callbackAllocs = backend->CallbackAllocs.load() - callbackBase;
  const uint64_t lateReads = SoundReadAheadLateReads() - lateBase;
  TSoundInfo info;
  SoundGetInfo(info);
  SoundChannelFree(split);
  SoundChannelFree(mixer);
  SoundFree();
  std::printf("2. device callback, %.0f s real time, %d %s sources, one busy thread per core (%u)\n", seconds,
              kSources, decodeSources ? "looping MP3 (44.1 kHz into 48 kHz)" : "user-stream (44.1 kHz into 48 kHz)",
              Cores());
  std::printf("   pulls %zu of 10 ms: p50 %.2f us, p99 %.2f us, p99.9 %.2f us, worst %.2f us (goal p99.9 < 50 us)\n",
              d.size(), Percentile(d, 50), Percentile(d, 99), Percentile(d, 99.9),
              d.empty() ? 0.0 : *std::max_element(d.begin(), d.end()));
  std::printf("   late blocks %llu, late decoder reads %llu; allocations: callback %llu, render %llu (%.1f per second)\n",
              static_cast<unsigned long long>(info.LateBlocks), static_cast<unsigned long long>(lateReads),
              static_cast<unsigned long long>(callbackAllocs), static_cast<unsigned long long>(renderAllocs),
              static_cast<double>(renderAllocs) / seconds);
}

struct TLatency {
  std::vector<std::pair<int64_t, int64_t>> Seen;  // frame, callback time
  std::atomic<size_t> Count{0};
};

void LatencySync(THSound, THSound, uint32_t, void* user) {
  auto* l = static_cast<TLatency*>(user);
  const TSyncRecord* r = CurrentSyncRecord();
  const size_t i = l->Count.fetch_add(1);
  if (r && i < l->Seen.size()) l->Seen[i] = {r->Frame, NowNs()};
}

/// A timed null device at 48 kHz with a buffer of bufferMs, initialised and current.
std::shared_ptr<TTimedBackend> StartTimedDevice(uint32_t bufferMs) {
  auto backend = std::make_shared<TTimedBackend>(100000);
  const int device = SoundAddDevice(backend);
  backend->Device = device;
  SoundSetConfig(kSoundConfigBuffer, bufferMs);
  SoundInit(device, 48000);
  SoundSetDevice(device);
  return backend;
}

void BenchSyncLatency(bool loaded) {
  constexpr int kSyncs = 2000;
  const auto backend = StartTimedDevice(100);
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  double phase = 0;
  const THSound s = SoundStreamCreateUser(48000, 2, kDecodeFloat, &ToneProc, &phase);
  TLatency lat;
  lat.Seen.resize(kSyncs);
  for (int i = 0; i < kSyncs; ++i)
    (void)SoundChannelSetSync(s, kSoundSyncPos | kSoundSyncOnetime, (2400 + int64_t{i} * 517) * 8, &LatencySync, &lat);
  SoundMixerStreamAddChannel(mixer, s, kSoundStreamAutoFree);
  const THSound split = SoundSplitStreamCreate(mixer, kSoundSampleFloat);
  {
    TBusy busy(loaded);
    SoundChannelPlay(split, true);
    const double seconds = (2400 + kSyncs * 517.0) / 48000 + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
  }
  SoundChannelFree(split);
  SoundChannelFree(mixer);
  SoundFree();
  // The pull after which the sync's frame had been handed to the device.
  std::vector<double> ms;
  const auto& pulls = backend->PullEnds;
  for (size_t i = 0; i < std::min<size_t>(lat.Count.load(), lat.Seen.size()); ++i) {
    const auto [frame, at] = lat.Seen[i];
    auto it = std::upper_bound(pulls.begin(), pulls.end(), frame,
                               [](int64_t f, const std::pair<int64_t, int64_t>& p) { return f < p.first; });
    if (it == pulls.end()) continue;
    ms.push_back(static_cast<double>(at - it->second) / 1e6);
  }
  std::printf("3. sync latency from the pull of its frame to the callback, %zu syncs%s\n", ms.size(),
              loaded ? ", one busy thread per core" : "");
  std::printf("   p50 %.3f ms, p99 %.3f ms, worst %.3f ms (goal p99 < 2 ms)\n", Percentile(ms, 50), Percentile(ms, 99),
              ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

/// Main-thread milliseconds of each of the adds, one every gapMs.
std::vector<double> AddSources(THSound mixer, const QStringList& files, int gapMs,
                               std::vector<THSound>* added = nullptr) {
  std::vector<double> ms;
  for (const QString& f : files) {
    const int64_t t0 = NowNs();
    const THSound s = SoundStreamCreateFile(f, 0, 0, kDecodeFloat);
    SoundMixerStreamAddChannel(mixer, s, kSoundStreamAutoFree);
    ms.push_back(static_cast<double>(NowNs() - t0) / 1e6);
    if (added) added->push_back(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
  }
  return ms;
}

void BenchAdds(const QStringList& files) {
  constexpr int kGapMs = 300;
  const auto backend = StartTimedDevice(40);
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  double phase = 0;
  const THSound tone = SoundStreamCreateUser(48000, 2, kDecodeFloat, &ToneProc, &phase);
  SoundMixerStreamAddChannel(mixer, tone, kSoundStreamAutoFree);
  (void)SoundChannelSetDSP(mixer, &MarkRenderThread, nullptr, 0);
  const THSound split = SoundSplitStreamCreate(mixer, kSoundSampleFloat);
  SoundChannelPlay(split, true);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up
  TSoundInfo info;
  SoundGetInfo(info);
  const uint64_t lateBase = info.LateBlocks, renderBase = GRenderAllocs.load();
  std::vector<double> playing;
  std::vector<THSound> added;
  uint64_t late = 0, lateEnds = 0;
  {
    TBusy busy(true);
    playing = AddSources(mixer, files, kGapMs, &added);
    SoundGetInfo(info);
    late = info.LateBlocks - lateBase;
    // They end as an engine's fade to stop ends them: the mix removes
    // them and their handles go.
    for (const THSound s : added) {
      SoundChannelSlideAttribute(s, attVol, kSoundSlideStop, 100);
      std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs));
    }
    SoundGetInfo(info);
    lateEnds = info.LateBlocks - lateBase - late;
  }
  const uint64_t renderAllocs = GRenderAllocs.load() - renderBase;
  SoundChannelFree(split);
  SoundChannelFree(mixer);
  SoundFree();
  // The same adds to a mixer that no device reads.
  const THSound idle = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  std::vector<double> quiet;
  {
    TBusy busy(true);
    quiet = AddSources(idle, files, kGapMs);
  }
  SoundChannelFree(idle);
  std::printf("4. %d MP3 adds during playback, 40 ms buffer, one busy thread per core (%u)\n", kSources, Cores());
  std::printf("   late blocks %llu while they were added, %llu while they ended; render-thread allocations %llu "
              "(goal: none of either)\n",
              static_cast<unsigned long long>(late), static_cast<unsigned long long>(lateEnds),
              static_cast<unsigned long long>(renderAllocs));
  std::printf("   main thread per add: p50 %.2f ms, worst %.2f ms; with nothing rendering: p50 %.2f ms, worst %.2f ms\n",
              Percentile(playing, 50), *std::max_element(playing.begin(), playing.end()), Percentile(quiet, 50),
              *std::max_element(quiet.begin(), quiet.end()));
}

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void NoDsp(THSound, THSound, float*, uint32_t, void*) {}

/// One case of 5: what play does to sources of a mixer that a 40 ms device
/// plays, counted from after their first second.
void CountRenderAllocs(const char* what, int count, const std::function<std::vector<THSound>(THSound mixer)>& start,
                       const std::function<void(THSound mixer, const std::vector<THSound>&, int i)>& step) {
  const auto backend = StartTimedDevice(40);
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  (void)SoundChannelSetDSP(mixer, &MarkRenderThread, nullptr, 0);
  const THSound split = SoundSplitStreamCreate(mixer, kSoundSampleFloat);
  SoundChannelPlay(split, true);
  const std::vector<THSound> sources = start(mixer);
  Wait(1000);
  const uint64_t base = GRenderAllocs.load();
  for (int i = 0; i < count; ++i) {
    step(mixer, sources, i);
    Wait(150);
  }
  const uint64_t allocs = GRenderAllocs.load() - base;
  TSoundInfo info;
  SoundGetInfo(info);
  SoundChannelFree(split);
  SoundChannelFree(mixer);
  SoundFree();
  std::printf("   %-44s %3llu allocations (late blocks %llu)\n", what, static_cast<unsigned long long>(allocs),
              static_cast<unsigned long long>(info.LateBlocks));
}

void BenchRenderAllocs(const QStringList& files, const QString& wav44) {
  std::printf("5. render-thread allocations, 40 ms buffer (goal: none)\n");
  auto mp3 = [&](THSound mixer, int n, uint32_t flags) {
    std::vector<THSound> v;
    for (int i = 0; i < n; ++i) {
      const THSound s = SoundStreamCreateFile(files[i], 0, 0, kDecodeFloat | kSoundSampleLoop);
      SoundMixerStreamAddChannel(mixer, s, flags);
      v.push_back(s);
    }
    return v;
  };
  auto seek = [](THSound s, int i) { SoundChannelSetPosition(s, SoundChannelSeconds2Bytes(s, 5.0 + 3 * i)); };
  CountRenderAllocs("10 adds", 10, [](THSound) { return std::vector<THSound>{}; },
                    [&](THSound m, const std::vector<THSound>&, int i) {
                      const THSound s = SoundStreamCreateFile(files[i], 0, 0, kDecodeFloat);
                      SoundMixerStreamAddChannel(m, s, kSoundStreamAutoFree);
                    });
  CountRenderAllocs("20 seeks", 20, [&](THSound m) { return mp3(m, 2, kSoundStreamAutoFree); },
                    [&](THSound, const std::vector<THSound>& v, int i) { seek(v[i % 2], i); });
  CountRenderAllocs("20 rate changes", 20, [&](THSound m) { return mp3(m, 2, kSoundStreamAutoFree); },
                    [](THSound, const std::vector<THSound>& v, int i) {
                      SoundChannelSetAttribute(v[i % 2], attFreq, 44100.0f * (0.9f + 0.01f * static_cast<float>(i)));
                    });
  CountRenderAllocs("20 rate slides", 20, [&](THSound m) { return mp3(m, 2, kSoundStreamAutoFree); },
                    [](THSound, const std::vector<THSound>& v, int i) {
                      SoundChannelSlideAttribute(v[i % 2], attFreq, 44100.0f * (i % 2 ? 1.1f : 0.9f), 100);
                    });
  // The decoder gives them at the mix's rate until a chain wants their own.
  CountRenderAllocs("first DSP on 10 playing resampled files", 10,
                    [&](THSound m) { return mp3(m, 10, kSoundStreamAutoFree); },
                    [](THSound, const std::vector<THSound>& v, int i) { (void)SoundChannelSetDSP(v[i], &NoDsp, nullptr, 5); });
  CountRenderAllocs("20 split resets beside another split", 20,
                    [&](THSound) {
                      std::vector<THSound> v;
                      for (int i = 0; i < 2; ++i) {
                        const THSound s = SoundStreamCreateFile(wav44, 0, 0, kDecodeFloat | kSoundSampleLoop);
                        const THSound sp = SoundSplitStreamCreate(s, kSoundSampleFloat);
                        SoundChannelPlay(sp, false);
                        v.push_back(sp);
                      }
                      return v;
                    },
                    [](THSound, const std::vector<THSound>& v, int) { SoundSplitStreamResetEx(v[0], 4000 * 8); });
  CountRenderAllocs("a time-stretched source and 20 seeks", 20,
                    [&](THSound m) {
                      const THSound s = SoundStreamCreateFile(files[0], 0, 0, kDecodeFloat | kSoundSampleLoop);
                      const THSound t = SoundTempoCreate(s, kDecodeFloat | kSoundFxFreeSource);
                      SoundChannelSetAttribute(t, attTempo, 8.0f);
                      SoundMixerStreamAddChannel(m, t, kSoundStreamAutoFree);
                      return std::vector<THSound>{t};
                    },
                    [&](THSound, const std::vector<THSound>& v, int i) { seek(v[0], i); });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  double seconds = 600;
  int only = 0;
  QString formats = QStringLiteral("mp3,wav,flac,ogg");
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--realtime-seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--only")) only = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rounds")) GRounds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--formats")) formats = QString::fromLocal8Bit(argv[i + 1]);
  }
  av_log_set_level(AV_LOG_QUIET);
  QTemporaryDir dir;
  const QStringList files = MakeCorpus(dir.path(), QStringLiteral("mp3"));
  SoundInit(0, 48000);
  if (only == 0 || only == 1) {
    for (const QString& ext : formats.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      const QByteArray name = ext.toUpper().toLatin1();
      BenchOffline(ext == QLatin1String("mp3") ? files : MakeCorpus(dir.path(), ext), name.constData());
    }
  }
  if (only == 0 || only == 2) {
    BenchCallback(files, seconds, true);
    BenchCallback(files, std::min(seconds, 30.0), false);
  }
  if (only == 0 || only == 3) {
    BenchSyncLatency(false);
    BenchSyncLatency(true);
  }
  if (only == 0 || only == 4) BenchAdds(files);
  if (only == 0 || only == 5) BenchRenderAllocs(files, MakeCorpus(dir.path(), QStringLiteral("wav"))[0]);
  std::fflush(stdout);
  return 0;
}
