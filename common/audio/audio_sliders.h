#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <thread>

/// A level that glides from one value to another over a time of processed
/// audio: the clock is the playing position of the controller's mixer, so a
/// glide advances only while audio is rendered and stays in step with it.
///
/// Owned by the playback controller, created and used on the main thread.
/// Each slider has an update thread of its own that sleeps until Wake()
/// (called on the mixing thread once per rendered block, lock-free), then
/// advances the glide and queues OnSliderUpdate to the main thread.
///
/// Ordering: every StartSlider and Stop opens a new generation. An update
/// carries the generation it was computed in and is dropped on the main
/// thread when a newer one has begun, so a level the owner wrote (which
/// stops the slider) is never overwritten by an update queued before it.
///
/// Locking: FLock guards the glide fields (Active, Start, Target, Duration,
/// Position, StartTS, generation). The main thread takes the write side in
/// StartSlider and Stop, the update thread the read side to test and the
/// write side to advance; neither holds it across a wait or a call out.
class TVolumeSlider {
public:
  /// Seconds of processed audio; called on the main and the update thread.
  using TClock = std::function<double()>;
  /// Main thread; position is the glide's value when the update was made.
  using TUpdateEvent = std::function<void(TVolumeSlider& sender, double position)>;

  /// Starts the update thread (named name, at most 15 characters shown).
  TVolumeSlider(TClock clock, const QString& name);
  /// Stops the thread and drops updates still queued.
  ~TVolumeSlider();
  TVolumeSlider(const TVolumeSlider&) = delete;
  TVolumeSlider& operator=(const TVolumeSlider&) = delete;

  /// Glides from start to target over durationMs of processed audio. Not
  /// active (and no update fires) when start equals target. Main thread.
  void StartSlider(double start, double target, int durationMs);
  /// Ends the glide where it is. Main thread.
  void Stop();
  [[nodiscard]] double Position() const;
  [[nodiscard]] double Target() const;
  [[nodiscard]] bool Active() const;
  /// Lets the update thread advance the glide once; wakes nothing while no
  /// glide runs. Any thread; lock- and allocation-free, so the audio
  /// callback may call it. Wakes that come before the thread ran fold into one.
  void Wake() noexcept {
    if (!FGliding.load(std::memory_order_relaxed)) return;
    if (FWake.exchange(1, std::memory_order_release) == 0) FWake.notify_one();
  }

  /// Set once before the first glide; runs on the main thread.
  TUpdateEvent OnSliderUpdate;

private:
  void Run(const QString& name);
  void DoAdvanceSlider();

  const TClock FClock;
  mutable std::shared_mutex FLock;
  bool FActive = false;       // guarded by FLock
  double FStart = 0;          // guarded by FLock; the glide's range
  double FTarget = 0;         // guarded by FLock
  double FDuration = 0;       // guarded by FLock; seconds
  double FPosition = 0;       // guarded by FLock; the current value
  double FStartTS = 0;        // guarded by FLock; clock seconds at the start
  uint64_t FGeneration = 0;   // guarded by FLock; written on the main thread only

  // Main thread: cleared when the slider goes, read by queued updates
  // before they touch it.
  std::shared_ptr<bool> FAlive;
  std::atomic<bool> FGliding{false};  // mirrors FActive for Wake()
  std::atomic<int> FWake{0};           // 1: a wake is pending
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};
