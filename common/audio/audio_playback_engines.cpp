#include "audio/audio_playback_engines.h"

#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <pthread.h>

#include "audio/audio_autoamp.h"
#include "audio/audio_netstream.h"
#include "audio/audio_dtmfgen.h"
#include "audio/audio_overlay.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_msgbox.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_playersettings.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_tempo.h"
#include "platform/sound/sound_userstream.h"

namespace {

constexpr uint32_t kDecodeFloat = kSoundStreamDecode | kSoundSampleFloat;

// ---- Switches and hooks of the unit ----

std::mutex gHookLock;  // guards the hooks below
TNetworkStreamFactory gNetworkFactory;
TDTMFStreamCreator gDTMFCreator;
std::function<void(TPlaybackEngine*)> gStopProc;
std::function<void(const QString&)> gExceptionHandler;
std::atomic<bool> gWatchdog{false};
std::atomic<bool> gVoiceInserts{true};
std::atomic<uint32_t> gFileFlags{0};

template <class T>
T ReadHook(const T& hook) {
  std::lock_guard lock(gHookLock);
  return hook;
}

// ---- Duration totals ----

std::mutex gTotalsLock;
std::unordered_map<int, double> gTotals;  // event id -> seconds played; guarded by gTotalsLock

// ---- Hidden windows ----

struct TWindowRegistry {
  std::mutex Lock;
  std::unordered_map<HWND, std::shared_ptr<TEngineWindow::THandler>> Windows;
  HWND Next = 1;
};
TWindowRegistry& Registry() {
  static TWindowRegistry r;
  return r;
}

// ---- The message thread ----

std::mutex gMsgThreadLock;
// Written under gMsgThreadLock; lives until FinishEngineMessages. Read
// without it by MsgThread, so a sync never waits for a main thread that
// holds the lock.
std::atomic<TMsgThread*> gMsgThread{nullptr};

uint32_t ZeroProc(THSound, void* buffer, uint32_t lengthBytes, void*) {
  std::fill_n(static_cast<char*>(buffer), lengthBytes, 0);
  return lengthBytes;
}

void PreampProc(THSound, THSound, float* buffer, uint32_t lengthBytes, void* user) {
  const double m = static_cast<const TPreampValues*>(user)->GetSampleMultiplier();
  if (m == 1.0) return;
  const auto f = static_cast<float>(m);
  const uint32_t n = lengthBytes / sizeof(float);
  for (uint32_t i = 0; i < n; ++i) buffer[i] *= f;
}

void DurationProc(THSound, THSound, float*, uint32_t lengthBytes, void* user) {
  auto* d = static_cast<TDurationLimitData*>(user);
  std::lock_guard lock(gTotalsLock);
  if (d->Done) return;
  // The entry was made by SetDurationLimit: the rendering thread never
  // allocates. A reached total is reset rather than erased for the same reason.
  auto it = gTotals.find(d->EventID);
  if (it == gTotals.end()) return;
  it->second += lengthBytes / d->BytesPerSecond;
  if (it->second > d->Limit) {
    d->Done = true;
    it->second = 0;
    MsgThread().Send(d->Wnd, emDurationLimit, 0, 0);
  }
}

std::atomic<int> gNextRampId{1};
// A waiting ramp's watch on the item stream runs before every other DSP there.
constexpr int32_t kPointPriority = 100;

// The mix notice comes this long before the mix point is rendered: the
// main thread's time to start the next item, which is then placed on the
// mix point's frame.
constexpr int kMixLeadMs = 250;

}  // namespace

// ---- Hooks ----

void SetEngineExceptionHandler(std::function<void(const QString& text)> handler) {
  std::lock_guard lock(gHookLock);
  gExceptionHandler = std::move(handler);
}
void SetNetworkStreamFactory(TNetworkStreamFactory factory) {
  std::lock_guard lock(gHookLock);
  gNetworkFactory = std::move(factory);
}
void SetDTMFStreamCreator(TDTMFStreamCreator creator) {
  std::lock_guard lock(gHookLock);
  gDTMFCreator = std::move(creator);
}
void SetEngineStopProc(std::function<void(TPlaybackEngine*)> proc) {
  std::lock_guard lock(gHookLock);
  gStopProc = std::move(proc);
}
void SetEngineWatchdog(bool on) { gWatchdog = on; }
void SetEngineVoiceInserts(bool on) { gVoiceInserts = on; }
bool EngineVoiceInserts() { return gVoiceInserts; }
void SetEngineFileFlags(uint32_t flags) { gFileFlags = flags; }

double DurationLimitTotal(int eventId) {
  std::lock_guard lock(gTotalsLock);
  auto it = gTotals.find(eventId);
  return it == gTotals.end() ? 0.0 : it->second;
}

// ---- TEngineWindow ----

TEngineWindow::TEngineWindow(THandler handler) {
  auto& r = Registry();
  std::lock_guard lock(r.Lock);
  FHandle = r.Next++;
  if (r.Next == 0) r.Next = 1;
  r.Windows.emplace(FHandle, std::make_shared<THandler>(std::move(handler)));
}

TEngineWindow::~TEngineWindow() {
  auto& r = Registry();
  std::lock_guard lock(r.Lock);
  r.Windows.erase(FHandle);
}

bool TEngineWindow::Deliver(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<THandler> handler;
  {
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    auto it = r.Windows.find(wnd);
    if (it == r.Windows.end()) return false;
    handler = it->second;
  }
  TMessage m;
  m.Msg = msg;
  m.WParam = wParam;
  m.LParam = lParam;
  m.IsSend = true;
  try {
    if (*handler) (*handler)(m);
  } catch (const std::exception& e) {
    auto h = ReadHook(gExceptionHandler);
    const QString text = QString::fromUtf8(e.what());
    if (h)
      h(text);
    else
      qCritical("engine message 0x%X: %s", msg, qUtf8Printable(text));
  }
  return true;
}

// ---- TMsgThread ----

TMsgThread::TMsgThread() : THxThread(true, QStringLiteral("AE_MsgThread")) {
  FList.reserve(kReserve);
  FPrivate.reserve(kReserve);
}

TMsgThread::~TMsgThread() {
  Terminate();
  {
    std::lock_guard lock(FSync);
    FSignaled = true;
  }
  FEvent.notify_one();
  if (Started()) WaitFor();
}

void TMsgThread::Send(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (Terminated()) return;
  {
    std::lock_guard lock(FSync);
    FList.push_back({wnd, msg, wParam, lParam});
    FCount.store(static_cast<int>(FList.size()));
    FSignaled = true;
  }
  FEvent.notify_one();
}

void TMsgThread::Execute() {
  // It only waits and hands over (the handlers run on the main thread):
  // ahead of ordinary threads where the system allows it, as the sound
  // layer's sync thread is, so a busy machine does not hold messages here.
  sched_param param{};
  param.sched_priority = 1;
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  while (!Terminated()) {
    {
      std::unique_lock lock(FSync);
      FEvent.wait(lock, [this] { return FSignaled; });
      FSignaled = false;
      if (Terminated()) FList.clear();
      FPrivate.swap(FList);
      // FCount2 first: Count() never reads 0 while entries wait.
      FCount2.store(static_cast<int>(FPrivate.size()));
      FCount.store(static_cast<int>(FList.size()));
    }
    // One blocking call per batch: every hop to the main thread waits for
    // it to be scheduled, and the order is kept inside the batch. What is
    // sent meanwhile joins the batch, as sent messages go before anything
    // else the main thread has waiting, rather than costing two more hops.
    if (!FPrivate.empty() && !Terminated())
      Synchronize([this] {
        for (size_t i = 0; i < FPrivate.size(); ++i) {
          if (Terminated()) break;
          const TMessageItem item = FPrivate[i];
          TEngineWindow::Deliver(item.Wnd, item.Msg, item.WParam, item.LParam);
          if (i + 1 == FPrivate.size()) TakeMore();
        }
      });
    FPrivate.clear();
    FCount2.store(0);
    NotifyMainThreadWaiters();
  }
}

void TMsgThread::TakeMore() {
  std::lock_guard lock(FSync);
  if (FList.empty() || Terminated()) return;
  FPrivate.insert(FPrivate.end(), FList.begin(), FList.end());
  FList.clear();
  FCount2.store(static_cast<int>(FPrivate.size()));
  FCount.store(0);
}

// A program that never calls FinishEngineMessages: the thread stops at
// exit on the main thread, before the main-thread queue it hands batches to
// is destroyed (that queue's state is made first, so it goes after).
void FinishEngineMessagesAtExit() {
  if (IsMainThread()) FinishEngineMessages();
}

TMsgThread& MsgThread() {
  if (TMsgThread* t = gMsgThread.load(std::memory_order_acquire)) return *t;
  std::lock_guard lock(gMsgThreadLock);
  TMsgThread* t = gMsgThread.load(std::memory_order_relaxed);
  if (!t) {
    static std::once_flag hook;
    std::call_once(hook, [] {
      NotifyMainThreadWaiters();  // makes the queue's state before the hook below
      std::atexit(&FinishEngineMessagesAtExit);
    });
    t = new TMsgThread();
    t->Start();
    gMsgThread.store(t, std::memory_order_release);
  }
  return *t;
}

void FinishEngineMessages() {
  TMsgThread* t = nullptr;
  {
    std::lock_guard lock(gMsgThreadLock);
    t = gMsgThread.exchange(nullptr);
  }
  delete t;
}

bool CheckQueuedEvents() {
  std::lock_guard lock(gMsgThreadLock);
  const TMsgThread* t = gMsgThread.load();
  return t && t->Count() != 0;
}

bool TPlaybackEngine::CheckQueuedEvents() { return ::CheckQueuedEvents(); }

// ---- TSliderDSPData ----

TSliderDSPData::TSliderDSPData(int durationMs, TCrossfadeCurveShape curve, const TSoundChannelInfo& info,
                               THSound chan, HWND wnd, bool reverse, double startValue,
                               const TSliderDSPData* follows, int64_t elapsedFrames, THSound itemStream,
                               uint32_t itemChans, int64_t atBytes)
    : Reverse(reverse), Wnd(wnd), FId(gNextRampId.fetch_add(1)) {
  if (info.Freq == 0) return;
  StopOnFadeOutEnd = true;
  FCurve = curve;
  FChans = info.Chans;
  FFrames = std::llround(durationMs / 1000.0 * info.Freq * info.Chans);
  if (FFrames < 1) FFrames = 1;
  FElapsed = std::clamp<int64_t>(elapsedFrames * info.Chans, 0, FFrames);
  Arm(startValue);
  if (follows != nullptr) FFollowed = follows->FLink;
  FChan = chan;
  // A ramp waiting for its point takes over on that frame, not at HandOver().
  FWaiting = follows != nullptr && (itemStream == 0 || itemChans == 0);
  if (itemStream != 0 && itemChans > 0) {
    FWaitsForPoint = true;
    FItemStream = itemStream;
    FItemFrameBytes = int64_t{4} * itemChans;
    FPointAt = std::max<int64_t>(0, atBytes);
    // Ahead of the ramp on a shared chain, so the point is known when it runs.
    FPointDSP = SoundChannelSetDSP(itemStream, &TSliderDSPData::PointProc, this, kPointPriority);
    if (FPointDSP == 0) return;
  }
  FDSPHandle = SoundChannelSetDSP(chan, &TSliderDSPData::DSPProc, this, 1);
}

TSliderDSPData::~TSliderDSPData() { Stop(); }

void TSliderDSPData::PointProc(THSound, THSound, float*, uint32_t lengthBytes, void* user) {
  auto* r = static_cast<TSliderDSPData*>(user);
  const int64_t frames = lengthBytes / r->FItemFrameBytes;
  int64_t start = 0, end = 0;
  if (r->FBeginsIn < 0 && r->FWaitsForPoint.load(std::memory_order_relaxed) &&
      SoundChannelDSPBufferPos(start, end) && end > r->FPointAt) {
    // A point behind the buffer (a seek past it) begins the ramp at once.
    const int64_t into = r->FPointAt <= start || end <= start ? 0 : (r->FPointAt - start) * frames / (end - start);
    r->FBeginsIn = r->FItemFramesSeen + into;
    if (r->FFollowed) r->FFollowed->HandOverIn.store(r->FBeginsIn, std::memory_order_relaxed);
  }
  r->FItemFramesSeen += frames;
}

void TSliderDSPData::Arm(double startValue) {
  FValue.store(startValue, std::memory_order_relaxed);
  FLink->Gain.store(startValue, std::memory_order_relaxed);
  FStartValue = startValue;
  FCurFrame = FElapsed;
  if (FCurve == csLine) {
    FStep = (Reverse ? startValue : 1 - startValue) / static_cast<double>(FFrames);
    if (Reverse) FStep = -FStep;
  } else {
    FStep = 1.0 / static_cast<double>(FFrames);
  }
  if (FElapsed > 0) {
    const double v = CurveValue(FCurve, Reverse, static_cast<double>(FElapsed) * FStep, startValue);
    FValue.store(v, std::memory_order_relaxed);
    FLink->Gain.store(v, std::memory_order_relaxed);
  }
}

void TSliderDSPData::Stop() {
  if (FPointDSP != 0) (void)SoundChannelRemoveDSP(FItemStream, FPointDSP);
  FPointDSP = 0;
  if (FDSPHandle != 0) (void)SoundChannelRemoveDSP(FChan, FDSPHandle);
  FDSPHandle = 0;
  // A point ramp dropped before its point leaves the followed one whole.
  if (FFollowed && FWaitsForPoint.load()) FFollowed->HandOverIn.store(-1, std::memory_order_relaxed);
}

void TSliderDSPData::HandOver() {
  if (FFollowed) FFollowed->HandedOver.store(true, std::memory_order_release);
}

double TSliderDSPData::CurveValue(TCrossfadeCurveShape curve, bool reverse, double t, double s) {
  double v = 0;
  switch (curve) {
    case csLine:
      v = t + s;  // t is FCurFrame x FStep, negative when fading down
      break;
    case csParabolaDown:
      t = std::min(t, 1.0);
      v = reverse ? s - s * t * t : 1 - (t - 1) * (t - 1) * (1 - s);
      break;
    case csParabolaUp:
      t = std::clamp(t, 0.0, 1.0);
      v = reverse ? (t - 1) * (t - 1) * s : s + t * t * (1 - s);
      break;
  }
  return std::clamp(v, 0.0, 1.0);
}

void TSliderDSPData::DSPProc(THSound, THSound, float* buffer, uint32_t lengthBytes, void* user) {
  static_cast<TSliderDSPData*>(user)->Process(buffer, lengthBytes / sizeof(float));
}

void TSliderDSPData::Process(float* buffer, uint32_t count) {
  if (FWaitsForPoint.load(std::memory_order_relaxed)) {
    const int64_t beginsIn = FBeginsIn;
    FItemFramesSeen = 0;
    if (beginsIn < 0) return;
    const int64_t skip = beginsIn * FChans;
    if (skip >= count) {
      FBeginsIn = beginsIn - count / FChans;
      if (FFollowed) FFollowed->HandOverIn.store(FBeginsIn, std::memory_order_relaxed);
      return;
    }
    FWaitsForPoint.store(false);
    if (FFollowed) {
      // The followed ramp ran first on this buffer and stopped on the
      // point's frame: this one goes on from the gain it reached there.
      FFollowed->HandedOver.store(true, std::memory_order_release);
      Arm(FFollowed->Gain.load(std::memory_order_relaxed));
    }
    buffer += skip;
    count -= static_cast<uint32_t>(skip);
  }
  // Both ramps may run on this buffer, in either order: the follower starts
  // where the followed one stopped, and only one of them acts.
  if (FRetired) return;
  if (FLink->HandedOver.load(std::memory_order_acquire)) {
    FRetired = true;
    return;
  }
  if (FWaiting) {
    if (!FFollowed->HandedOver.load(std::memory_order_acquire)) return;
    FWaiting = false;
    Arm(FFollowed->Gain.load(std::memory_order_relaxed));
  }
  // A follower waiting for its point takes over inside this buffer.
  const int64_t handOverIn = FLink->HandOverIn.load(std::memory_order_relaxed) * FChans;
  if (handOverIn >= 0 && handOverIn < count) count = static_cast<uint32_t>(handOverIn);
  double value = FValue.load(std::memory_order_relaxed);
  if (!FDone.load(std::memory_order_relaxed)) {
    bool done = false;
    if (!Reverse && value >= 1) {
      value = 1;
      done = true;
    } else if (Reverse && value <= 0) {
      value = 0;
      done = true;
    } else if (FCurFrame > FFrames) {
      value = Reverse ? 0 : 1;
      done = true;
    }
    if (!done) {
      for (uint32_t i = 0; i < count; ++i) {
        buffer[i] = static_cast<float>(buffer[i] * value);
        value = CurveValue(FCurve, Reverse, static_cast<double>(FCurFrame) * FStep, FStartValue);
        ++FCurFrame;
      }
      FValue.store(value, std::memory_order_relaxed);
      FLink->Gain.store(value, std::memory_order_relaxed);
      return;
    }
    FValue.store(value, std::memory_order_relaxed);
    FLink->Gain.store(value, std::memory_order_relaxed);
    FDone.store(true);
  }
  // A done ramp holds its end gain until its DSP is removed on the main
  // thread; letting the buffers through would be heard as a burst after a
  // fade down.
  if (value != 1.0)
    for (uint32_t i = 0; i < count; ++i) buffer[i] = static_cast<float>(buffer[i] * value);
  if (!FNotified) {
    FNotified = true;
    if (Wnd != 0) MsgThread().Send(Wnd, emRampDone, FId, 0);
  }
}

// ---- TPlaybackEngineBass ----

namespace {

/// The frame of mixer's clock, in bytes, on which anchor reaches its mix
/// point; -1 when it has reached it. The clock is read on both sides of the
/// anchor's position until no render came between the two.
int64_t MixClockAtMixPoint(THSound mixer, TPlaybackEngine& anchor) {
  constexpr int kTries = 8;
  for (int i = 1;; ++i) {
    const int64_t before = SoundMixerStreamGetClock(mixer);
    const double wait = anchor.SecondsToMix();
    const int64_t after = SoundMixerStreamGetClock(mixer);
    if (before < 0 || after < 0 || wait <= 0) return -1;
    // After the last try, late by at most what came between.
    if (before == after || i == kTries)
      return after + std::max<int64_t>(0, SoundChannelSeconds2Bytes(mixer, wait));
  }
}

}  // namespace

// A sync's user value carries its window and message, so a sync that
// fires after its engine is gone only queues a message that is dropped.
void* TPlaybackEngineBass::SyncUser(HWND wnd, uint32_t msg) {
  return reinterpret_cast<void*>((static_cast<uintptr_t>(wnd) << 32) | msg);
}
void TPlaybackEngineBass::SyncToWindow(THSound, THSound, uint32_t, void* user) {
  const auto v = reinterpret_cast<uintptr_t>(user);
  MsgThread().Send(static_cast<HWND>(v >> 32), static_cast<uint32_t>(v & 0xFFFFFFFFu), 0, 0);
}
void TPlaybackEngineBass::SyncStartToWindow(THSound, THSound, uint32_t, void* user) {
  const auto v = reinterpret_cast<uintptr_t>(user);
  MsgThread().Send(static_cast<HWND>(v >> 32), emStartDelayEnd, 1, 0);
}

THSound TPlaybackEngineBass::SetPreampDSP(THSound chan, TPreampValues* preamp, int priority) {
  return SoundChannelSetDSP(chan, &PreampProc, preamp, priority);
}

TPlaybackEngineBass::TPlaybackEngineBass(const QString& fn, THSound mixer) : TPlaybackEngine(fn, mixer) {
  (void)MsgThread();  // started on the main thread, not by the first sync
  FIntWnd = std::make_unique<TEngineWindow>([this](TMessage& m) { WndProc(m); });
  FOverlays = std::make_unique<TEngineOverlays>(*this);
  // The overlays take the item's own corrections back out of the mix.
  FPreamp->OnChange = [this, chained = std::move(FPreamp->OnChange)](TPreampValues* p) {
    if (chained) chained(p);
    FOverlays->RefreshMixedLevels();
  };
  if (gWatchdog) {
    FWatchdog = std::make_unique<QTimer>();
    FWatchdog->setInterval(200);
    QObject::connect(FWatchdog.get(), &QTimer::timeout, [this] { CheckWatchdog(); });
    FWatchdog->start();
    if (FWatchdog->isActive())
      EngineDebugLog(QStringLiteral("Watchdog timer enabled"));
    else
      ReportError(QStringLiteral("Error: unable to create a watchdog timer"));
  }
}

TPlaybackEngineBass::~TPlaybackEngineBass() {
  FWatchdog.reset();
  FIntWnd.reset();  // messages still queued for this engine are dropped
  TPlaybackEngineBass::DoStop();
  FSliders.clear();
  FDurationLimitData.reset();
}

bool TPlaybackEngineBass::HasDuration() const {
  return !((Kind() == pkNetworkStream && FLength == 0) || FNoDuration);
}

int TPlaybackEngineBass::GetLastError() const { return SoundErrorGetCode(); }

int64_t TPlaybackEngineBass::MsToBytes(int64_t ms) const {
  return SoundChannelSeconds2Bytes(FStream, static_cast<double>(ms) / 1000.0);
}

int64_t TPlaybackEngineBass::AJBeforeStart() const { return FOverlays->AJBeforeStart(); }
int64_t TPlaybackEngineBass::AJRemain() const { return FOverlays->AJRemain(); }

void TPlaybackEngineBass::InitPlayback() {
  FStream = CreateStream();
  if (FStream == 0) {
    FErrorCode = GetLastError();
    SetPlaybackState(psEnd);
    return;
  }
  (void)SoundChannelGetInfo(FStream, FChanInfo);
  if (FTimeStretchPercent == 0) return;
  const THSound tempo = SoundTempoCreate(FStream, kDecodeFloat | kSoundFxFreeSource);
  int32_t code = tempo ? 0 : SoundErrorGetCode();
  if (tempo && !SoundChannelSetAttribute(tempo, attTempo, static_cast<float>(FTimeStretchPercent))) {
    code = SoundErrorGetCode();
    (void)SoundChannelFree(tempo);  // frees the source with it
    FStream = 0;
  }
  if (code == 0) {
    FStream = tempo;
    return;
  }
  // Without a playable stream the engine ends like one whose stream could
  // not be made, and the stream it had is not kept.
  if (FStream) (void)SoundChannelFree(FStream);
  FStream = 0;
  const QString text = QString::asprintf("Error applying time stretch (code %d)", code);
  EngineDebugLog(text);
  FErrorCode = code;
  SetPlaybackState(psEnd);
  ReportError(text);
}

void TPlaybackEngineBass::ConvertToMixer() {
  if (FMixer != 0) return;
  EngineDebugLog(QStringLiteral("ConvertToMixer"));
  if (SoundMixerChannelGetMixer(FStream) != 0)
    throw EAudioException(0, QStringLiteral("Stream already uses a mixer."));
  const uint32_t chans = FChanInfo.Chans == 1 ? 2 : FChanInfo.Chans;
  const THSound mixer = SoundMixerStreamCreate(FChanInfo.Freq, chans, kDecodeFloat | kSoundMixerEnd);
  if (mixer == 0) throw EAudioException(SoundErrorGetCode());
  if (!SoundMixerStreamAddChannel(mixer, FStream, kSoundStreamAutoFree)) {
    const int32_t code = SoundErrorGetCode();
    (void)SoundChannelFree(mixer);
    throw EAudioException(code);
  }
  FMixer = mixer;
}

void TPlaybackEngineBass::AttachPreamp() {
  if (FPreampDSP == 0) FPreampDSP = SoundChannelSetDSP(Stream(), &PreampProc, FPreamp.get(), 2);
}

void TPlaybackEngineBass::Play() {
  // The cue-in seek reads the item's own stream, which a mixer it joins
  // would no longer let it do: it comes before the overlays.
  const int cueIn = GetTimeMark(tmCueIn);
  if (cueIn > 0 && FStream != 0) {
    const int64_t target = MsToBytes(cueIn);
    const bool mpeg = FChanInfo.CType == ctStreamMP1 || FChanInfo.CType == ctStreamMP2 ||
                      FChanInfo.CType == ctStreamMP3;
    if (mpeg) {
      // Decoding settles before the target: start up to 3 s early and
      // throw that audio away.
      const int64_t preroll = std::min(target, MsToBytes(3000));
      (void)SoundChannelSetPosition(FStream, target - preroll);
      std::vector<float> scrap(16384);
      int64_t left = preroll;
      while (left > 0) {
        const auto want = static_cast<uint32_t>(std::min<int64_t>(left, scrap.size() * sizeof(float)));
        const int32_t got = SoundChannelGetData(FStream, scrap.data(), want);
        if (got < 0) {
          // Played from here the item would start early.
          const int32_t code = SoundErrorGetCode();
          FErrorCode = code;
          SetPlaybackState(psEnd);
          throw EAudioException(code);
        }
        if (got == 0) break;  // the file ends before the cue-in
        left -= got;
      }
    } else {
      (void)SoundChannelSetPosition(FStream, target);
    }
  }
  if (Kind() != pkVideo && FStream != 0) {
    try {
      FOverlays->Arrange();
    } catch (const EAudioException& e) {
      FErrorCode = e.ErrCode();
      SetPlaybackState(psEnd);
      throw;
    }
  }
  AttachPreamp();
  UpdateSyncs();
  FadeIn();
  // A frame of the mixer's own clock: what the mixer renders while the add
  // makes the source ready does not push the start later.
  const int64_t startAt = FStartAnchor ? MixClockAtMixPoint(FPlaybackMixer, *FStartAnchor) : -1;
  FStartAnchor = nullptr;
  if (Stream() == 0 ||
      !SoundMixerStreamAddChannelAt(FPlaybackMixer, Stream(), kSoundMixerChanNoRampIn, std::max<int64_t>(startAt, 0),
                                    0)) {
    const int32_t code = Stream() == 0 ? seHandle : SoundErrorGetCode();
    FErrorCode = code;
    SetPlaybackState(psEnd);
    throw EAudioException(code);
  }
  ApplyCueOutEnd();
  if (startAt > 0 && !FSilenceNow) {
    // Silent until the mix point, as during a start delay: the levels that
    // follow the item (voice-track ducking) wait for its first frame.
    const int64_t pos = SoundChannelGetPosition(FStream);
    if (pos >= 0 && SoundChannelSetSync(FStream, kSoundSyncPos | kSoundSyncOnetime | kSoundSyncMixtime, pos,
                                        &SyncStartToWindow, SyncUser(IntWnd(), emStartDelayEnd)) != 0) {
      FSilenceNow = true;
      FMixWaitSilence = true;
    }
  }
  SetPlaybackState(psPlay);
  ProcessTimeMarks();
  const bool mixDown = FPlayback && FPlayback->MixDown();
  // A preload point the stream starts behind is never reached: it is now.
  const int64_t preloadAt = MixSyncPos() - Settings().PreloadTime;
  if (preloadAt <= std::max<int64_t>(0, cueIn - GetPosAdjust()) && Kind() != pkNetworkStream && HasDuration() &&
      !mixDown)
    MsgThread().Send(IntWnd(), emPreload, 0, 0);
}

void TPlaybackEngineBass::SetSyncPos(THSound& sync, int ms, uint32_t msg, bool mixtime) {
  if (sync != 0) (void)SoundChannelRemoveSync(FStream, sync);
  sync = 0;
  if (FStream == 0) return;
  const int64_t bytes = std::max<int64_t>(0, MsToBytes(ms));
  const uint32_t type = kSoundSyncPos | kSoundSyncOnetime | (mixtime ? kSoundSyncMixtime : 0);
  sync = SoundChannelSetSync(FStream, type, bytes, &SyncToWindow, SyncUser(IntWnd(), msg));
}

void TPlaybackEngineBass::SetCueOutSync() {
  if (!HasDuration()) return;
  // The mixer stops the stream on the cue-out frame; the sync is the notice.
  SetSyncPos(FCueOutSync, static_cast<int>(GetTimeMark(tmCueOut) - GetPosAdjust()), emEnd);
  ApplyCueOutEnd();
}

void TPlaybackEngineBass::ApplyCueOutEnd() {
  if (FStream == 0 || !HasDuration() || SoundMixerChannelGetMixer(FStream) == 0) return;
  const int cueOut = static_cast<int>(GetTimeMark(tmCueOut) - GetPosAdjust());
  const int64_t end = MsToBytes(cueOut);
  const int64_t pos = SoundChannelGetPosition(FStream);
  // A looping item restarts from the notice; a cue-out the stream has
  // passed ends nothing, as its sync would not.
  (void)SoundMixerChannelSetEnd(FStream, !FLoop && cueOut > 0 && end > pos ? end : -1);
}

int TPlaybackEngineBass::MixSyncPos() const {
  int heard = FSyncMixPos;
  const int cueOut = static_cast<int>(GetTimeMark(tmCueOut) - GetPosAdjust());
  if (cueOut > 0) heard = std::min(heard, cueOut);
  return heard - kMixLeadMs;
}

double TPlaybackEngineBass::SecondsToMix() {
  if (FStream == 0 || FEndSyncCalled || !HasDuration() || FPlaybackState != psPlay) return 0;
  const int64_t pos = SoundChannelGetPosition(FStream);
  const int64_t mix = MsToBytes(MixSyncPos() + kMixLeadMs);
  if (pos < 0 || mix <= pos) return 0;
  return SoundChannelBytes2Seconds(FStream, mix - pos);
}

void TPlaybackEngineBass::SetEndSync() {
  if (FEndSync != 0) (void)SoundChannelRemoveSync(FStream, FEndSync);
  FEndSync = 0;
  if (!FNoDuration && FStream != 0)
    FEndSync = SoundChannelSetSync(FStream, kSoundSyncEnd | kSoundSyncOnetime, 0, &SyncToWindow,
                                   SyncUser(IntWnd(), emEnd));
  if (FEndSync == 0) EngineDebugLog(QString::asprintf("SetEndPointSync failed code: %d", GetLastError()));
}

void TPlaybackEngineBass::SetMixSyncs() {
  if (!HasDuration()) return;
  const int64_t a = GetPosAdjust();
  FSyncMixPos = static_cast<int>(FLength - GetTimeMark(tmMix) - a);
  // Acted on when rendered: the next item is placed on the mix point's
  // frame, and prepared a preload time before that.
  SetSyncPos(FMixSync, MixSyncPos(), emMix, true);
  if (FMixSync == 0) EngineDebugLog(QString::asprintf("SetMixPointSync filed %d", GetLastError()));
  if (FPlayback && FPlayback->MixDown()) {
    if (FPreloadSync != 0) (void)SoundChannelRemoveSync(FStream, FPreloadSync);
    FPreloadSync = 0;
    return;
  }
  SetSyncPos(FPreloadSync, MixSyncPos() - Settings().PreloadTime, emPreload, true);
}

void TPlaybackEngineBass::SetFadeOutSync() {
  if (!HasDuration()) return;
  FSyncFOPos = static_cast<int>(FLength - GetTimeMark(tmFadeOut) - GetPosAdjust());
  SetSyncPos(FFadeOutSync, FSyncFOPos, emFadeOut, true);  // the notice
  ArmFadeOut();
}

void TPlaybackEngineBass::ArmFadeOut() {
  // A fade that has begun goes on as it is, as does one whose notice came.
  if (FFadeOutRamp && (!FFadeOutRamp->Waiting() || FFadeOutSyncCalled)) return;
  FFadeOutRamp.reset();
  if (FStream == 0 || FFadeOutSyncCalled || FPlaybackState == psEnd || FChanInfo.Chans == 0) return;
  TSoundChannelInfo info;
  if (!SoundChannelGetInfo(Stream(), info)) return;
  // As a fade started on the point would, it takes over from the newest
  // ramp at the gain that one reached (a fade-in still running, say).
  const TSliderDSPData* current = !FSliders.empty() && FSliders.back()->Active() ? FSliders.back().get() : nullptr;
  auto ramp = std::make_unique<TSliderDSPData>(std::max(GetTimeMark(tmFadeOutDuration), 0), Settings().CrossfadeCurve,
                                               info, Stream(), IntWnd(), true, current ? current->Value() : 1.0,
                                               current, 0, FStream, FChanInfo.Chans, MsToBytes(FSyncFOPos));
  if (ramp->Active()) FFadeOutRamp = std::move(ramp);
}

void TPlaybackEngineBass::SettleFadeOut(bool dropWaiting) {
  if (!FFadeOutRamp) return;
  if (FFadeOutRamp->Waiting()) {
    if (dropWaiting) FFadeOutRamp.reset();
    return;
  }
  FSliders.push_back(std::move(FFadeOutRamp));
}

void TPlaybackEngineBass::SetOutroSync() {
  if (GetTimeMark(tmOutro) > 0 && HasDuration()) {
    SetSyncPos(FOutroSync, static_cast<int>(FLength - GetTimeMark(tmOutro) - GetPosAdjust()), emOutro);
  } else if (FOutroSync != 0) {
    (void)SoundChannelRemoveSync(FStream, FOutroSync);
    FOutroSync = 0;
  }
}

void TPlaybackEngineBass::UpdateSyncs() {
  SetCueOutSync();
  SetEndSync();
  SetMixSyncs();
  SetFadeOutSync();
  SetOutroSync();
}

void TPlaybackEngineBass::SetTimeMark(TTimeMarkType index, int value) {
  TPlaybackEngine::SetTimeMark(index, value);
  if (FStream == 0) return;
  switch (index) {
    case tmFadeOut:
    case tmFadeOutDuration: SetFadeOutSync(); break;
    case tmMix: SetMixSyncs(); break;
    case tmCueOut: SetCueOutSync(); break;
    case tmOutro: SetOutroSync(); break;
    default: break;
  }
}

void TPlaybackEngineBass::RemoveSyncs() {
  for (THSound* s : {&FMixSync, &FEndSync, &FCueOutSync, &FOutroSync, &FPreloadSync}) {
    if (*s != 0) (void)SoundChannelRemoveSync(FStream, *s);
    *s = 0;
  }
}

void TPlaybackEngineBass::WndProc(TMessage& m) {
  switch (m.Msg) {
    case emMix:
      ProcessMixSync();
      break;
    case emEnd:
      ProcessEndSync();
      break;
    case emFadeOut:
      // A fade-out point at the very end comes after the end: nothing is left to fade.
      if (FFadeOutSyncCalled || FPlaybackState == psEnd) break;
      FFadeOutSyncCalled = true;
      // An armed ramp began on the point's frame in the renderer. Without
      // one the fade began at the point, which the renderer has gone past
      // by now; caught up after a seek it begins now.
      if (!FFadeOutRamp) FadeToStop(GetTimeMark(tmFadeOutDuration), m.WParam == 0 ? FSyncFOPos : -1);
      if (OnFadeOutEvent) OnFadeOutEvent(this);
      break;
    case emRampDone:
      RampDone(static_cast<int>(m.WParam));
      break;
    case emOutro:
      if (FOutroSyncCalled) break;
      FOutroSyncCalled = true;
      if (OnOutroEvent) OnOutroEvent(this);
      break;
    case emPreload:
      if (FPreloadSyncCalled || (FPlayback && FPlayback->MixDown())) break;
      FPreloadSyncCalled = true;
      if (OnPreloadEvent) OnPreloadEvent(this);
      break;
    case emStartDelayEnd:
      if (m.WParam == 1) {  // the wait for the mix point is over
        if (!std::exchange(FMixWaitSilence, false)) break;
        FSilenceNow = false;
        if (OnStartSilenceEnd) OnStartSilenceEnd(this);
        break;
      }
      (void)FOverlays->Handle(m.Msg, m.WParam);
      break;
    case emVoiceOverStart:
    case emVoiceOverEnd:
    case emAutoIntroStart:
    case emAutoIntroEnd:
      (void)FOverlays->Handle(m.Msg, m.WParam);
      break;
    case emDurationLimit:
      if (FDurationEventCalled) break;
      FDurationEventCalled = true;
      if (OnDurationLimit) OnDurationLimit(this);
      break;
    default:
      break;
  }
}

void TPlaybackEngineBass::ProcessMixSync() {
  if (FMixSyncCalled) return;
  EngineDebugLog(QStringLiteral("ProcessMixSync-call"));
  FMixSyncCalled = true;
  if (OnMixEvent) OnMixEvent(this);
}

void TPlaybackEngineBass::ProcessEndSync() {
  if (FEndSyncCalled) return;
  if (FLoop) {
    FRegularSeek = true;
    SetPlaybackPos(0);
    // Every position sync is one-time: the next pass needs them all again,
    // the cue-out included.
    UpdateSyncs();
    return;
  }
  EngineDebugLog(QStringLiteral("ProcessEndSync - call"));
  FEndSyncCalled = true;
  ProcessMixSync();  // a mix point is always reported before the end
  SetPlaybackState(psEnd);
  if (OnEndEvent) OnEndEvent(this);
  DoStop();
}

void TPlaybackEngineBass::DoStop() {
  EngineDebugLog(QStringLiteral("DoStop"));
  FMixSyncCalled = true;
  RemoveSyncs();
  if (FStream != 0) (void)SoundChannelFree(FStream);
  FOverlays->Free();
  if (FMixer != 0) (void)SoundChannelFree(FMixer);
  FStream = 0;
  FMixer = 0;
  FPreampDSP = 0;
  FDurationDSP = 0;
  FFadeOutSync = 0;
  if (FPlaybackState != psEnd) SetPlaybackState(psEnd);
  for (auto& s : FSliders) s->Stop();
  FFadeOutRamp.reset();
  if (auto proc = ReadHook(gStopProc)) proc(this);
}

void TPlaybackEngineBass::Stop() { DoStop(); }

void TPlaybackEngineBass::StartRamp(int durationMs, bool reverse, bool stopOnEnd, int64_t elapsedFrames) {
  double start = reverse ? 1.0 : 0.0;
  const TSliderDSPData* current = nullptr;
  if (!FSliders.empty() && FSliders.back()->Active()) {
    current = FSliders.back().get();
    start = current->Value();
  }
  // The new ramp takes over from the current one in the renderer, at the
  // gain that one reached there; only then do the old ramps stop acting.
  std::unique_ptr<TSliderDSPData> ramp;
  TSoundChannelInfo info;
  if (SoundChannelGetInfo(Stream(), info)) {
    ramp = std::make_unique<TSliderDSPData>(durationMs, Settings().CrossfadeCurve, info, Stream(), IntWnd(),
                                            reverse, start, current, elapsedFrames);
    ramp->StopOnFadeOutEnd = stopOnEnd;
    if (ramp->Active()) ramp->HandOver();
  }
  // Pause ramps go; fade ramps stay until the engine stops. A ramp still
  // running would multiply under the new one, which starts from its value:
  // it is retired, so the gain never jumps to the product of the two.
  FSliders.erase(std::remove_if(FSliders.begin(), FSliders.end(),
                                [](const auto& s) { return !s->StopOnFadeOutEnd; }),
                 FSliders.end());
  for (auto& s : FSliders)
    if (s->Active() && !s->Done()) s->Stop();
  if (ramp) FSliders.push_back(std::move(ramp));
  // A waiting fade-out follows the newest ramp, and its DSP runs after it.
  if (FFadeOutRamp && FFadeOutRamp->Waiting()) ArmFadeOut();
}

void TPlaybackEngineBass::FadeIn() {
  const int len = GetTimeMark(tmFadeIn);
  if (len > 0) StartRamp(len, false, true);
}

void TPlaybackEngineBass::FadeToStop(int durationMs, int fromMs) {
  const THSound s = Stream();
  const std::vector<THSound> sources = SoundMixerStreamGetChannels(s);
  const bool emptyMixer = SoundErrorGetCode() == seOK && sources.empty();
  (void)SoundChannelIsActive(s);
  if (emptyMixer || SoundErrorGetCode() == seHandle) {
    MsgThread().Send(IntWnd(), emEnd, 0, 0);
    return;
  }
  int64_t elapsed = 0;
  if (fromMs >= 0 && FStream != 0 && FChanInfo.Chans > 0) {
    const int64_t pos = SoundChannelGetPosition(FStream);
    if (pos > 0) elapsed = std::max<int64_t>(0, pos - MsToBytes(fromMs)) / (int64_t{4} * FChanInfo.Chans);
  }
  StartRamp(std::max(durationMs, 0), true, true, elapsed);
}

void TPlaybackEngineBass::FadeOut() {
  SettleFadeOut(true);  // this fade replaces the one at the point
  RemoveSyncs();
  // A fade longer than what is left of the stream never completes its ramp:
  // the stream's own end must still end the engine.
  SetEndSync();
  FadeToStop(GetTimeMark(tmFadeOutDuration));
}

void TPlaybackEngineBass::RampDone(int id) {
  if (FFadeOutRamp && FFadeOutRamp->Id() == id) SettleFadeOut(false);
  auto it = std::find_if(FSliders.begin(), FSliders.end(), [id](const auto& s) { return s->Id() == id; });
  if (it == FSliders.end()) return;
  TSliderDSPData& ramp = **it;
  if (!ramp.Reverse || ramp.Value() > 0) {
    ramp.Stop();
    return;
  }
  // The ramp holds the channel silent until the channel is held in its
  // mixer: the device plays on while the end handlers run.
  const bool loops = ramp.StopOnFadeOutEnd && FLoop;
  if (!loops) (void)SoundMixerChannelFlags(ramp.Chan(), kSoundMixerChanPause, kSoundMixerChanPause);
  ramp.Stop();
  if (ramp.StopOnFadeOutEnd) ProcessEndSync();  // may free this engine
}

double TPlaybackEngineBass::GetVolume() {
  if (FFadeOutRamp && !FFadeOutRamp->Waiting()) return FFadeOutRamp->Value();
  if (!FSliders.empty() && FSliders.back()->Active()) return FSliders.back()->Value();
  return -1;
}

void TPlaybackEngineBass::Pause(int fadeLenMs) {
  if (FPlaybackState == psEnd) return;
  SetPlaybackState(psPause);
  SettleFadeOut(false);
  if (fadeLenMs != 0)
    StartRamp(fadeLenMs, true, false);
  else
    (void)SoundMixerChannelFlags(Stream(), kSoundMixerChanPause, kSoundMixerChanPause);
}

void TPlaybackEngineBass::Unpause(int fadeLenMs) {
  if (FPlaybackState == psEnd) return;
  SetPlaybackState(psPlay);
  SettleFadeOut(false);
  // A pause ramp holds the gain down until a ramp replaces it: without a
  // fade that one is at full gain at once.
  const bool held = std::any_of(FSliders.begin(), FSliders.end(),
                                [](const auto& s) { return !s->StopOnFadeOutEnd && s->Active(); });
  if (fadeLenMs > 0 || held) StartRamp(std::max(fadeLenMs, 0), false, true);
  (void)SoundMixerChannelFlags(Stream(), 0, kSoundMixerChanPause);
}

int TPlaybackEngineBass::GetPlaybackPos() {
  const int64_t pos = SoundChannelGetPosition(FStream);
  if (pos < 0) return 0;
  const double sec = SoundChannelBytes2Seconds(FStream, pos);
  return sec < 0 ? 0 : static_cast<int>(sec * 1000);
}

void TPlaybackEngineBass::SetPlaybackPos(int valueMs) {
  EngineDebugLog(QStringLiteral("SetPlaybackPos"));
  const int64_t target = MsToBytes(valueMs);
  const bool smooth = Settings().SmoothSeek && FPlaybackState == psPlay &&
                      !SoundChannelIsSliding(FStream, attVol) && !FRegularSeek;
  FRegularSeek = false;
  if (smooth)
    SmoothSeek(target);
  else
    (void)SoundChannelSetPosition(FStream, target);
  FOverlays->Seeked();
  ApplyCueOutEnd();  // the end counts from the new position
}

void TPlaybackEngineBass::SmoothSeek(int64_t targetBytes) {
  // The old position fades out on a stream of its own while the new one
  // fades in, so a jump is never heard as a click. A mixer source is read
  // by its mixer only: the stream leaves its mixer while its last half
  // second is taken, and comes back at the new position.
  const THSound home = SoundMixerChannelGetMixer(FStream);
  const uint32_t flags = home ? SoundMixerChannelFlags(FStream, 0, 0) : 0;
  float volume = 1.0f;
  if (!SoundChannelGetAttribute(FStream, attVol, volume)) volume = 1.0f;
  if (home == 0 || flags == 0xFFFFFFFFu || !SoundMixerChannelRemove(FStream)) {
    (void)SoundChannelSetPosition(FStream, targetBytes);
    return;
  }
  const THSound push = SoundStreamCreatePush(FChanInfo.Freq, FChanInfo.Chans, kDecodeFloat);
  if (push != 0) {
    (void)SoundChannelSetAttribute(push, attVol, volume);
    std::vector<float> tail(static_cast<size_t>(std::max<int64_t>(0, MsToBytes(500))) / sizeof(float));
    const int32_t got =
        SoundChannelGetData(FStream, tail.data(), static_cast<uint32_t>(tail.size() * sizeof(float)));
    (void)SoundStreamPutData(push, tail.data(), static_cast<uint32_t>(std::max(got, 0)) | kSoundStreamProcEnd);
    if (SoundMixerStreamAddChannel(FPlaybackMixer, push, kSoundStreamAutoFree))
      (void)SoundChannelSlideAttribute(push, attVol, kSoundSlideStop, 500);
    else
      (void)SoundChannelFree(push);
  }
  (void)SoundChannelSetPosition(FStream, targetBytes);
  (void)SoundChannelSetAttribute(FStream, attVol, 0.0f);
  if (!SoundMixerStreamAddChannel(home, FStream, flags & ~kSoundMixerChanPause)) {
    EngineDebugLog(QString::asprintf("SetPlaybackPos: stream lost its mixer (code %d)", SoundErrorGetCode()));
    return;
  }
  (void)SoundChannelSlideAttribute(FStream, attVol, volume, 500);
}

void TPlaybackEngineBass::ProcessTimeMarks() {
  if (Kind() == pkNetworkStream || !HasDuration()) return;
  const int p = GetPlaybackPos();
  // The sync positions are stream time; so is the position less the
  // adjustment of a custom seek.
  const int64_t streamPos = p - GetPosAdjust();
  if (FLength - GetTimeMark(tmMix) <= 0 || (p > 0 && streamPos >= MixSyncPos() && FMixSync != 0))
    MsgThread().Send(IntWnd(), emMix, 0, 0);
  // wParam 1: caught up, the fade begins now.
  if (FLength - GetTimeMark(tmFadeOut) <= 0 || (p > 0 && streamPos >= FSyncFOPos && FFadeOutSync != 0))
    MsgThread().Send(IntWnd(), emFadeOut, 1, 0);
}

void TPlaybackEngineBass::SetDurationLimit(int eventId, int durationLimitSec) {
  if (FDurationDSP != 0) (void)SoundChannelRemoveDSP(FStream, FDurationDSP);
  FDurationDSP = 0;
  FDurationLimitData = std::make_unique<TDurationLimitData>();
  FDurationLimitData->Limit = durationLimitSec;
  FDurationLimitData->EventID = eventId;
  FDurationLimitData->Wnd = IntWnd();
  FDurationEventCalled = false;
  FDurationLimitEventId = eventId;
  {
    std::lock_guard lock(gTotalsLock);
    gTotals.try_emplace(eventId, 0.0);
  }
  FDurationLimitData->BytesPerSecond =
      static_cast<double>(FChanInfo.Freq) * std::max<uint32_t>(FChanInfo.Chans, 1) * sizeof(float);
  if (FStream == 0 || FDurationLimitData->BytesPerSecond <= 0) return;
  FDurationDSP = SoundChannelSetDSP(FStream, &DurationProc, FDurationLimitData.get(), 0);
}

void TPlaybackEngineBass::CheckWatchdog() {
  if (FPlaybackState != psPlay || Kind() != pkDefault || FEndSyncCalled) return;
  const TSoundActive a = SoundChannelIsActive(FStream);
  const int64_t p = SoundChannelGetPosition(FStream);
  const int64_t l = SoundChannelGetLength(FStream);
  if (a == saStopped || a == saStalled || (l >= 0 && p >= l)) {
    EngineDebugLog(QString::asprintf("WatchdogTimer - stream end detected. A = %d P = %lld L = %lld", int(a),
                                     static_cast<long long>(p), static_cast<long long>(l)));
    ProcessEndSync();
  }
}

// ---- The concrete engines ----

THSound TPlaybackEngineFile::CreateStream() {
  // The cue-out, the end and every mark counted back from it need the
  // length exact: one the file only estimates is counted.
  const THSound s = SoundStreamCreateFileExact(FN(), kSoundUnicode | kSoundAsyncFile | kDecodeFloat | gFileFlags);
  if (s == 0) return 0;
  const int64_t len = SoundChannelGetLength(s);
  if (len < 0) {
    FNoDuration = true;  // no end to count back from
    FLength = 0;
  } else {
    FLength = static_cast<int>(SoundChannelBytes2Seconds(s, len) * 1000);
  }
  return s;
}

THSound TPlaybackEngineDTMF::CreateStream() {
  const TDTMFStreamCreator creator = ReadHook(gDTMFCreator);
  if (!creator) {
    SoundSetError(seNotAvail);
    return 0;
  }
  const THSound s = creator(FN(), kSoundStreamDecode);
  if (s != 0) FLength = static_cast<int>(GetDTMFSequence(FN()).length()) * 160 + 200;
  return s;
}

int TPlaybackEngineBassCustomSeek::GetPlaybackPos() {
  return static_cast<int>(TPlaybackEngineBass::GetPlaybackPos() + FPosAdjust);
}

void TPlaybackEngineBassCustomSeek::SetPlaybackPos(int valueMs) {
  FPosAdjust = 0;
  FPosAdjust = valueMs - GetPlaybackPos();
  UpdateSyncs();
  FOverlays->Seeked();
}

THSound TPlaybackEnginePause::CreateStream() {
  const THSound s = SoundStreamCreateUser(44100, 2, kDecodeFloat, &ZeroProc, nullptr);
  if (s != 0)
    FLength = static_cast<int>(std::clamp<int64_t>(GetItemDurationSuffix(FN()), 0, std::numeric_limits<int>::max()));
  return s;
}

// ---- URL engine ----

TPlaybackEngineURL::TPlaybackEngineURL(const QString& fn, THSound mixer) : TPlaybackEngineBassCustomSeek(fn, mixer) {}

TPlaybackEngineURL::~TPlaybackEngineURL() {
  StopChecker();
  FNetworkStream.reset();
}

QString TPlaybackEngineURL::NSStatus() const { return FNetworkStream ? FNetworkStream->Status() : QString(); }
QString TPlaybackEngineURL::NSSongTitle() const { return FNetworkStream ? FNetworkStream->SongTitle() : QString(); }
QString TPlaybackEngineURL::NSStreamName() const { return FNetworkStream ? FNetworkStream->StreamName() : QString(); }
int TPlaybackEngineURL::NSErrCode() const { return FNetworkStream ? FNetworkStream->ErrCode() : 0; }
QByteArray TPlaybackEngineURL::NSArtwork() const { return FNetworkStream ? FNetworkStream->Artwork() : QByteArray(); }
bool TPlaybackEngineURL::CheckStream() { return FNetworkStream && FNetworkStream->CheckStream(); }

bool TPlaybackEngineURL::Connect() {
  FNetworkStream.reset();
  const TNetworkStreamFactory factory = ReadHook(gNetworkFactory);
  if (!factory) return false;
  const TPlayerSettings& s = Settings();
  TNetworkStreamParams p;
  p.Url = FN();
  p.TimeoutMs = s.NetReadTimeout;
  p.BufferMs = s.NetBuffer;
  p.Wnd = FWnd != 0 ? FWnd : (FPlayback ? FPlayback->Wnd() : 0);
  p.StreamId = FItemId;
  std::unique_ptr<INetworkStream> ns = factory(p);
  if (!ns) return false;
  ns->OnError = [this](INetworkStream*) { ProcessEndSync(); };
  ns->SetDisableTitleSync(s.DisableTitleSync);
  ns->StreamCreate(kDecodeFloat, s.StreamRestartAttempts, FStream, s.StreamRestartTimeoutMS);
  ns->SetStallTimeout(s.StreamStallTimeout);
  FNetworkStream = std::move(ns);
  return true;
}

THSound TPlaybackEngineURL::CreateStream() {
  const THSound mixer = SoundMixerStreamCreate(96000, 2, kDecodeFloat);
  if (mixer == 0) return 0;
  if (FSilenceWhileLoading) {
    FSilenceChan = SoundStreamCreateUser(44100, 2, kDecodeFloat, &ZeroProc, nullptr);
    if (FSilenceChan != 0 && !SoundMixerStreamAddChannel(mixer, FSilenceChan, kSoundStreamAutoFree)) {
      (void)SoundChannelFree(FSilenceChan);
      FSilenceChan = 0;
    }
  }
  FStream = mixer;
  if (!Connect()) {
    (void)SoundChannelFree(mixer);
    FStream = 0;
    FSilenceChan = 0;
    SoundSetError(seProtocol);  // nothing here can open the address
    return 0;
  }
  FLength = static_cast<int>(std::clamp<int64_t>(GetItemDurationSuffix(FN()), 0, std::numeric_limits<int>::max()));
  return mixer;
}

void TPlaybackEngineURL::StartChecker() {
  if (!FCheckTimer) {
    FCheckTimer = std::make_unique<QTimer>();
    FCheckTimer->setInterval(300);
    QObject::connect(FCheckTimer.get(), &QTimer::timeout, [this] { CheckTimer(); });
  }
  FCheckTimer->start();
  if (FNetworkStream) FNetworkStream->SetBufferStateCheckEnabled(true);
  if (FSilenceChan != 0) (void)SoundChannelFree(FSilenceChan);
  FSilenceChan = 0;
}

void TPlaybackEngineURL::StopChecker() {
  if (FCheckTimer) FCheckTimer->stop();
}

void TPlaybackEngineURL::CheckTimer() {
  if (CheckStream()) return;
  if (FLength < 1) {
    ProcessEndSync();
    return;
  }
  if (FPlayback) FPlayback->ReportEvent(QStringLiteral("Stream connection lost/unstable: reconnecting"), 0);
  StopChecker();
  (void)Connect();
}

void TPlaybackEngineURL::SetPlaybackPos(int valueMs) {
  if (FCheckTimer && FCheckTimer->isActive()) TPlaybackEngineBassCustomSeek::SetPlaybackPos(valueMs);
}

void TPlaybackEngineURL::ProcessEndSync() {
  StopChecker();
  TPlaybackEngineBassCustomSeek::ProcessEndSync();
}

void TPlaybackEngineURL::ProcessMixSync() {
  StopChecker();
  TPlaybackEngineBassCustomSeek::ProcessMixSync();
}

void TPlaybackEngineURL::DoStop() {
  FNetworkStream.reset();
  TPlaybackEngineBassCustomSeek::DoStop();
}

// ---- Classes ----

namespace {
template <class T>
std::unique_ptr<IStreamEngine> MakeEngine(const QString& fn, THSound mixer) {
  return std::make_unique<T>(fn, mixer);
}
const TPlaybackEngineClass kPauseClass{"TPlaybackEnginePause", &MakeEngine<TPlaybackEnginePause>};
const TPlaybackEngineClass kDTMFClass{"TPlaybackEngineDTMF", &MakeEngine<TPlaybackEngineDTMF>};
const TPlaybackEngineClass kURLClass{"TPlaybackEngineURL", &MakeEngine<TPlaybackEngineURL>};
const TPlaybackEngineClass kFileClass{"TPlaybackEngineFile", &MakeEngine<TPlaybackEngineFile>};
}  // namespace

namespace {

/// The automatic gain of one engine, on the engine's current stream.
class TEngineAutoAmp final : public IEngineAutoAmp {
public:
  explicit TEngineAutoAmp(TPlaybackEngine& engine)
      : FAmp({[&engine] {
                auto* e = dynamic_cast<TPlaybackEngineBass*>(&engine);
                return e ? e->Stream() : THSound(0);
              },
              [&engine] { return engine.HasReplayGain(); }}) {}
  void SetPreset(const TAutoAmpPreset& preset) override { FAmp.Preset = preset; }
  void Update() override { FAmp.Update(); }
  void Add() override { FAmp.Add(); }
  void Delete() override { FAmp.Delete(); }
  void Prescan(const QString& fn) override { FAmp.Prescan(fn); }

private:
  TAutoAmp FAmp;
};

}  // namespace

void InstallPlaybackEngineClasses() {
  SetDTMFStreamCreator(&CreateDTMFStream);
  InstallNetworkStreamFactory();
  SetEngineAutoAmpFactory(
      [](TPlaybackEngine& engine) -> std::unique_ptr<IEngineAutoAmp> { return std::make_unique<TEngineAutoAmp>(engine); });
  TStreamEngineClasses c = StreamEngineClasses();
  c.Pause = &kPauseClass;
  c.DTMF = &kDTMFClass;
  c.URL = &kURLClass;
  c.File = &kFileClass;
  SetStreamEngineClasses(c);
}
