#pragma once

// The track's tempo and level measurements, each on a worker of its own,
// and their owner, which hands a result to the window only while the file
// it was measured for is still the one shown.
//
// Threads: the workers run the measurement and bring their result to the
// main thread with a cancellable Synchronize; everything else here is main
// thread only.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>

#include "audio/kv_normalize.h"
#include "foundation/hx_thread.h"

/// DetectBPM's shape, so tests can measure without decoding.
using TDetectBPMFunc = std::function<bool(const QString& fn, int32_t& bpm, TMeasureStopProc stop, void* stopArg)>;
/// MeasureNormalizeGain's shape.
using TMeasureGainFunc = std::function<bool(const QString& fn, uint8_t type, double& gainDb, TMeasureStopProc stop,
                                            void* stopArg, double target)>;

/// Ready callback of both threads, on the main thread: error 0 = measured,
/// 1 = failed; result is the BPM (-1 when not detected) or the level
/// (-gain, dB). generation is the load it was started for.
using TMeasureReady = std::function<void(uint64_t generation, int32_t error, double result)>;

/// Detects the tempo of one file. Owned by TTrackMeasures.
class TGetBPMThrd : public THxThread {
public:
  TGetBPMThrd(const QString& fn, uint64_t generation, TMeasureReady callback, TDetectBPMFunc detect);
  ~TGetBPMThrd() override;

protected:
  void Execute() override;

private:
  // Const after construction.
  const QString FFN;
  const uint64_t FGeneration;
  const TMeasureReady FCallback;
  const TDetectBPMFunc FDetect;
  // Worker only.
  double B1 = -1;  // the tempo, BPM; -1: none found
};

/// Measures the gain that brings one file to the target. Owned by
/// TTrackMeasures.
class TGetLoudnessThrd : public THxThread {
public:
  /// type: TNormalizeType; preventClipping: the system setting, applied to
  /// the process-wide switch before measuring.
  TGetLoudnessThrd(const QString& fn, uint64_t generation, double target, uint8_t type, bool preventClipping,
                   TMeasureReady callback, TMeasureGainFunc measure);
  ~TGetLoudnessThrd() override;

protected:
  void Execute() override;

private:
  // Const after construction.
  const QString FFN;
  const uint64_t FGeneration;
  const double FTarget;  // LUFS, or dBFS for peaks
  const uint8_t FType;
  const bool FPreventClipping;
  const TMeasureReady FCallback;
  const TMeasureGainFunc FMeasure;
  // Worker only.
  double B1 = 0;      // -gain, dB
  int32_t Error = 0;  // 0 measured, 1 failed
};

/// The slider position (tenths of a dB) for a level result: the slider
/// shows the measured gain, rounded half to even.
[[nodiscard]] int LevelSliderPosition(double result);

/// The window's two measurements. Order: SetLoaded() on every load, then
/// StartBPM / StartLoudness (one of each at a time: the window disables the
/// buttons), then Stop() before the window goes. Main thread only.
class TTrackMeasures {
public:
  /// detect and measure default to the real measurements.
  explicit TTrackMeasures(TDetectBPMFunc detect = {}, TMeasureGainFunc measure = {});
  ~TTrackMeasures();
  TTrackMeasures(const TTrackMeasures&) = delete;
  TTrackMeasures& operator=(const TTrackMeasures&) = delete;

  /// Called with the result of a measurement of the file still shown.
  std::function<void(double bpm)> OnBPMReady;
  std::function<void(int32_t error, double result)> OnLoudnessReady;
  /// Called instead when the file was replaced meanwhile: the window only
  /// enables its button again.
  std::function<void()> OnBPMDropped, OnLoudnessDropped;

  /// A new file is shown: results still on their way are dropped.
  void SetLoaded();
  [[nodiscard]] uint64_t Generation() const noexcept { return FGeneration; }
  void StartBPM(const QString& fn);
  /// type and preventClipping as TGetLoudnessThrd takes them.
  void StartLoudness(const QString& fn, double target, uint8_t type, bool preventClipping);
  [[nodiscard]] bool BPMRunning() const;
  [[nodiscard]] bool LoudnessRunning() const;
  /// Asks both workers to stop and waits for them (their stop test is
  /// asked after every decoded block, so this is short). No callback runs
  /// after it.
  void Stop();

private:
  void Ready(bool bpm, uint64_t generation, int32_t error, double result);
  void Deliver(bool bpm, uint64_t generation, int32_t error, double result);

  TDetectBPMFunc FDetect;
  TMeasureGainFunc FMeasure;
  uint64_t FGeneration = 1;                     // the load shown now
  std::unique_ptr<TGetBPMThrd> FBPM;            // the last tempo worker; may have ended
  std::unique_ptr<TGetLoudnessThrd> FLoudness;  // the last level worker; may have ended
  bool FBPMRunning = false, FLoudnessRunning = false;  // until the result came or was dropped
  std::unique_ptr<QObject> FDeliveries;         // owns the results on their way; replaced by Stop()
};
