#pragma once

// SoundTouch's BPM detector behind a small class of our own, so that its
// header (and its sample-type configuration) stays inside the audio units.

#include <cstdint>
#include <memory>

#include "audio/kv_normalize.h"

class TBPMDetector {
public:
  /// Null when the detector cannot be made for the format.
  static std::unique_ptr<TBPMDetector> Create(uint32_t chans, uint32_t freq);
  virtual ~TBPMDetector() = default;

  /// frames interleaved float frames of the stream's channel count.
  virtual void Put(const float* samples, int64_t frames) = 0;
  /// The detected tempo; 0 when none was found.
  [[nodiscard]] virtual double Bpm() = 0;
};

/// The tempo outcome after fedBytes of the stream went into the detector:
/// moTooShort under 60 s, moFailed without a tempo, else moOK with bpm set
/// to the rounded tempo.
TMeasureOutcome FinishBPM(TBPMDetector& detector, int64_t fedBytes, int64_t bytesPerSecond, int32_t& bpm);
