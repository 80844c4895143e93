// From a sync on the rendering thread to the engine's handler on the main
// thread: the road of every engine event (sound layer's sync thread, the
// engine message thread, a blocking main-thread call, the hidden window).
// Beside it, the bare road: the same sync posted straight to the main
// thread as a queued Qt call. Both run at once on a null device that plays
// in real time, while busy threads load every core.
//
// Goal: p99 of the engine road under 5 ms.
//
// Usage: bench_engine_messages [seconds=10] [busy threads=cores]
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/audio_playback_engines.h"
#include "foundation/hx_mainthread.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_sync.h"
#include "platform/sound/sound_userstream.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr int kSyncEveryMs = 5;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint32_t ToneProc(THSound, void* buffer, uint32_t lengthBytes, void*) {
  auto* f = static_cast<float*>(buffer);
  for (uint32_t i = 0; i < lengthBytes / 4; ++i) f[i] = 0.1f;
  return lengthBytes;
}

struct TRoad {
  std::vector<double> LatencyMs;  // from the sync's callback to the handler
  std::vector<double> FullMs;     // from the render that queued the sync to the handler
  HWND Wnd = 0;
  QObject* Receiver = nullptr;
};
TRoad gEngine, gBare;

void EngineSync(THSound, THSound, uint32_t, void*) {
  // What an engine's sync does: queue its window and message, nothing more.
  const TSyncRecord* r = CurrentSyncRecord();
  MsgThread().Send(gEngine.Wnd, emMix, NowNs(), r ? r->QueuedNs : 0);
}

void BareSync(THSound, THSound, uint32_t, void*) {
  const TSyncRecord* r = CurrentSyncRecord();
  const int64_t queued = r ? r->QueuedNs : 0;
  const int64_t called = NowNs();
  QMetaObject::invokeMethod(
      gBare.Receiver,
      [queued, called] {
        const int64_t now = NowNs();
        gBare.LatencyMs.push_back((now - called) / 1e6);
        gBare.FullMs.push_back((now - queued) / 1e6);
      },
      Qt::QueuedConnection);
}

void Report(const char* name, std::vector<double> v) {
  if (v.empty()) {
    std::printf("%-26s no samples\n", name);
    return;
  }
  std::sort(v.begin(), v.end());
  auto q = [&](double p) { return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size())))]; };
  std::printf("%-26s n=%zu  p50=%.3f ms  p99=%.3f ms  max=%.3f ms\n", name, v.size(), q(0.5), q(0.99), v.back());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  MarkMainThread();
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int busy = argc > 2 ? std::max(0, std::atoi(argv[2])) : static_cast<int>(std::thread::hardware_concurrency());

  TVirtualSoundBackend::TOptions o;
  o.Name = QStringLiteral("BenchNull");
  auto dev = std::make_shared<TVirtualSoundBackend>(o);
  const int index = SoundAddDevice(dev);
  if (!SoundInit(index, kRate) || !SoundSetDevice(index)) {
    std::fprintf(stderr, "no null device (%d)\n", SoundErrorGetCode());
    return 1;
  }
  const THSound mixer = SoundMixerStreamCreate(kRate, 2, kSoundSampleFloat | kSoundMixerNonstop);
  const THSound a = SoundStreamCreateUser(kRate, 2, kSoundStreamDecode | kSoundSampleFloat, &ToneProc, nullptr);
  const THSound b = SoundStreamCreateUser(kRate, 2, kSoundStreamDecode | kSoundSampleFloat, &ToneProc, nullptr);
  const int syncs = seconds * 1000 / kSyncEveryMs;
  for (int i = 1; i <= syncs; ++i) {
    const int64_t pos = int64_t(i) * kSyncEveryMs * kRate / 1000 * 8;
    (void)SoundChannelSetSync(a, kSoundSyncPos | kSoundSyncOnetime | kSoundSyncMixtime, pos, &EngineSync, nullptr);
    (void)SoundChannelSetSync(b, kSoundSyncPos | kSoundSyncOnetime | kSoundSyncMixtime, pos, &BareSync, nullptr);
  }
  TEngineWindow wnd([](TMessage& m) {
    const int64_t now = NowNs();
    gEngine.LatencyMs.push_back((now - m.WParam) / 1e6);
    gEngine.FullMs.push_back((now - m.LParam) / 1e6);
  });
  gEngine.Wnd = wnd.Handle();
  QObject receiver;
  gBare.Receiver = &receiver;
  gEngine.LatencyMs.reserve(size_t(syncs));
  gBare.LatencyMs.reserve(size_t(syncs));

  // Busy threads, bounded by the run's length.
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (int i = 0; i < busy; ++i)
    load.emplace_back([&stop] {
      volatile double x = 1;
      while (!stop.load(std::memory_order_relaxed))
        for (int k = 0; k < 10000; ++k) x = std::sqrt(x + k);
    });

  (void)SoundMixerStreamAddChannel(mixer, a, 0);
  (void)SoundMixerStreamAddChannel(mixer, b, 0);
  (void)SoundChannelPlay(mixer, false);

  QTimer done;
  done.setInterval(20);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 10);
  QObject::connect(&done, &QTimer::timeout, [&] {
    const bool all = int(gEngine.LatencyMs.size()) >= syncs && int(gBare.LatencyMs.size()) >= syncs;
    if (all || std::chrono::steady_clock::now() > deadline) app.quit();
  });
  done.start();
  app.exec();

  stop = true;
  for (auto& t : load) t.join();
  (void)SoundChannelFree(mixer);
  (void)SoundChannelFree(a);
  (void)SoundChannelFree(b);
  (void)SoundFree();
  FinishEngineMessages();

  std::printf("%d s, a sync every %d ms, %d busy threads\n", seconds, kSyncEveryMs, busy);
  if (std::getenv("BENCH_TRACE"))
    for (size_t i = 0; i < gEngine.LatencyMs.size(); ++i)
      if (gEngine.LatencyMs[i] > 5) std::printf("  %zu: %.2f\n", i, gEngine.LatencyMs[i]);
  Report("engine: callback->handler", gEngine.LatencyMs);
  Report("bare: callback->handler", gBare.LatencyMs);
  Report("engine: render->handler", gEngine.FullMs);
  Report("bare: render->handler", gBare.FullMs);
  return 0;
}
