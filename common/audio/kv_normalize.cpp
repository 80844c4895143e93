/*
 * Measures a file's normalization gain, and optionally its tempo, by decoding it once through
 * TMeasureStream. TGainMeter accumulates either the sample peak or an EBU R128 integrated-loudness
 * state block by block, and Finish turns that into a gain. MeasureGain runs the read loop for one
 * meter, while MeasureNormalizeGainAndBPM feeds the same blocks to a meter and a TBPMDetector. The
 * prevent-clipping switch is a process-wide atomic that each meter reads once, in Init.
 */
#include "audio/kv_normalize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ebur128.h>
#include <memory>

#include "audio/kv_bpm.h"
#include "audio/kv_bpm_detector.h"
#include "audio/kv_measure_stream.h"

namespace {

std::atomic<bool> gPreventClipping{false};

struct TEbur128Free {
  // ebur128_destroy takes the address of the pointer and nulls it, so the deleter passes the
  // address of its local copy.
  void operator()(ebur128_state* st) const noexcept { ebur128_destroy(&st); }
};
using TEbur128Ptr = std::unique_ptr<ebur128_state, TEbur128Free>;

// Stores the outcome when the caller asked for it; the result is true only for moOK.
bool Report(TMeasureOutcome* outcome, TMeasureOutcome value) {
  if (outcome) *outcome = value;
  return value == moOK;
}

bool AskStop(TMeasureStopProc stop, void* arg) { return stop && stop(arg); }

/// Accumulates one of the two gain measurements over the blocks of a stream.
class TGainMeter {
public:
  TGainMeter(uint8_t type, double target) : FType(type), FTarget(target) {}

  /// False when the meter cannot be made for the stream.
  bool Init(const TMeasureStream& s) {
    FChans = s.Chans();
    // The peak is also tracked for loudness when prevent-clipping is on, so that Finish can limit
    // the gain.
    FTrackPeak = FType == ntPeak || gPreventClipping.load();
    // A peak meter needs no loudness state, and any type other than the two makes Init return
    // false.
    if (FType != ntLoudness) return FType == ntPeak;
    FState.reset(ebur128_init(s.Chans(), s.Freq(), EBUR128_MODE_I));
    return FState != nullptr;
  }

  /// False when the analysis failed.
  bool Add(const float* samples, int32_t bytes) {
    const size_t values = size_t(bytes) / sizeof(float);
    if (FTrackPeak) FPeak = std::max(FPeak, MaxAbsSample(samples, values));
    if (!FState) return true;
    // Frames are values divided by channels: 32768 stereo values give 16384 frames, and BlockBytes
    // keeps every block in whole frames.
    return ebur128_add_frames_float(FState.get(), samples, values / FChans) == EBUR128_SUCCESS;
  }

  TMeasureOutcome Finish(double& gain) const {
    if (FType == ntPeak) {
      if (!(FPeak > 0)) return moNoGain;
      // With target -1 dBFS and peak 0.5: -1 - 20*log10(0.5) = -1 + 6.02 = 5.02 dB.
      const double g = FTarget - 20.0 * std::log10(double(FPeak));
      if (!std::isfinite(g)) return moFailed;
      gain = g;
      return moOK;
    }
    double loudness = 0;
    if (ebur128_loudness_global(FState.get(), &loudness) != EBUR128_SUCCESS) return moFailed;
    // Silence, or audio below the absolute gate, has no loudness to aim from.
    if (std::isinf(loudness) && loudness < 0) return moNoGain;
    double g = FTarget - loudness;
    if (!std::isfinite(g)) return moFailed;
    // When the gained peak would pass full scale, the gain is cut so the peak lands at exactly
    // 1.0; a peak of 0.8 allows at most about 1.94 dB.
    if (FTrackPeak && FPeak > 0 && std::pow(10.0, g / 20.0) * FPeak > 1.0) g = -20.0 * std::log10(double(FPeak));
    gain = g;
    return moOK;
  }

private:
  const uint8_t FType;
  const double FTarget;
  uint32_t FChans = 1;
  bool FTrackPeak = false;
  float FPeak = 0;  // running maximum over the whole file, not per block
  TEbur128Ptr FState;
};

TMeasureOutcome MeasureGain(const QString& FN, uint8_t type, double& gain, TMeasureStopProc stop, void* arg,
                            double target) {
  // The type is checked here because Init alone would only report false for it.
  if (type != ntLoudness && type != ntPeak) return moFailed;
  TMeasureStream s(FN);
  if (!s.Opened()) return moFailed;
  TGainMeter meter(type, target);
  if (!meter.Init(s)) return moFailed;
  for (;;) {
    const int32_t n = s.Read();
    if (n < 0) return moFailed;  // a file that stops decoding part-way has no gain of its own
    if (n == 0) break;
    if (!meter.Add(s.Samples(), n)) return moFailed;
    // The stop test is asked after each block, so a stop on the last block still counts as
    // stopped.
    if (AskStop(stop, arg)) return moStopped;
  }
  return meter.Finish(gain);
}

}  // namespace

// Takes effect for meters set up afterwards, since each meter reads the switch once, in Init.
void SetPreventClipping(bool value) { gPreventClipping.store(value); }
bool PreventClipping() { return gPreventClipping.load(); }

bool MeasureLoudnessGain(const QString& FN, double& Gain, TMeasureStopProc AStop, void* AStopArg, double Target,
                         TMeasureOutcome* outcome) {
  return Report(outcome, MeasureGain(FN, ntLoudness, Gain, AStop, AStopArg, Target));
}

bool MeasurePeakGain(const QString& FN, double& Gain, TMeasureStopProc AStop, void* AStopArg, double Target,
                     TMeasureOutcome* outcome) {
  return Report(outcome, MeasureGain(FN, ntPeak, Gain, AStop, AStopArg, Target));
}

bool MeasureNormalizeGain(const QString& FN, uint8_t AType, double& Gain, TMeasureStopProc AStop, void* AStopArg,
                          double Target, TMeasureOutcome* outcome) {
  return Report(outcome, MeasureGain(FN, AType, Gain, AStop, AStopArg, Target));
}

bool MeasureNormalizeGainAndBPM(const QString& FN, uint8_t AType, double Target, TGainAndBPM& result,
                                TMeasureStopProc AStop, void* AStopArg) {
  result = {};
  TMeasureStream s(FN);
  if (!s.Opened()) return false;
  TGainMeter meter(AType, Target);
  // An unknown type leaves the gain moFailed while the tempo is still measured.
  const bool gainWanted = meter.Init(s);

  // The detector sees exactly the samples DetectBPM reads on its own: from
  // the window's start up to the end of the block that reaches its stop.
  TBPMWindow window;
  const bool bpmWanted = BPMWindowOf(SoundChannelGetLength(s.Handle()), s.BytesPerSecond(), window);
  if (!bpmWanted) result.BPMOutcome = moTooShort;
  const int64_t block = s.BlockBytes();
  // Rounds the window's length up to whole blocks from StartBytes: start 0, stop 300000 and block
  // 131072 give 393216.
  const int64_t feedEnd = window.StartBytes + (window.StopBytes - window.StartBytes + block - 1) / block * block;
  std::unique_ptr<TBPMDetector> detector;
  if (bpmWanted) detector = TBPMDetector::Create(s.Chans(), s.Freq());

  bool gainOk = gainWanted;
  bool bpmOk = detector != nullptr;
  int64_t pos = 0;
  int64_t fed = 0;
  for (;;) {
    const int32_t n = s.Read();
    if (n < 0) {
      // A decode failure spoils both parts, as it does in MeasureGain.
      gainOk = bpmOk = false;
      break;
    }
    if (n == 0) break;
    if (gainOk && !meter.Add(s.Samples(), n)) gainOk = false;
    if (bpmOk) {
      // Clips the block to the part inside [StartBytes, feedEnd), and byte offsets divided by 4
      // give float indices: StartBytes 1000 in a block at pos 0 starts at value 250.
      const int64_t from = std::max(pos, window.StartBytes);
      const int64_t to = std::min(pos + n, feedEnd);
      if (to > from) {
        detector->Put(s.Samples() + (from - pos) / 4, (to - from) / 4 / s.Chans());
        // fed counts the bytes actually given to the detector and is passed to FinishBPM together
        // with the byte rate.
        fed += to - from;
      }
    }
    pos += n;
    // Decoding stops early once neither part can still succeed.
    if (!gainOk && !bpmOk) break;
    if (AskStop(AStop, AStopArg)) {
      // A stop replaces any partial result in both parts.
      result.GainOutcome = result.BPMOutcome = moStopped;
      return false;
    }
  }
  // A part that was never measured keeps the moFailed or moTooShort it was given before the loop.
  if (gainOk) result.GainOutcome = meter.Finish(result.Gain);
  if (bpmOk) result.BPMOutcome = FinishBPM(*detector, fed, s.BytesPerSecond(), result.BPM);
  return result.GainOutcome == moOK || result.BPMOutcome == moOK;
}
