/*
 * Implements the four kinds of effect a channel's chain can hold (a multi-band peaking equaliser,
 * one biquad filter, a compressor and a volume stage) and the public calls that create them and
 * read or change their parameters. MakeSoundEffect builds an effect by type. The parameter calls
 * find the owning channel from the effect handle, take its lock, check the effect's kind and pass
 * it to Set or Get. Process takes interleaved float frames at a given rate, and the filters
 * redesign themselves when that rate changes. A parameter change after the first glides over
 * kGlideFrames frames instead of jumping.
 */
#include "platform/sound/sound_effects.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/sound/sound_channel_impl.h"

namespace {

constexpr int kGlideFrames = 256;  // a parameter change glides over this many frames
constexpr double kPi = 3.14159265358979323846;
// Per-channel filter state is kept for this many interleaved channels.
constexpr uint32_t kMaxChans = 8;

/// RBJ cookbook biquad, transposed direct form II, with its coefficients
/// gliding to new targets.
class TBiquad {
public:
  // The first target takes effect at once; a later one is reached in kGlideFrames equal per-frame
  // steps, so at 48000 Hz a change settles in about 5.3 ms.
  void SetTarget(const double t[5]) {
    std::copy(t, t + 5, FTarget);
    if (!FSet) {
      std::copy(t, t + 5, FCoef);
      FSet = true;
      FGlide = 0;
      return;
    }
    for (int i = 0; i < 5; ++i) FStep[i] = (FTarget[i] - FCoef[i]) / kGlideFrames;
    FGlide = kGlideFrames;
  }
  // A channel below 0 filters every interleaved channel; otherwise only that zero-based channel
  // changes and the others pass untouched. The coefficients step once per frame, and all channels
  // share them.
  void Process(float* buf, int64_t frames, uint32_t chans, int32_t channel) {
    for (int64_t i = 0; i < frames; ++i) {
      if (FGlide > 0) {
        for (int k = 0; k < 5; ++k) FCoef[k] += FStep[k];
        // Ending on an exact copy of the target drops the rounding that the repeated additions
        // built up.
        if (--FGlide == 0) std::copy(FTarget, FTarget + 5, FCoef);
      }
      for (uint32_t c = 0; c < chans; ++c) {
        if (channel >= 0 && static_cast<uint32_t>(channel) != c) continue;
        const double x = buf[i * chans + c];
        // Transposed direct form II: y = b0 x + z1, then the two delay values are updated from x
        // and y, with a separate pair for each channel.
        const double y = FCoef[0] * x + FZ1[c];
        FZ1[c] = FCoef[1] * x - FCoef[3] * y + FZ2[c];
        FZ2[c] = FCoef[2] * x - FCoef[4] * y;
        buf[i * chans + c] = static_cast<float>(y);
      }
    }
  }

private:
  double FCoef[5] = {1, 0, 0, 0, 0};  // b0 b1 b2 a1 a2 (a0 = 1)
  double FTarget[5] = {1, 0, 0, 0, 0};
  double FStep[5] = {};
  int FGlide = 0;
  bool FSet = false;
  double FZ1[kMaxChans] = {}, FZ2[kMaxChans] = {};
};

/// Cookbook coefficients; alpha from Q, else bandwidth in octaves, else shelf slope.
void Design(int32_t filter, double freq, double rate, double gainDb, double bw, double q, double shelf, double out[5]) {
  // The centre is kept between 1 Hz and just under half the rate, e.g. at most 22005.9 Hz at 44100
  // Hz, so w0 stays below pi.
  freq = std::clamp(freq, 1.0, rate * 0.499);
  const double w0 = 2 * kPi * freq / rate;
  const double cw = std::cos(w0), sw = std::sin(w0);
  // A is the square root of the linear gain: +6 dB gives about 1.41.
  const double A = std::pow(10.0, gainDb / 40.0);
  double alpha;
  // Q takes precedence when above 0, then bandwidth in octaves, then the shelf slope, which is
  // held at 0.01 or more so 1/shelf stays finite.
  if (q > 0)
    alpha = sw / (2 * q);
  else if (bw > 0)
    alpha = sw * std::sinh(std::log(2.0) / 2 * bw * w0 / sw);
  else
    alpha = sw / 2 * std::sqrt((A + 1 / A) * (1 / std::max(shelf, 0.01) - 1) + 2);
  double b0, b1, b2, a0, a1, a2;
  switch (filter) {
    case bqfHighPass:
      b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = (1 + cw) / 2; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
      break;
    case bqfBandPass:
      b0 = alpha; b1 = 0; b2 = -alpha; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
      break;
    case bqfPeakingEQ:
      b0 = 1 + alpha * A; b1 = -2 * cw; b2 = 1 - alpha * A; a0 = 1 + alpha / A; a1 = -2 * cw; a2 = 1 - alpha / A;
      break;
    case bqfLowShelf: {
      const double s = 2 * std::sqrt(A) * alpha;
      b0 = A * ((A + 1) - (A - 1) * cw + s); b1 = 2 * A * ((A - 1) - (A + 1) * cw); b2 = A * ((A + 1) - (A - 1) * cw - s);
      a0 = (A + 1) + (A - 1) * cw + s; a1 = -2 * ((A - 1) + (A + 1) * cw); a2 = (A + 1) + (A - 1) * cw - s;
      break;
    }
    case bqfHighShelf: {
      const double s = 2 * std::sqrt(A) * alpha;
      b0 = A * ((A + 1) + (A - 1) * cw + s); b1 = -2 * A * ((A - 1) + (A + 1) * cw); b2 = A * ((A + 1) + (A - 1) * cw - s);
      a0 = (A + 1) - (A - 1) * cw + s; a1 = 2 * ((A - 1) - (A + 1) * cw); a2 = (A + 1) - (A - 1) * cw - s;
      break;
    }
    default:  // low-pass
      b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = (1 - cw) / 2; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
      break;
  }
  // Dividing by a0 leaves the five coefficients TBiquad expects, with a0 = 1.
  out[0] = b0 / a0; out[1] = b1 / a0; out[2] = b2 / a0; out[3] = a1 / a0; out[4] = a2 / a0;
}

class TPeakEQ final : public TSoundEffect {
public:
  TSoundFxType Type() const noexcept override { return fxPeakEQ; }
  void Process(float* buf, int64_t frames, uint32_t chans, uint32_t rate) override {
    // A new rate redesigns every band; since the filters are already set, their coefficients glide
    // to the new design.
    if (rate != FRate) {
      FRate = rate;
      for (size_t i = 0; i < FBands.size(); ++i) Redesign(i);
    }
    for (auto& b : FBands) b.Filter.Process(buf, frames, chans, b.P.Channel);
  }
  bool Set(const TSoundPeakEQParams& p, uint32_t rate) {
    // Bands 0 to 64 are accepted; the !(...) form also rejects a NaN gain or centre.
    if (p.Band < 0 || p.Band > 64 || !(p.Gain >= -15 && p.Gain <= 15) || !(p.Center > 0) || p.Bandwidth < 0 || p.Q < 0)
      return false;
    // Before any Process call, the design uses the rate WithEffect passes, which is the owner's
    // Freq.
    if (FRate == 0) FRate = rate;
    // Setting a band past the end grows the list with default bands up to it.
    if (static_cast<size_t>(p.Band) >= FBands.size()) FBands.resize(static_cast<size_t>(p.Band) + 1);
    FBands[static_cast<size_t>(p.Band)].P = p;
    Redesign(static_cast<size_t>(p.Band));
    return true;
  }
  // p.Band is an input that picks the band to copy out; the result is false when it lies beyond
  // the highest band set.
  bool Get(TSoundPeakEQParams& p) const {
    if (p.Band < 0 || static_cast<size_t>(p.Band) >= FBands.size()) return false;
    p = FBands[static_cast<size_t>(p.Band)].P;
    return true;
  }

private:
  void Redesign(size_t i) {
    double c[5];
    const auto& p = FBands[i].P;
    Design(bqfPeakingEQ, p.Center, FRate, p.Gain, p.Bandwidth, p.Q, 0, c);
    FBands[i].Filter.SetTarget(c);
  }
  struct TBand {
    TSoundPeakEQParams P;
    TBiquad Filter;
  };
  std::vector<TBand> FBands;
  uint32_t FRate = 0;
};

class TBQF final : public TSoundEffect {
public:
  TSoundFxType Type() const noexcept override { return fxBQF; }
  void Process(float* buf, int64_t frames, uint32_t chans, uint32_t rate) override {
    if (rate != FRate) {
      FRate = rate;
      Redesign();
    }
    FFilter.Process(buf, frames, chans, FP.Channel);
  }
  bool Set(const TSoundBQFParams& p, uint32_t rate) {
    // Filter must be a type no higher than bqfHighShelf, and a negative Bandwidth or Q is refused.
    if (p.Filter < 0 || p.Filter > bqfHighShelf || !(p.Center > 0) || p.Bandwidth < 0 || p.Q < 0) return false;
    FP = p;
    if (FRate == 0) FRate = rate;
    Redesign();
    return true;
  }
  TSoundBQFParams FP;

private:
  void Redesign() {
    double c[5];
    Design(FP.Filter, FP.Center, FRate, FP.Gain, FP.Bandwidth, FP.Q, FP.Shelf, c);
    FFilter.SetTarget(c);
  }
  TBiquad FFilter;
  uint32_t FRate = 0;
};

class TCompressor final : public TSoundEffect {
public:
  TSoundFxType Type() const noexcept override { return fxCompressor; }
  void Process(float* buf, int64_t frames, uint32_t chans, uint32_t rate) override {
    // One-pole coefficients from milliseconds: Attack 10 ms at 48000 Hz is 480 frames, giving
    // exp(-1/480) ≈ 0.9979, so the envelope covers about 63% of a step in 480 frames.
    const double attack = std::exp(-1.0 / (FP.Attack / 1000.0 * rate));
    const double release = std::exp(-1.0 / (FP.Release / 1000.0 * rate));
    for (int64_t i = 0; i < frames; ++i) {
      if (FGlide > 0) {
        FMakeup += FStep;
        if (--FGlide == 0) FMakeup = FTarget;
      }
      double peak = 0;
      // Detection takes the largest absolute sample over the chosen channels (Channel below 0
      // means all of them), so those channels share one gain.
      for (uint32_t c = 0; c < chans; ++c)
        if (FP.Channel < 0 || static_cast<uint32_t>(FP.Channel) == c) peak = std::max(peak, std::fabs(double{buf[i * chans + c]}));
      const double level = peak > 1e-9 ? 20 * std::log10(peak) : -180.0;
      const double over = level - FP.Threshold;
      // E.g. Threshold -20, Ratio 4, peak 0.5: level ≈ -6.0 dB, over 14.0, reduction 14.0 × 0.75 =
      // 10.5 dB, gain ≈ 0.30 before make-up.
      const double reduction = over > 0 ? over * (1 - 1 / FP.Ratio) : 0.0;  // dB to take off
      // A rising reduction follows the attack time, and a falling one follows the release time.
      const double coef = reduction > FEnv ? attack : release;
      // Each frame, FEnv moves the fraction 1 - coef of the way to the target reduction.
      FEnv = reduction + coef * (FEnv - reduction);
      const double g = std::pow(10.0, -FEnv / 20.0) * FMakeup;
      for (uint32_t c = 0; c < chans; ++c)
        if (FP.Channel < 0 || static_cast<uint32_t>(FP.Channel) == c) buf[i * chans + c] = static_cast<float>(buf[i * chans + c] * g);
    }
  }
  bool Set(const TSoundCompressorParams& p) {
    // The !(...) checks also refuse NaN; Ratio 1 passes and never reduces anything.
    if (!(p.Gain >= -60 && p.Gain <= 60) || !(p.Threshold >= -60 && p.Threshold <= 0) || !(p.Ratio >= 1) ||
        !(p.Attack >= 0.01f && p.Attack <= 1000) || !(p.Release >= 0.01f && p.Release <= 5000))
      return false;
    FP = p;
    // The make-up gain glides as the other effects' parameters do.
    FTarget = std::pow(10.0, p.Gain / 20.0);
    if (!FSet) {
      FSet = true;
      FMakeup = FTarget;
      return true;
    }
    FStep = (FTarget - FMakeup) / kGlideFrames;
    // No glide starts when the make-up gain does not change.
    FGlide = FStep != 0 ? kGlideFrames : 0;
    return true;
  }
  TSoundCompressorParams FP;

private:
  double FEnv = 0;      // dB of gain reduction now
  double FMakeup = 1;   // make-up gain factor now
  double FTarget = 1;   // the factor FP.Gain gives
  double FStep = 0;     // per frame while gliding
  int FGlide = 0;       // frames of the glide left
  bool FSet = false;    // the first parameters apply at once
};

class TVolumeFx final : public TSoundEffect {
public:
  TSoundFxType Type() const noexcept override { return fxVolume; }
  void Process(float* buf, int64_t frames, uint32_t chans, uint32_t) override {
    for (int64_t i = 0; i < frames; ++i) {
      if (FGlide > 0) {
        FCurrent += FStep;
        if (--FGlide == 0) FCurrent = FP.Volume;
      }
      for (uint32_t c = 0; c < chans; ++c)
        if (FP.Channel == 0 || static_cast<uint32_t>(FP.Channel) == c + 1) buf[i * chans + c] *= FCurrent;
    }
  }
  bool Set(const TSoundVolumeParams& p) {
    if (!(p.Volume >= 0) || p.Channel < 0) return false;
    // Switching to another channel applies the new volume at once: FCurrent already equals it, so
    // the step below is 0 and no glide starts.
    if (p.Channel != FP.Channel) FCurrent = p.Volume, FGlide = 0;  // another channel: no glide across
    FP = p;
    // E.g. going from 1.0 to 0.5, the step is -0.5/256 ≈ -0.00195 per frame.
    FStep = (p.Volume - FCurrent) / kGlideFrames;
    FGlide = FStep != 0 ? kGlideFrames : 0;
    return true;
  }
  TSoundVolumeParams FP;

private:
  float FCurrent = 1.0f;
  float FStep = 0;
  int FGlide = 0;
};

template <class T, class P, class F>
bool WithEffect(THSound fx, TSoundFxType type, F&& f) {
  // Holding the owner's Lock, which rendering also holds, keeps Set and Get from running during
  // Process.
  auto owner = LockEffectOwner(fx);
  if (!owner) return false;
  std::lock_guard lock(owner->Lock);
  TSoundEffect* e = owner->Effect(fx);
  if (!e) {
    SoundSetError(seHandle);
    return false;
  }
  if (e->Type() != type) {
    SoundSetError(seType);
    return false;
  }
  // The owner's Freq is the design rate until Process reports a rate; seParam is set when the
  // effect refuses the values.
  const bool ok = f(static_cast<T&>(*e), owner->Freq);
  SoundSetError(ok ? seOK : seParam);
  return ok;
}

}  // namespace

// The rate argument is unused, and an unknown type gives null.
std::unique_ptr<TSoundEffect> MakeSoundEffect(TSoundFxType type, uint32_t) {
  switch (type) {
    case fxPeakEQ: return std::make_unique<TPeakEQ>();
    case fxBQF: return std::make_unique<TBQF>();
    case fxCompressor: return std::make_unique<TCompressor>();
    case fxVolume: return std::make_unique<TVolumeFx>();
  }
  return nullptr;
}

bool SoundFXSetParameters(THSound fx, const TSoundPeakEQParams& p) {
  return WithEffect<TPeakEQ, TSoundPeakEQParams>(fx, fxPeakEQ, [&](TPeakEQ& e, uint32_t rate) { return e.Set(p, rate); });
}
bool SoundFXSetParameters(THSound fx, const TSoundBQFParams& p) {
  return WithEffect<TBQF, TSoundBQFParams>(fx, fxBQF, [&](TBQF& e, uint32_t rate) { return e.Set(p, rate); });
}
bool SoundFXSetParameters(THSound fx, const TSoundCompressorParams& p) {
  return WithEffect<TCompressor, TSoundCompressorParams>(fx, fxCompressor, [&](TCompressor& e, uint32_t) { return e.Set(p); });
}
bool SoundFXSetParameters(THSound fx, const TSoundVolumeParams& p) {
  return WithEffect<TVolumeFx, TSoundVolumeParams>(fx, fxVolume, [&](TVolumeFx& e, uint32_t) { return e.Set(p); });
}
bool SoundFXGetParameters(THSound fx, TSoundPeakEQParams& p) {
  return WithEffect<TPeakEQ, TSoundPeakEQParams>(fx, fxPeakEQ, [&](TPeakEQ& e, uint32_t) { return e.Get(p); });
}
bool SoundFXGetParameters(THSound fx, TSoundBQFParams& p) {
  return WithEffect<TBQF, TSoundBQFParams>(fx, fxBQF, [&](TBQF& e, uint32_t) { p = e.FP; return true; });
}
bool SoundFXGetParameters(THSound fx, TSoundCompressorParams& p) {
  return WithEffect<TCompressor, TSoundCompressorParams>(fx, fxCompressor, [&](TCompressor& e, uint32_t) { p = e.FP; return true; });
}
bool SoundFXGetParameters(THSound fx, TSoundVolumeParams& p) {
  return WithEffect<TVolumeFx, TSoundVolumeParams>(fx, fxVolume, [&](TVolumeFx& e, uint32_t) { p = e.FP; return true; });
}
