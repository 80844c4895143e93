/*
 * Moves a value from start to target on a thread of its own. The constructor starts Run, which
 * sleeps on FWake until Wake or the destructor stores 1. Each pass then calls DoAdvanceSlider,
 * which computes the position from the clock under FLock and queues OnSliderUpdate to the main
 * thread. StartSlider and Stop increment the generation under the write lock. A queued update
 * carries the generation it saw and is dropped if that has changed. FAlive lets updates still
 * queued after destruction see that the slider is gone.
 */
#include "audio/audio_sliders.h"

#include <algorithm>
#include <mutex>

#ifdef __linux__
#include <pthread.h>
#endif

#include "foundation/hx_mainthread.h"

TVolumeSlider::TVolumeSlider(TClock clock, const QString& name)
    : FClock(std::move(clock)), FAlive(std::make_shared<bool>(true)) {
  // The thread captures this; the destructor joins it before any member is destroyed.
  FThread = std::thread([this, name] { Run(name); });
}

TVolumeSlider::~TVolumeSlider() {
  *FAlive = false;
  FTerminated = true;
  // Wake does nothing while no glide runs, so the destructor stores and notifies directly to end
  // the wait.
  FWake.store(1, std::memory_order_release);
  FWake.notify_one();
  if (FThread.joinable()) FThread.join();
}

void TVolumeSlider::StartSlider(double start, double target, int durationMs) {
  const double now = FClock ? FClock() : 0;
  std::unique_lock g(FLock);
  ++FGeneration;
  FActive = start != target;
  FGliding = FActive;
  FStart = start;
  FPosition = start;
  FTarget = target;
  // A negative duration becomes 0, and the glide then ends on its first advance.
  FDuration = std::max(durationMs, 0) / 1000.0;
  FStartTS = now;
}

void TVolumeSlider::Stop() {
  std::unique_lock g(FLock);
  ++FGeneration;
  FActive = false;
  FGliding = false;
}

double TVolumeSlider::Position() const {
  std::shared_lock g(FLock);
  return FPosition;
}

double TVolumeSlider::Target() const {
  std::shared_lock g(FLock);
  return FTarget;
}

bool TVolumeSlider::Active() const {
  std::shared_lock g(FLock);
  return FActive;
}

void TVolumeSlider::Run(const QString& name) {
#ifdef __linux__
  pthread_setname_np(pthread_self(), name.left(15).toUtf8().constData());
#else
  (void)name;
#endif
  for (;;) {
    // Returns at once if FWake is already 1, so a wake given before the wait is not lost.
    FWake.wait(0, std::memory_order_acquire);
    // Cleared before the work, so a Wake during the advance schedules one more pass.
    FWake.store(0, std::memory_order_relaxed);
    if (FTerminated) return;
    DoAdvanceSlider();
  }
}

void TVolumeSlider::DoAdvanceSlider() {
  {
    std::shared_lock g(FLock);
    // A cheap check under the shared lock, so the clock is not called while idle.
    if (!FActive) return;
  }
  const double now = FClock ? FClock() : 0;
  double position;
  uint64_t generation;
  {
    std::unique_lock g(FLock);
    // Checked again, because Stop may have run between the two locks.
    if (!FActive) return;
    bool ended;
    if (FDuration <= 0) {
      ended = true;
    } else {
      // A clock that went back (the mixer was made anew) must not move the
      // value away from its target.
      const double progress = std::clamp((now - FStartTS) / FDuration, 0.0, 1.0);
      FPosition = FStart + (FTarget - FStart) * progress;
      const bool rising = FTarget >= FStart;
      ended = now - FStartTS > FDuration || (rising ? FPosition >= FTarget : FPosition <= FTarget);
    }
    if (ended) {
      FActive = false;
      // Clearing FGliding makes Wake stop waking the thread.
      FGliding = false;
      FPosition = FTarget;
    }
    position = FPosition;
    generation = FGeneration;
  }
  if (!OnSliderUpdate) return;
  // The update carries its own copies of the values; the shared flag outlives the slider.
  Queue([this, alive = FAlive, generation, position] {
    if (!*alive) return;
    {
      std::shared_lock g(FLock);
      if (generation != FGeneration) return;
    }
    if (OnSliderUpdate) OnSliderUpdate(*this, position);
  });
}
