/*
 * Keeps the table of output devices and drives each initialised one. Slot 0 is "No sound", slot 1
 * the default back end, then PortAudio's outputs and any added back ends; every initialised slot
 * above 0 owns a TOutput. A TOutput's update thread renders its mixer into a float ring, keeping
 * Target frames ahead of the device, while the device callback (Pull) only copies out of that ring
 * and plays silence when it runs dry. PlayControl links channels into a device's mixer and asks
 * the update thread to flush or render anew, so that new sound is heard at once. Device loss and
 * rate changes reach the notify proc as queued sync records.
 */
#include "platform/sound/sound_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/sound/device_catalog.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel_impl.h"
#include "platform/sound/sound_mixer_impl.h"
#include "platform/sound/sound_output_impl.h"
#include "platform/sound/sound_pi_mutex.h"
#include "platform/sound/sound_portaudio.h"
#include "platform/sound/sound_sync.h"

namespace {

// How many ms the update thread keeps rendered ahead. It is read when a TOutput is made and again
// on each play; SoundSetConfig keeps it within 10..5000.
std::atomic<uint32_t> GBufferMs{500};
// The update thread wakes every quarter of this, and at least once per ms. SoundSetConfig keeps it
// within 5..100.
std::atomic<uint32_t> GPeriodMs{20};

/// One initialised device: the mix of its playing channels, rendered ahead
/// by the update thread into a single-producer, single-consumer ring.
class TOutput {
public:
  TOutput(int device, uint32_t freq, uint32_t chans)
      : Device(device), Freq(freq), Chans(chans),
        Mix(std::make_shared<TSoundMixer>(freq, chans, kSoundSampleFloat | kSoundStreamDecode | kSoundMixerNonstop)) {
    // Ring size in frames. At 48000 Hz this is 288000 frames (6 s); FramesOf keeps Target a full
    // block below it, so RenderBlock always has room to write.
    Capacity = std::max<int64_t>(kSoundMaxBlock * 4, static_cast<int64_t>(freq) * 6);  // up to 5 s ahead
    // The ring holds interleaved frames, Capacity * chans floats.
    Ring.assign(static_cast<size_t>(Capacity * chans), 0.0f);
    Block.assign(static_cast<size_t>(kSoundMaxBlock * chans), 0.0f);
    // Pull advances this clock and the destructor releases it.
    Clock = AcquireOutputClock();
    // For example, 500 ms at 48000 Hz is a Target of 24000 frames.
    Target.store(FramesOf(GBufferMs.load()));
  }
  ~TOutput() {
    // Stop ends the device stream and joins the update thread before the clock is released, so
    // neither Pull nor RenderBlock touches Clock afterwards.
    Stop();
    ReleaseOutputClock(Clock);
  }

  // Converts ms to frames, clamped to 64 .. Capacity - kSoundMaxBlock. For example, 20 ms at 48000
  // Hz gives 960 frames, while 1 ms at 8000 Hz gives 8, which is raised to 64.
  int64_t FramesOf(uint32_t ms) const { return std::clamp<int64_t>(int64_t{Freq} * ms / 1000, 64, Capacity - kSoundMaxBlock); }

  int32_t Start(ISoundBackend& backend, bool exclusive) {
    // This is set before the thread starts, so Run reads it without a lock.
    TestClock = backend.TestClocked();
    RenderAhead();  // the device's first pull finds sound, not an empty ring
    Thread = std::thread([this] { Run(); });
    TSoundPull pull{this, &TOutput::PullThunk, &TOutput::AvailableThunk, &TOutput::LostThunk,
                    &TOutput::DisabledThunk, &TOutput::RateChangedThunk};
    // The thunks get this object as ctx; the back end calls them from its own thread.
    const int32_t rc = backend.Open(TSoundBackendFormat{Freq, Chans, exclusive}, pull, Stream);
    // Stop joins the update thread already started. A second Stop from the destructor does
    // nothing, since Stream is then empty and the thread is no longer joinable.
    if (rc != seOK) Stop();
    return rc;
  }

  void Stop() {
    Stream.reset();  // the back end stops calling us first
    {
      std::lock_guard lock(WakeLock);
      // Quit is set under WakeLock because Run's wait checks it under that lock, so the notify
      // cannot fall between that check and the sleep.
      Quit.store(true);
    }
    Wake.notify_all();
    if (Thread.joinable()) Thread.join();
  }

  // The device callback: copies only.
  void Pull(float* out, uint32_t frames) {
    // Only Pull stores ReadPos, so a relaxed load of its own last value is enough.
    int64_t r = ReadPos.load(std::memory_order_relaxed);
    // Takes a pending flush exactly once (FlushTo goes back to -1). When it lies ahead of r, the
    // frames in between are skipped unplayed.
    const int64_t flush = FlushTo.exchange(-1, std::memory_order_acq_rel);
    if (flush > r) r = flush;
    const int64_t w = WritePos.load(std::memory_order_acquire);
    // For example, a pull of 512 frames with 300 rendered copies those 300, fills 212 with silence
    // and counts one late pull.
    const int64_t n = std::min<int64_t>(frames, w - r);
    for (int64_t done = 0; done < n;) {
      // A wrap takes two copies. With Capacity 288000, at 287900 and n 512, the first copy moves
      // 100 frames and the second moves 412 from slot 0.
      const int64_t at = (r + done) % Capacity;
      const int64_t k = std::min(n - done, Capacity - at);
      std::memcpy(out + done * Chans, Ring.data() + at * Chans, static_cast<size_t>(k * Chans) * sizeof(float));
      done += k;
    }
    if (n < frames) {
      std::memset(out + n * Chans, 0, static_cast<size_t>((frames - n) * Chans) * sizeof(float));
      Late.fetch_add(1, std::memory_order_relaxed);
    }
    // The release store lets RenderBlock's acquire load see the room this pull freed.
    ReadPos.store(r + n, std::memory_order_release);
    LastPull.store(frames, std::memory_order_relaxed);
    // The output clock follows the total count of frames played.
    AdvanceOutputClock(Clock, r + n);
  }

  int64_t Available() const {
    // Frames behind a pending flush count as played, since the device will skip them. FlushTo is
    // -1 when no flush is pending, so max then picks ReadPos.
    const int64_t r = std::max(ReadPos.load(std::memory_order_acquire), FlushTo.load(std::memory_order_acquire));
    return WritePos.load(std::memory_order_acquire) - r;
  }

  /// Has the update thread drop what it rendered ahead and render anew;
  /// waits (briefly) until it has, so that what follows is heard at once.
  void Flush() {
    {
      std::lock_guard lock(WakeLock);
      FlushRequested = true;
    }
    Wake.notify_one();
    std::unique_lock lock(WakeLock);
    // Run clears FlushRequested and notifies. The wait gives up after 500 ms, or as soon as Quit
    // is set.
    Wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return !FlushRequested || Quit.load(); });
  }

  /// See DeviceRenderAnewAfterReset.
  void RenderAnew(const TSoundChannel* split) {
    // The resamplers the other splits may take up again are made here, not
    // on the update thread.
    Mix->PrepareSpares(split);
    {
      std::lock_guard lock(WakeLock);
      AnewRequested = true;
      // This split keeps its position; TakeBackAhead steps back all the others.
      AnewExcept = split;
    }
    Wake.notify_one();
    std::unique_lock lock(WakeLock);
    // Run only checks AnewRequested once per loop pass, so this may wait up to one update period.
    Wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return !AnewRequested || Quit.load(); });
    lock.unlock();
    // DropSpares runs on this thread once the update thread has handled the request or the wait
    // has ended.
    Mix->DropSpares();
  }

  void Run() {
    pthread_setname_np(pthread_self(), "SoundUpdate");
    // Ahead of ordinary threads where the system allows it, so that busy
    // threads beside it do not starve the device; else it stays as it is.
    // Above the threads that feed it (read-ahead, syncs): one of them busy
    // on its core must not hold it up.
    sched_param param{};
    // A real-time FIFO priority; when the system refuses it, the result is ignored.
    param.sched_priority = 2;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    // Each pass handles a flush, then a render-anew request, then tops up the ring, then sleeps.
    while (!Quit.load()) {
      bool flush;
      {
        std::lock_guard lock(WakeLock);
        flush = FlushRequested;
      }
      // A lost device gets no new sound, but the request below is still cleared so that Flush does
      // not wait its full 500 ms.
      if (flush && !LostFlag.load()) {
        // Fresh sound goes in after what was rendered, then the device is
        // told to skip to it: it never finds the ring empty.
        const int64_t from = WritePos.load(std::memory_order_relaxed);
        // Only one block is rendered here; RenderAhead later in the pass fills up to Target.
        RenderBlock(std::min<int64_t>(Target.load(), kSoundMaxBlock));
        // FlushTo is stored only after the render, so Pull skips solely to frames already written.
        FlushTo.store(from, std::memory_order_release);
      }
      if (flush) {
        {
          std::lock_guard lock(WakeLock);
          FlushRequested = false;
        }
        Wake.notify_all();
      }
      bool anew;
      const TSoundChannel* except;
      {
        std::lock_guard lock(WakeLock);
        anew = AnewRequested;
        except = AnewExcept;
      }
      // Like a flush, the request is still answered when the device is lost.
      if (anew && !LostFlag.load()) TakeBackAhead(except);
      if (anew) {
        {
          std::lock_guard lock(WakeLock);
          AnewRequested = false;
          AnewExcept = nullptr;
        }
        Wake.notify_all();
      }
      if (!LostFlag.load()) RenderAhead();
      // LateLogged is touched only by this thread, so each TOutput logs at most once. The message
      // is queued as a sync record, not written here.
      if (Late.load(std::memory_order_relaxed) > 0 && !LateLogged) {
        LateLogged = true;
        TSyncRecord r;
        r.Proc = &TOutput::LogLate;
        r.Data = static_cast<uint32_t>(Device);
        QueueSync(r);
      }
      // For example, a 20 ms period gives a 5 ms wait; a flush request or Quit wakes the thread
      // sooner.
      const uint32_t period = std::max(1u, GPeriodMs.load() / 4);
      std::unique_lock lock(WakeLock);
      Wake.wait_for(lock, std::chrono::milliseconds(period), [this] { return FlushRequested || Quit.load(); });
    }
  }

  /// Takes back what was rendered beyond a margin ahead of the device and
  /// steps the splits that are not except back by as much, so that
  /// rendering it again gives them the same frames. The margin is more than
  /// a pull, so the device never reads a frame while it is written again.
  void TakeBackAhead(const TSoundChannel* except) {
    // Only the update thread stores WritePos, so a relaxed load is enough here.
    const int64_t w = WritePos.load(std::memory_order_relaxed);
    const int64_t r = std::max(ReadPos.load(std::memory_order_acquire), FlushTo.load(std::memory_order_acquire));
    // The margin is twice the last pull, or at least 10 ms of frames. At 48000 Hz with 480-frame
    // pulls, that is max(960, 480) = 960.
    const int64_t margin = std::max<int64_t>(2 * LastPull.load(std::memory_order_relaxed), Freq / 100);
    // For example, with r 10000, w 34000 and a margin of 960, p is 10960, and 23040 frames are
    // taken back from the ring and from the splits.
    const int64_t p = std::min(w, r + margin);
    // Nothing is taken back when no more than the margin is rendered ahead.
    if (p >= w) return;
    WritePos.store(p, std::memory_order_release);
    Mix->StepBackSplits(w - p, except);
  }

  void RenderAhead() {
    const int64_t target = Target.load();
    for (;;) {
      const int64_t avail = Available();  // a pending flush already counts as played
      if (avail >= target) break;
      // The loop also stops when the ring is full or the mix gives nothing.
      if (RenderBlock(target - avail) <= 0) break;
    }
  }

  /// Renders up to frames frames at the ring's end; returns how many.
  int64_t RenderBlock(int64_t frames) {
    {
      const int64_t w = WritePos.load(std::memory_order_relaxed);
      // The ring's room counts from where the device really is.
      const int64_t room = Capacity - (w - ReadPos.load(std::memory_order_acquire));
      const int64_t n = std::min<int64_t>({frames, kSoundMaxBlock, room});
      if (n <= 0) return 0;
      {
        // Publishes, on this thread, this output's clock and the ring position of the block's
        // first frame for as long as the render runs, then clears them.
        TRenderClock& clock = CurrentRenderClock();
        clock = TRenderClock{Clock, w, 1.0, TestClock};
        // PlayControl and SoundFree take this same lock to change the mixer's links.
        std::lock_guard lock(Mix->Lock);
        int32_t err = seOK;
        const int64_t got = Mix->Render(Block.data(), n, err);
        // A short or failed render is padded with silence (a negative count counts as 0); err is
        // not looked at.
        if (got < n) std::fill(Block.begin() + std::max<int64_t>(0, got) * Chans, Block.begin() + n * Chans, 0.0f);
        clock = TRenderClock{};
      }
      for (int64_t done = 0; done < n;) {
        const int64_t at = (w + done) % Capacity;
        const int64_t k = std::min(n - done, Capacity - at);
        std::memcpy(Ring.data() + at * Chans, Block.data() + done * Chans, static_cast<size_t>(k * Chans) * sizeof(float));
        done += k;
      }
      // The release store hands the new frames to Pull's acquire load.
      WritePos.store(w + n, std::memory_order_release);
      return n;
    }
  }

  // ctx is the TOutput given in TSoundPull; each thunk forwards to its method.
  static void PullThunk(void* ctx, float* out, uint32_t frames) { static_cast<TOutput*>(ctx)->Pull(out, frames); }
  static int64_t AvailableThunk(void* ctx) { return static_cast<TOutput*>(ctx)->Available(); }
  // Lost and Disabled both go through Gone, so only the first of them is reported; rate changes
  // are reported every time.
  static void LostThunk(void* ctx) { Gone(ctx, kSoundDeviceLost); }
  static void DisabledThunk(void* ctx) { Gone(ctx, kSoundDeviceDisabled); }
  static void RateChangedThunk(void* ctx) { Notify(static_cast<TOutput*>(ctx)->Device, kSoundDeviceRateChanged); }
  static void Gone(void* ctx, uint32_t event);
  static void Notify(int device, uint32_t event);
  // data is the device number stored by Run.
  static void LogLate(THSound, THSound, uint32_t device, void*) {
    SoundLog(QStringLiteral("Sound device %1: the device asked for sound before it was rendered; silence was played.")
                 .arg(device));
  }

  const int Device;
  const uint32_t Freq;
  const uint32_t Chans;
  std::shared_ptr<TSoundMixer> Mix;
  std::vector<float> Ring;
  std::vector<float> Block;
  int64_t Capacity = 0;
  // Frames written in all; only the update thread stores it.
  std::atomic<int64_t> WritePos{0};
  // Frames the device has taken in all; only Pull stores it.
  std::atomic<int64_t> ReadPos{0};
  // -1 when no flush is pending, else the write position Pull skips to.
  std::atomic<int64_t> FlushTo{-1};
  // Frames to keep rendered ahead of the device.
  std::atomic<int64_t> Target{0};
  // Pulls that found fewer frames than they asked for.
  std::atomic<uint64_t> Late{0};
  bool LateLogged = false;
  // Set once by Gone; from then on the update thread renders nothing.
  std::atomic<bool> LostFlag{false};
  std::atomic<bool> Quit{false};
  // Guards FlushRequested; the update thread waits on Wake. Taken by callers
  // too: one preempted while holding it must not keep the update thread waiting.
  TPiMutex WakeLock;
  std::condition_variable_any Wake;
  bool FlushRequested = false;
  bool AnewRequested = false;                // and AnewExcept: guarded by WakeLock
  const TSoundChannel* AnewExcept = nullptr;  // the split that was reset
  std::atomic<int64_t> LastPull{0};          // frames the device asked for last
  // The handle from AcquireOutputClock.
  uint32_t Clock = 0;
  bool TestClock = false;  // set before the update thread starts
  std::unique_ptr<ISoundDeviceStream> Stream;
  std::thread Thread;
};

// One row of the device table; its index is the device number.
struct TDeviceSlot {
  std::shared_ptr<ISoundBackend> Backend;  // null for 0 and 1 (resolved on init)
  QString Name, Driver;
  bool Init = false;
  // Set only while a device above 0 is initialised.
  std::unique_ptr<TOutput> Out;
};

TDeviceSlot MakeSlot(std::shared_ptr<ISoundBackend> backend, QString name, QString driver) {
  TDeviceSlot s;
  s.Backend = std::move(backend);
  s.Name = std::move(name);
  s.Driver = std::move(driver);
  return s;
}

// GLock guards the device table, the default back end and the notify proc.
std::recursive_mutex GLock;
// Slots are only ever added, so device numbers stay valid.
std::vector<TDeviceSlot> GDevices;
bool GEnumerated = false;
std::shared_ptr<ISoundBackend> GDefaultBackend;
bool GNullDefaultLogged = false;
// The device last initialised on any thread, or -1 once it is freed.
std::atomic<int> GLastInit{-1};
thread_local int tDevice = -2;  // -2: follow GLastInit
TSoundDeviceNotifyProc GNotify = nullptr;
void* GNotifyUser = nullptr;

// Called under GLock. It builds the table once: 0 "No sound", 1 "Default", then PortAudio's output
// back ends from slot 2 on.
void EnsureList() {
  if (GEnumerated) return;
  GEnumerated = true;
  GDevices.insert(GDevices.begin(), MakeSlot(nullptr, QStringLiteral("No sound"), QString()));
  GDevices.insert(GDevices.begin() + 1, MakeSlot(nullptr, QStringLiteral("Default"), QString()));
  int pos = 2;
  for (auto& b : PortAudioOutputBackends()) {
    const QString name = b->Name(), driver = b->Driver();
    GDevices.insert(GDevices.begin() + pos++, MakeSlot(std::move(b), name, driver));
  }
}

int CurrentDevice() {
  // The calling thread's own choice (set by SoundInit or SoundSetDevice on that thread) wins;
  // otherwise the last device initialised anywhere. Callers check Init themselves.
  const int d = tDevice == -2 ? GLastInit.load() : tDevice;
  return d;
}

// Gives null for numbers out of range and for slots without an output, such as 0 or any slot not
// initialised.
TOutput* OutputOf(int device) {
  if (device < 0 || device >= static_cast<int>(GDevices.size())) return nullptr;
  return GDevices[static_cast<size_t>(device)].Out.get();
}

// The sync record's data carries the device in its low 24 bits and the event above.
void NotifyThunk(THSound, THSound, uint32_t data, void*) {
  TSoundDeviceNotifyProc proc;
  void* user;
  {
    std::lock_guard lock(GLock);
    proc = GNotify;
    user = GNotifyUser;
  }
  // The proc is read under GLock but runs after the lock is released.
  if (proc) proc(static_cast<int>(data & 0xFFFFFF), data >> 24, user);
}

}  // namespace

void TOutput::Gone(void* ctx, uint32_t event) {
  auto* out = static_cast<TOutput*>(ctx);
  // exchange makes this report happen only once, and the same flag stops rendering.
  if (out->LostFlag.exchange(true)) return;
  Notify(out->Device, event);
}

void TOutput::Notify(int device, uint32_t event) {
  TSyncRecord r;
  r.Proc = &NotifyThunk;
  // For example, device 3 with event 5 gives 0x05000003, which NotifyThunk splits back into 3 and
  // 5. The device keeps 24 bits and the event 8.
  r.Data = (static_cast<uint32_t>(device) & 0xFFFFFF) | (event << 24);
  QueueSync(r);
}

void SoundEnumerateDevices() {
  std::lock_guard lock(GLock);
  EnsureList();
}

int SoundDeviceCount() {
  std::lock_guard lock(GLock);
  EnsureList();
  return static_cast<int>(GDevices.size());
}

bool SoundGetDeviceInfo(int device, TSoundDeviceInfo& info) {
  std::lock_guard lock(GLock);
  EnsureList();
  if (device < 0 || device >= static_cast<int>(GDevices.size())) {
    SoundSetError(seDevice);
    return false;
  }
  const TDeviceSlot& s = GDevices[static_cast<size_t>(device)];
  info.Name = s.Name;
  info.Driver = s.Driver;
  // Every slot is reported enabled, and only slot 1 as the default.
  info.Flags = kSoundDeviceEnabled | (device == 1 ? kSoundDeviceDefault : 0) | (s.Init ? kSoundDeviceInit : 0);
  SoundSetError(seOK);
  return true;
}


// The returned index is the new device's number.
int SoundAddDevice(std::shared_ptr<ISoundBackend> backend) {
  std::lock_guard lock(GLock);
  EnsureList();
  const QString name = backend->Name(), driver = backend->Driver();
  GDevices.push_back(MakeSlot(std::move(backend), name, driver));
  return static_cast<int>(GDevices.size()) - 1;
}

// Takes effect at the next SoundInit(1); a device already running keeps its back end.
void SoundSetDefaultDevice(std::shared_ptr<ISoundBackend> backend) {
  std::lock_guard lock(GLock);
  GDefaultBackend = std::move(backend);
}

bool SoundInit(int device, uint32_t freq, uint32_t flags) {
  std::lock_guard lock(GLock);
  EnsureList();
  if (device < 0 || device >= static_cast<int>(GDevices.size())) {
    SoundSetError(seDevice);
    return false;
  }
  TDeviceSlot& slot = GDevices[static_cast<size_t>(device)];
  if (slot.Init) {
    SoundSetError(seAlready);
    return false;
  }
  // 0 means 48000 Hz; rates above 384000 are rejected.
  if (freq == 0) freq = 48000;
  if (freq > 384000) {
    SoundSetError(seFreq);
    return false;
  }
  // Device 0 gets no output; it is only marked initialised.
  if (device > 0) {
    std::shared_ptr<ISoundBackend> backend = slot.Backend;
    if (device == 1) {
      // The set default comes first, then PortAudio's default, then a shared null back end.
      backend = GDefaultBackend ? GDefaultBackend : PortAudioDefaultBackend();
      if (!backend) {
        if (!GNullDefaultLogged) {
          GNullDefaultLogged = true;
          SoundLog(QStringLiteral("Sound: no sound card found; the default output plays on the null device."));
        }
        static const auto null = std::make_shared<TVirtualSoundBackend>(TVirtualSoundBackend::TOptions{});
        backend = null;
      }
    }
    // Outputs are always stereo.
    auto out = std::make_unique<TOutput>(device, freq, 2);
    if (const int32_t rc = out->Start(*backend, (flags & kSoundInitExclusive) != 0); rc != seOK) {
      SoundSetError(rc);
      return false;
    }
    // Out is kept only after Start succeeded; a failed output is destroyed with the slot
    // untouched.
    slot.Out = std::move(out);
  }
  slot.Init = true;
  GLastInit.store(device);
  tDevice = device;
  SoundSetError(seOK);
  return true;
}

// Frees the calling thread's current device.
bool SoundFree() {
  std::unique_ptr<TOutput> out;
  {
    std::lock_guard lock(GLock);
    const int device = CurrentDevice();
    if (device < 0 || device >= static_cast<int>(GDevices.size()) || !GDevices[static_cast<size_t>(device)].Init) {
      SoundSetError(seInit);
      return false;
    }
    TDeviceSlot& slot = GDevices[static_cast<size_t>(device)];
    slot.Init = false;
    // The output is taken out under GLock and stopped outside it.
    out = std::move(slot.Out);
    if (GLastInit.load() == device) GLastInit.store(-1);
  }
  if (out) {
    out->Stop();
    // The channels that played here stay; they play again once re-attached.
    std::vector<THSound> sources;
    {
      std::lock_guard ml(out->Mix->Lock);
      sources = out->Mix->Sources();
    }
    // Each channel leaves the mix and is left stopped with no device; its handle stays valid.
    for (THSound h : sources)
      if (auto c = LookUpChannel(h)) {
        out->Mix->RemoveSource(c.get());
        std::lock_guard cl(c->Lock);
        c->PlayDevice = -1;
        c->PlayState = saStopped;
      }
  }
  SoundSetError(seOK);
  return true;
}

bool SoundSetDevice(int device) {
  std::lock_guard lock(GLock);
  EnsureList();
  if (device < 0 || device >= static_cast<int>(GDevices.size())) {
    SoundSetError(seDevice);
    return false;
  }
  if (!GDevices[static_cast<size_t>(device)].Init) {
    SoundSetError(seInit);
    return false;
  }
  tDevice = device;
  SoundSetError(seOK);
  return true;
}

int SoundGetDevice() {
  std::lock_guard lock(GLock);
  const int d = CurrentDevice();
  if (d < 0 || d >= static_cast<int>(GDevices.size()) || !GDevices[static_cast<size_t>(d)].Init) {
    SoundSetError(seInit);
    return -1;
  }
  SoundSetError(seOK);
  return d;
}

bool SoundGetInfo(TSoundInfo& info) {
  std::lock_guard lock(GLock);
  const int d = CurrentDevice();
  if (d < 0 || d >= static_cast<int>(GDevices.size()) || !GDevices[static_cast<size_t>(d)].Init) {
    SoundSetError(seInit);
    return false;
  }
  info = TSoundInfo{};
  if (TOutput* out = OutputOf(d)) {
    info.Freq = out->Freq;
    info.Chans = out->Chans;
    // For example, a Target of 24000 frames at 48000 Hz reports 500 ms.
    info.BufferMs = static_cast<uint32_t>(out->Target.load() * 1000 / out->Freq);
    const double device = out->Stream ? out->Stream->LatencySec() : 0.0;
    // Latency is the device's own latency plus the buffer rendered ahead.
    info.LatencyMs = static_cast<uint32_t>(device * 1000.0) + info.BufferMs;
    info.LateBlocks = out->Late.load();
    info.PlayedFrames = out->ReadPos.load();
  }
  SoundSetError(seOK);
  return true;
}

bool SoundSetConfig(uint32_t option, uint32_t value) {
  switch (option) {
    case kSoundConfigBuffer:
      if (value < 10 || value > 5000) break;
      GBufferMs.store(value);
      SoundSetError(seOK);
      return true;
    case kSoundConfigUpdatePeriod:
      if (value < 5 || value > 100) break;
      GPeriodMs.store(value);
      SoundSetError(seOK);
      return true;
    case kSoundConfigDevNonstop:
      // Only 1 is accepted for this option.
      if (value != 1) break;
      SoundSetError(seOK);
      return true;
    default:
      break;
  }
  SoundSetError(seParam);
  return false;
}

uint32_t SoundGetConfig(uint32_t option) {
  SoundSetError(seOK);
  switch (option) {
    case kSoundConfigBuffer: return GBufferMs.load();
    case kSoundConfigUpdatePeriod: return GPeriodMs.load();
    case kSoundConfigDevNonstop: return 1;
    default: SoundSetError(seParam); return 0;
  }
}

void SoundSetDeviceNotify(TSoundDeviceNotifyProc proc, void* user) {
  std::lock_guard lock(GLock);
  GNotify = proc;
  GNotifyUser = user;
}

// ---------------------------------------------------------------------------
// Inside the layer

int32_t DeviceForNewChannel(uint32_t flags, int& device) {
  // Decode channels get no device (-1) and still succeed.
  device = -1;
  if (flags & kSoundStreamDecode) return seOK;
  std::lock_guard lock(GLock);
  const int d = CurrentDevice();
  if (d < 0 || d >= static_cast<int>(GDevices.size()) || !GDevices[static_cast<size_t>(d)].Init) return seInit;
  device = d;
  return seOK;
}

// Only records the device; the channel is mixed once it is played.
void DeviceAttachChannel(int device, const std::shared_ptr<TSoundChannel>& channel) {
  std::lock_guard cl(channel->Lock);
  channel->PlayDevice = device;
  channel->PlayState = saStopped;
}

void DeviceRemoveChannel(int device, TSoundChannel* channel) {
  std::lock_guard lock(GLock);
  if (TOutput* out = OutputOf(device)) out->Mix->RemoveSource(channel);
}

void DeviceFlush(int device) {
  std::lock_guard lock(GLock);
  if (TOutput* out = OutputOf(device)) out->Flush();
}

void DeviceRenderAnewAfterReset(int device, const TSoundChannel* split) {
  std::lock_guard lock(GLock);
  if (TOutput* out = OutputOf(device)) out->RenderAnew(split);
}

// ---------------------------------------------------------------------------
// Playing channels

namespace {

// what is 0 to play, 1 to stop and 2 to pause. GLock is held for the whole call, so the device
// cannot be freed meanwhile.
bool PlayControl(THSound handle, int what, bool restart) {
  auto c = LookUpChannel(handle);
  if (!c) return false;
  std::lock_guard lock(GLock);
  int device;
  {
    std::lock_guard cl(c->Lock);
    device = c->PlayDevice;
  }
  // Decode channels and channels without a device cannot be played.
  if ((c->Flags & kSoundStreamDecode) || device < 0) {
    SoundSetError(seDecode);
    return false;
  }
  TOutput* out = OutputOf(device);
  if (what == 0) {  // play
    if (out) {
      bool flush = restart;
      bool anew = false;
      // A channel new to the mix gets its link and resampler before the
      // lock: the update thread waits for nothing but the hand-over.
      std::shared_ptr<TMixerLink> made;
      {
        std::lock_guard cl(c->Lock);
        // An expired Mixer means the channel is in no mix. Its link, plus a resampler when its
        // delivery rate differs from the mix's, is made under the channel lock alone.
        if (c->Mixer.expired()) {
          made = out->Mix->MakeLink(c, 0, 0, 0);
          const int rate = static_cast<int>(c->DeliveryRate());
          if (rate != static_cast<int>(out->Mix->Freq)) (void)out->Mix->MakeResampler(*made, rate);
        }
      }
      {
        std::lock_guard ml(out->Mix->Lock);
        TMixerLink* link = out->Mix->LinkOf(c.get());
        // On a silent device the channel starts at once, not after the silence
        // rendered ahead; beside others it joins behind what they rendered.
        if (!out->Mix->AnyPlaying()) flush = true;
        // Target is refreshed here, so a changed buffer setting applies from the next play.
        out->Target.store(out->FramesOf(GBufferMs.load()));
        if (!link) {
          std::lock_guard cl(c->Lock);
          // Without a prepared link (because Mixer was still set), Add builds one under the mix's
          // lock.
          if (made)
            out->Mix->Insert(std::move(made));
          else
            out->Mix->Add(c, 0, 0, 0);
          c->Mixer = out->Mix;
        } else {
          // Resumes a paused channel; its link is kept.
          link->Flags &= ~kSoundMixerChanPause;
          // Beside others a restart renders the device anew from just ahead
          // of what it plays, so they go on without a gap.
          if (flush && out->Mix->AnyPlayingBut(c.get())) flush = false, anew = true;
        }
      }
      // Not under the mix's lock: the update thread needs it to render anew.
      if (flush) out->Flush();
      // RenderAnew steps back every split except this one, so the restarted channel is heard from
      // just ahead of the device's position.
      if (anew) out->RenderAnew(c.get());
    }
    std::lock_guard cl(c->Lock);
    // The state is set even when the device has no output.
    c->PlayState = saPlaying;
  } else if (what == 1) {  // stop
    // RemoveSource is called without the mix's lock here.
    if (out) out->Mix->RemoveSource(c.get());
    std::lock_guard cl(c->Lock);
    c->PlayState = saStopped;
  } else {  // pause
    if (out) {
      std::lock_guard ml(out->Mix->Lock);
      // A pause only flags the link, so the channel's position is kept for a later play.
      if (TMixerLink* link = out->Mix->LinkOf(c.get())) link->Flags |= kSoundMixerChanPause;
    }
    std::lock_guard cl(c->Lock);
    c->PlayState = saPaused;
  }
  SoundSetError(seOK);
  return true;
}

}  // namespace

bool SoundChannelPlay(THSound channel, bool restart) { return PlayControl(channel, 0, restart); }
bool SoundChannelStop(THSound channel) { return PlayControl(channel, 1, false); }
bool SoundChannelPause(THSound channel) { return PlayControl(channel, 2, false); }

// ---------------------------------------------------------------------------
// The catalog the settings resolve names in

namespace {

class TLayerCatalog final : public IDeviceCatalog {
public:
  // Lists every slot, including 0 and 1.
  std::vector<TSoundDeviceEntry> OutputDevices() const override {
    std::vector<TSoundDeviceEntry> list;
    TSoundDeviceInfo info;
    for (int i = 0, n = SoundDeviceCount(); i < n; ++i)
      if (SoundGetDeviceInfo(i, info)) list.push_back({info.Name, info.Driver});
    return list;
  }
  std::vector<TSoundDeviceEntry> RecordDevices() const override {
    std::vector<TSoundDeviceEntry> list;
    for (const auto& d : SoundRecordDevices()) list.push_back({d.Name, d.Driver});
    return list;
  }
  std::vector<TWasapiDeviceEntry> WasapiDevices() const override {
    std::vector<TWasapiDeviceEntry> list;
    TSoundDeviceInfo info;
    // Starting at 2 skips "No sound" and "Default"; each entry is marked as an output.
    for (int i = 2, n = SoundDeviceCount(); i < n; ++i)
      if (SoundGetDeviceInfo(i, info)) list.push_back({info.Name, info.Driver, true, false, false});
    // Record devices are marked by the last field.
    for (const auto& d : SoundRecordDevices()) list.push_back({d.Name, d.Driver, true, false, true});
    return list;
  }
  std::vector<TSoundDeviceEntry> AsioDrivers() const override {
    std::vector<TSoundDeviceEntry> list;
    TSoundDeviceInfo info;
    for (int i = 2, n = SoundDeviceCount(); i < n; ++i)
      if (SoundGetDeviceInfo(i, info) && IsAsioDriver(info.Driver)) list.push_back({info.Name, info.Driver});
    return list;
  }
  // A driver counts as ASIO when its name starts with kSoundAsioHostApi followed by ':'.
  static bool IsAsioDriver(const QString& driver) { return driver.startsWith(kSoundAsioHostApi + QLatin1Char(':')); }
};

}  // namespace

// index counts ASIO slots only; for example, index 1 gives the device number of the second ASIO
// slot, or -1 with seDevice when there is none.
int SoundDeviceOfAsioIndex(int index) {
  TSoundDeviceInfo info;
  for (int i = 2, n = SoundDeviceCount(), k = 0; i < n; ++i)
    if (SoundGetDeviceInfo(i, info) && TLayerCatalog::IsAsioDriver(info.Driver) && k++ == index) {
      SoundSetError(seOK);
      return i;
    }
  SoundSetError(seDevice);
  return -1;
}

// The catalog holds no state and reads the device table each time it is asked.
void SoundInstallDeviceCatalog() { SetCurrentDeviceCatalog(std::make_shared<const TLayerCatalog>()); }
