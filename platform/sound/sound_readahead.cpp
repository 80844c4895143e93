#include "platform/sound/sound_readahead.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/sound/sound_pi_mutex.h"
#include "platform/sound/sound_stream.h"

TReadAheadRing::TReadAheadRing(int64_t capacityFrames, int chans)
    : FCapacity(std::max<int64_t>(capacityFrames, 1)), FChans(chans),
      FData(new float[static_cast<size_t>(FCapacity * chans)]) {}

int64_t TReadAheadRing::Room() const noexcept {
  return FCapacity - (FWrite.load(std::memory_order_relaxed) - FRead.load(std::memory_order_acquire));
}

int64_t TReadAheadRing::WriteSpan(float*& dst) noexcept {
  const int64_t w = FWrite.load(std::memory_order_relaxed);
  const int64_t at = w % FCapacity;
  dst = FData.get() + at * FChans;
  return std::min(Room(), FCapacity - at);
}

void TReadAheadRing::Commit(int64_t frames) noexcept {
  FWrite.store(FWrite.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

bool TReadAheadRing::CanMark() const noexcept {
  return FMarkWrite.load(std::memory_order_relaxed) - FMarkRead.load(std::memory_order_acquire) < kMarks;
}

void TReadAheadRing::Mark(int64_t pos) noexcept {
  const uint32_t mw = FMarkWrite.load(std::memory_order_relaxed);
  FMarks[mw % kMarks] = TMark{FWrite.load(std::memory_order_relaxed), pos};
  FMarkWrite.store(mw + 1, std::memory_order_release);
}

int64_t TReadAheadRing::LastMarkAt() const noexcept {
  const uint32_t mw = FMarkWrite.load(std::memory_order_relaxed);
  return mw == 0 ? -1 : FMarks[(mw - 1) % kMarks].At;
}

void TReadAheadRing::Finish(int32_t failCode) noexcept {
  FFail.store(failCode, std::memory_order_relaxed);
  FDone.store(true, std::memory_order_release);
}

void TReadAheadRing::Reset() noexcept {
  FWrite.store(0, std::memory_order_relaxed);
  FRead.store(0, std::memory_order_relaxed);
  FMarkWrite.store(0, std::memory_order_relaxed);
  FMarkRead.store(0, std::memory_order_relaxed);
  FFail.store(0, std::memory_order_relaxed);
  FDone.store(false, std::memory_order_release);
}

int64_t TReadAheadRing::Take(float* out, int64_t frames, int64_t& pos) noexcept {
  int64_t r = FRead.load(std::memory_order_relaxed);
  const int64_t n = std::min(frames, FWrite.load(std::memory_order_acquire) - r);
  int64_t done = 0;
  for (;;) {
    // A jump at the frame to take next applies before it, even when none is taken.
    int64_t span = n - done;
    const uint32_t mr = FMarkRead.load(std::memory_order_relaxed);
    if (mr != FMarkWrite.load(std::memory_order_acquire)) {
      const TMark& m = FMarks[mr % kMarks];
      if (m.At <= r) {
        pos = m.Pos;
        FMarkRead.store(mr + 1, std::memory_order_release);
        continue;
      }
      span = std::min(span, m.At - r);
    }
    if (span <= 0) break;
    const int64_t at = r % FCapacity;
    const int64_t k = std::min(span, FCapacity - at);
    std::memcpy(out + done * FChans, FData.get() + at * FChans, static_cast<size_t>(k * FChans) * sizeof(float));
    r += k;
    done += k;
    pos += k;
  }
  FRead.store(r, std::memory_order_release);
  return n;
}

bool TReadAheadRing::Empty() const noexcept {
  return FRead.load(std::memory_order_relaxed) == FWrite.load(std::memory_order_acquire);
}

bool TReadAheadRing::Drained() const noexcept {
  // Done first: the frames written before it are then all visible.
  return FDone.load(std::memory_order_acquire) &&
         FRead.load(std::memory_order_relaxed) == FWrite.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(4);  // well inside any device's buffer

/// Polls the registered streams; a stream tops itself up while a device
/// reads it. The streams are held only during a pass, so one freed meanwhile
/// may be released here, never on a rendering thread.
class TReadAheadThread {
public:
  static TReadAheadThread& Instance() {
    static TReadAheadThread thread;
    return thread;
  }
  ~TReadAheadThread() {
    {
      std::lock_guard lock(FLock);
      FQuit = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }

  void Add(const std::weak_ptr<IReadAheadSource>& source) {
    std::lock_guard lock(FLock);
    FSources.push_back(source);
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
  }

  void Pause(bool pause) {
    std::lock_guard lock(FLock);
    FPaused = pause;
    FPausedSeen.store(pause, std::memory_order_relaxed);
  }
  bool Paused() const noexcept { return FPausedSeen.load(std::memory_order_relaxed); }

private:
  TReadAheadThread() = default;

  void Run() {
    pthread_setname_np(pthread_self(), "SoundReadAhead");
    // Below the update thread it feeds, ahead of ordinary threads where the system
    // allows it: busy threads must not starve the decoding a device waits
    // for. Its work is bounded by what the devices play.
    sched_param param{};
    param.sched_priority = 1;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    std::vector<std::shared_ptr<IReadAheadSource>> pass;
    std::unique_lock lock(FLock);
    while (!FQuit) {
      FWake.wait_for(lock, kPollPeriod, [this] { return FQuit; });
      if (FQuit || FPaused) continue;
      std::erase_if(FSources, [](const std::weak_ptr<IReadAheadSource>& w) { return w.expired(); });
      for (const auto& w : FSources)
        if (auto s = w.lock()) pass.push_back(std::move(s));
      lock.unlock();
      for (const auto& s : pass) s->TopUp();
      pass.clear();
      lock.lock();
    }
  }

  // FLock guards the fields below but FThread, set once under it. Callers
  // take it too: one preempted while holding it must not stall the thread.
  TPiMutex FLock;
  std::condition_variable_any FWake;
  std::vector<std::weak_ptr<IReadAheadSource>> FSources;
  bool FQuit = false;
  bool FPaused = false;
  std::atomic<bool> FPausedSeen{false};  // FPaused, for readers without the lock
  std::thread FThread;
};

}  // namespace

void ReadAheadRegister(const std::weak_ptr<IReadAheadSource>& source) { TReadAheadThread::Instance().Add(source); }

void SoundReadAheadPause(bool pause) { TReadAheadThread::Instance().Pause(pause); }

bool ReadAheadPaused() noexcept { return TReadAheadThread::Instance().Paused(); }
