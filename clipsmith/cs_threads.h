#pragma once

// The track's tempo and level measurements and its point detection, each
// on a worker of its own, and their owners, which hand a result to the
// window only while the file it was found for is still the one shown.
//
// Threads: the workers run the measurement and bring their result to the
// main thread with a cancellable Synchronize; everything else here is main
// thread only.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>

#include "audio/audio_trackscan.h"
#include "audio/kv_normalize.h"
#include "clipsmith/cs_markers.h"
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

/// A worker for the file shown: the file, and the load it was started for.
class TTrackThrd : public THxThread {
protected:
  TTrackThrd(const QString& name, const QString& fn, uint64_t generation)
      : THxThread(true, name), FFN(fn), FGeneration(generation) {}

  // Const after construction.
  const QString FFN;
  const uint64_t FGeneration;
};

/// Detects the tempo of one file. Owned by TTrackMeasures.
class TGetBPMThrd : public TTrackThrd {
public:
  TGetBPMThrd(const QString& fn, uint64_t generation, TMeasureReady callback, TDetectBPMFunc detect);
  ~TGetBPMThrd() override;

protected:
  void Execute() override;

private:
  // Const after construction.
  const TMeasureReady FCallback;
  const TDetectBPMFunc FDetect;
  // Worker only.
  double B1 = -1;  // the tempo, BPM; -1: none found
};

/// Measures the gain that brings one file to the target. Owned by
/// TTrackMeasures.
class TGetLoudnessThrd : public TTrackThrd {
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

/// The track scanner's settings of a point detection.
struct TPointScanParams {
  double ThresholdStart = 0;  // the player's silence threshold at the start, amplitude
  double ThresholdEnd = 0;    // the same at the end
  double LevelDb = 0;         // the file's playback level
};
/// The scan of a point detection; stop is asked once per decoded block.
using TScanPointsFunc =
    std::function<TTrackScanData(const QString& fn, const TPointScanParams& params, std::function<bool()> stop)>;
/// The track scanner's mix point and silence, with a pre-scan, no replay
/// gain and thresholds of 0 for the mix and the mix start.
[[nodiscard]] TTrackScanData ScanPoints(const QString& fn, const TPointScanParams& params, std::function<bool()> stop);
/// What a scan suggests: Start at the end of the leading silence, End where
/// the trailing silence begins, Mix as detected (before the end). None for
/// a file the scanner could not open.
[[nodiscard]] TPointSuggestions PointSuggestions(const TTrackScanData& scan);

/// Ready callback of the point detection, on the main thread. generation is
/// the load it was started for.
using TPointsReady = std::function<void(uint64_t generation, const TTrackScanData& scan)>;

/// Finds the suggested Start, End and Mix of one file. Owned by
/// TPointDetection.
class TDetectPointsThrd : public TTrackThrd {
public:
  /// levelDb: the file's playback level, as the window read it; the
  /// silence thresholds are the player's now. Main thread.
  TDetectPointsThrd(const QString& fn, uint64_t generation, double levelDb, TPointsReady callback,
                    TScanPointsFunc scan);
  ~TDetectPointsThrd() override;

protected:
  void Execute() override;

private:
  // Const after construction.
  const TPointsReady FCallback;
  const TScanPointsFunc FScan;
  const TPointScanParams FParams;
};

/// The window's point detection, one file after another. Order: TrackLoaded()
/// on every load, then Start() when the file wants suggestions, Stop()
/// before the window goes. Main thread only.
class TPointDetection {
public:
  /// scan defaults to the track scanner.
  explicit TPointDetection(TScanPointsFunc scan = {});
  ~TPointDetection();
  TPointDetection(const TPointDetection&) = delete;
  TPointDetection& operator=(const TPointDetection&) = delete;

  /// Called with the suggestions for the file still shown.
  std::function<void(const TPointSuggestions& points)> OnPointsReady;

  /// A new file is shown: a detection still running for the one before is
  /// told to stop, and its result is dropped.
  void TrackLoaded();
  /// Starts the detection of fn, the file now shown; levelDb is its
  /// playback level as its load read it.
  void Start(const QString& fn, double levelDb);
  [[nodiscard]] bool Running() const noexcept { return FRunning; }
  /// Detections started so far.
  [[nodiscard]] int Started() const noexcept { return FStarted; }
  /// Tells every detection to stop and waits for them (the scanner asks
  /// after every block, though opening a long file may take a moment).
  /// Nothing is delivered after it.
  void Stop();

private:
  void Ready(uint64_t generation, const TTrackScanData& scan);
  void Retire();

  TScanPointsFunc FScan;
  uint64_t FGeneration = 1;                                // the load shown now
  std::unique_ptr<TDetectPointsThrd> FCurrent;             // the last detection started; may have ended
  int FStarted = 0;
  std::vector<std::unique_ptr<TDetectPointsThrd>> FRetired;  // told to stop, not yet joined
  bool FRunning = false;                                   // until the current one delivered
};
