/*
 * Runs the tempo and level measurements and the point detection on workers, and hands their
 * results to the window on the main thread. Each worker gets its file and the owner's generation
 * at construction, calls an injectable measuring function with a stop test that asks the worker's
 * own Terminated, and returns its result through SynchronizeCancellable unless it was terminated.
 * TTrackMeasures defers each result through a zero-delay timer on a QObject it owns, so Stop can
 * drop deliveries still queued by replacing that object. TPointDetection drops stale results
 * inside Ready by comparing generations, and keeps stopped but unfinished workers until they can
 * be joined.
 */
#include "clipsmith/cs_threads.h"

#include <QTimer>

#include <algorithm>

#include "audio/kv_bpm.h"
#include "foundation/hx_math.h"
#include "foundation/com_bootstrap.h"
#include "foundation/kv_playersettings.h"

namespace cs_threads {

// The stop argument is always the worker itself, passed as void*, so this cast only holds for a
// THxThread.
bool StopWhenTerminated(void* thread) { return static_cast<THxThread*>(thread)->Terminated(); }

}  // namespace cs_threads

TGetBPMThrd::TGetBPMThrd(const QString& fn, uint64_t generation, TMeasureReady callback, TDetectBPMFunc detect)
    : TTrackThrd(QStringLiteral("GetBPMThrd"), fn, generation), FCallback(std::move(callback)),
      FDetect(std::move(detect)) {}

TGetBPMThrd::~TGetBPMThrd() { TerminateAndWait(); }

void TGetBPMThrd::Execute() {
  int32_t bpm = 0;
  // A failed detection gives -1; otherwise the integer BPM, e.g. 128, is passed on as 128.0.
  B1 = FDetect(FFN, bpm, cs_threads::StopWhenTerminated, this) ? double(bpm) : -1.0;
  // A terminated worker delivers nothing, because its owner is already dropping or joining it.
  if (Terminated()) return;
  (void)SynchronizeCancellable([this] { FCallback(FGeneration, 0, B1); });
}

TGetLoudnessThrd::TGetLoudnessThrd(const QString& fn, uint64_t generation, double target, uint8_t type,
                                   bool preventClipping, TMeasureReady callback, TMeasureGainFunc measure)
    : TTrackThrd(QStringLiteral("GetLoudnessThrd"), fn, generation), FTarget(target),
      FType(type), FPreventClipping(preventClipping), FCallback(std::move(callback)), FMeasure(std::move(measure)) {}

TGetLoudnessThrd::~TGetLoudnessThrd() { TerminateAndWait(); }

void TGetLoudnessThrd::Execute() {
  // The switch is process-wide, so it is set on every run before measuring.
  SetPreventClipping(FPreventClipping);
  double gain = 0;
  if (FMeasure(FFN, FType, gain, cs_threads::StopWhenTerminated, this, FTarget)) {
    // The level result is the negated gain: a gain of +3.5 dB is reported as -3.5.
    B1 = -gain;
  } else {
    // On failure B1 stays 0 and the callback reports error 1.
    Error = 1;
  }
  if (Terminated()) return;
  (void)SynchronizeCancellable([this] { FCallback(FGeneration, Error, B1); });
}

// Gives the gain in tenths of a dB: a result of -3.47 becomes 34.7, which rounds to 35.
int LevelSliderPosition(double result) { return DelphiRound32(result * -10); }

TTrackMeasures::TTrackMeasures(TDetectBPMFunc detect, TMeasureGainFunc measure)
    : FDetect(std::move(detect)), FMeasure(std::move(measure)), FDeliveries(std::make_unique<QObject>()) {
  // The defaults wrap the real measuring functions, so an empty function is never called.
  if (!FDetect) {
    FDetect = [](const QString& fn, int32_t& bpm, TMeasureStopProc stop, void* arg) {
      return DetectBPM(fn, bpm, stop, arg);
    };
  }
  if (!FMeasure) {
    FMeasure = [](const QString& fn, uint8_t type, double& gain, TMeasureStopProc stop, void* arg, double target) {
      return MeasureNormalizeGain(fn, type, gain, stop, arg, target);
    };
  }
}

TTrackMeasures::~TTrackMeasures() { Stop(); }

// Any worker still running for the previous load now carries an older generation, and Deliver
// routes its result to the dropped handlers.
void TTrackMeasures::SetLoaded() { ++FGeneration; }

void TTrackMeasures::StartBPM(const QString& fn) {
  // When a tempo measurement is already running, a release build ignores this second start.
  VERIFY_OR_DEBUG_ASSERT(!FBPMRunning) { return; }
  // Destroying the old worker runs its TerminateAndWait.
  FBPM.reset();  // the previous worker has delivered: this join is immediate
  FBPM = std::make_unique<TGetBPMThrd>(
      fn, FGeneration, [this](uint64_t g, int32_t e, double r) { Ready(true, g, e, r); }, FDetect);
  FBPMRunning = true;
  FBPM->Start();
}

void TTrackMeasures::StartLoudness(const QString& fn, double target, uint8_t type, bool preventClipping) {
  VERIFY_OR_DEBUG_ASSERT(!FLoudnessRunning) { return; }
  FLoudness.reset();
  FLoudness = std::make_unique<TGetLoudnessThrd>(
      fn, FGeneration, target, type, preventClipping,
      [this](uint64_t g, int32_t e, double r) { Ready(false, g, e, r); }, FMeasure);
  FLoudnessRunning = true;
  FLoudness->Start();
}

bool TTrackMeasures::BPMRunning() const { return FBPMRunning; }
bool TTrackMeasures::LoudnessRunning() const { return FLoudnessRunning; }

// The timer's context object is FDeliveries, so destroying that object cancels every delivery
// still queued.
void TTrackMeasures::Ready(bool bpm, uint64_t generation, int32_t error, double result) {
  // Runs inside the worker's Synchronize. The window's part waits until the
  // worker is released: it may show a box, whose event loop could start the
  // next measurement and so join this very worker.
  QTimer::singleShot(0, FDeliveries.get(), [=, this] { Deliver(bpm, generation, error, result); });
}

// The running flag is cleared whether or not the result is current, so the window can enable its
// button again.
void TTrackMeasures::Deliver(bool bpm, uint64_t generation, int32_t error, double result) {
  (bpm ? FBPMRunning : FLoudnessRunning) = false;
  // A result for a file no longer shown would be saved into the next one.
  const bool current = generation == FGeneration;
  // When the result is current but its handler is empty, nothing is called at all, not even the
  // dropped handler.
  if (bpm && current && OnBPMReady) {
    OnBPMReady(result);
  } else if (!bpm && current && OnLoudnessReady) {
    OnLoudnessReady(error, result);
  } else if (!current) {
    const auto& dropped = bpm ? OnBPMDropped : OnLoudnessDropped;
    if (dropped) dropped();
  }
}

// Both workers are told to stop before either is destroyed, so both wind down while the first
// destructor waits.
void TTrackMeasures::Stop() {
  if (FBPM) FBPM->Terminate();
  if (FLoudness) FLoudness->Terminate();
  FBPM.reset();
  FLoudness.reset();
  FDeliveries = std::make_unique<QObject>();  // drops results on their way
  // No delivery can arrive any more, so neither measurement counts as running.
  FBPMRunning = FLoudnessRunning = false;
}

// Only the mix point and the silence are scanned; the zero arguments are the mix and mix-start
// thresholds.
TTrackScanData ScanPoints(const QString& fn, const TPointScanParams& params, std::function<bool()> stop) {
  TTrackScanner scanner(params.ThresholdStart, params.ThresholdEnd, 0, 0, true, params.LevelDb, 0);
  scanner.SetStopTest(std::move(stop));
  return scanner.Scan(fn, {stMix, stSilence});
}

TPointSuggestions PointSuggestions(const TTrackScanData& scan) {
  TPointSuggestions points;
  // A file that could not be opened, or has no bytes, gives TPointSuggestions with its default
  // values.
  if (!scan.Opened() || scan.length_bytes <= 0) return points;
  // Start is the leading silence in ms, for example 0.5 s gives 500, never below 0.
  points.StartMs = std::max(DelphiRound32(scan.start_sec * 1000.0), 0);
  // End is where the trailing silence begins, for example a length of 180 s with 2.5 s of silence
  // gives 177500.
  points.EndMs = std::max(DelphiRound32((scan.length_sec - scan.end_sec) * 1000.0), 0);
  // A negative mix point means none was found and leaves MixMs as it is; larger values are clamped
  // to INT32_MAX.
  if (scan.DetectedMixPoint >= 0) points.MixMs = int32_t(std::min<int64_t>(scan.DetectedMixPoint, INT32_MAX));
  return points;
}

TDetectPointsThrd::TDetectPointsThrd(const QString& fn, uint64_t generation, double levelDb, TPointsReady callback,
                                     TScanPointsFunc scan)
    : TTrackThrd(QStringLiteral("DetectPointsThrd"), fn, generation), FCallback(std::move(callback)),
      FScan(std::move(scan)),
      FParams{PlayerIni().Threshold, PlayerIni().ThresholdEnd, levelDb} {}

TDetectPointsThrd::~TDetectPointsThrd() { TerminateAndWait(); }

void TDetectPointsThrd::Execute() {
  // The scanner asks this stop test, so Retire or Stop can end a long scan early.
  const TTrackScanData scan = FScan(FFN, FParams, [this] { return Terminated(); });
  if (Terminated()) return;
  (void)SynchronizeCancellable([this, &scan] { FCallback(FGeneration, scan); });
}

TPointDetection::TPointDetection(TScanPointsFunc scan) : FScan(std::move(scan)) {
  // An empty scan function falls back to the real track scanner.
  if (!FScan) FScan = ScanPoints;
}

TPointDetection::~TPointDetection() { Stop(); }

void TPointDetection::Retire() {
  // Ended ones are joined at once; the others finish on their own and are
  // joined on a later call.
  std::erase_if(FRetired, [](const std::unique_ptr<TDetectPointsThrd>& t) { return t->Finished(); });
  // Without a current detection there is nothing to retire.
  if (!FCurrent) return;
  FCurrent->Terminate();
  // An unfinished worker is kept, not destroyed, so that Start never waits for it; a finished one
  // is destroyed at once by the reset.
  if (!FCurrent->Finished()) FRetired.push_back(std::move(FCurrent));
  FCurrent.reset();
}

void TPointDetection::TrackLoaded() {
  // The bumped generation makes Ready ignore the old file's result.
  ++FGeneration;
  FRunning = false;
  Retire();
}

void TPointDetection::Start(const QString& fn, double levelDb) {
  // Retiring first means a new detection never waits for the previous one.
  Retire();
  FCurrent = std::make_unique<TDetectPointsThrd>(
      fn, FGeneration, levelDb, [this](uint64_t g, const TTrackScanData& scan) { Ready(g, scan); }, FScan);
  FRunning = true;
  ++FStarted;
  FCurrent->Start();
}

void TPointDetection::Ready(uint64_t generation, const TTrackScanData& scan) {
  // Inside the worker's Synchronize: the window's part only fills editors.
  if (generation != FGeneration) return;
  FRunning = false;
  if (OnPointsReady) OnPointsReady(PointSuggestions(scan));
}

void TPointDetection::Stop() {
  // Bumping the generation drops any result still arriving, and every worker is told to stop
  // before the destructors wait for them.
  ++FGeneration;
  FRunning = false;
  if (FCurrent) FCurrent->Terminate();
  for (auto& t : FRetired) t->Terminate();
  FCurrent.reset();
  FRetired.clear();
}
