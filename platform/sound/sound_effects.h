#pragma once

#include <cstdint>
#include <memory>

#include "platform/sound/sound_handles.h"

/// Built-in effects, set in a channel's chain like DSP procedures and
/// ordered with them by priority. Parameters may change while the channel
/// plays: filter coefficients and gains glide to the new values over one
/// short block, so a change never clicks.

enum TSoundFxType : uint32_t {
  fxPeakEQ = 1,      // peaking equaliser bands
  fxBQF = 2,         // one biquad filter (low-pass, high-pass, ...)
  fxCompressor = 3,  // a feed-forward compressor
  fxVolume = 4,      // a gain with a channel selector
};

/// Channel selector of the effects: -1 all channels, 0.. one channel.
constexpr int32_t kSoundFxAllChannels = -1;

/// One band of fxPeakEQ. Setting a band that does not exist adds it; the
/// bands of one effect are applied in turn.
struct TSoundPeakEQParams {
  int32_t Band = 0;
  float Bandwidth = 1.0f;  // octaves, used when Q is 0
  float Q = 0.0f;
  float Center = 1000.0f;  // Hz
  float Gain = 0.0f;       // dB, -15..15
  int32_t Channel = kSoundFxAllChannels;
};

enum TSoundBQFFilter : int32_t { bqfLowPass = 0, bqfHighPass = 1, bqfBandPass = 2, bqfPeakingEQ = 6,
                                 bqfLowShelf = 7, bqfHighShelf = 8 };
struct TSoundBQFParams {
  int32_t Filter = bqfLowPass;
  float Center = 1000.0f;   // Hz
  float Gain = 0.0f;        // dB, shelves and peaking only
  float Bandwidth = 1.0f;   // octaves, used when Q is 0
  float Q = 0.0f;
  float Shelf = 0.0f;       // shelf slope, used when Q and Bandwidth are 0
  int32_t Channel = kSoundFxAllChannels;
};

struct TSoundCompressorParams {
  float Gain = 0.0f;         // dB of make-up gain, -60..60
  float Threshold = -15.0f;  // dB, -60..0
  float Ratio = 3.0f;        // 1..
  float Attack = 10.0f;      // ms, 0.01..1000
  float Release = 200.0f;    // ms, 0.01..5000
  int32_t Channel = kSoundFxAllChannels;
};

struct TSoundVolumeParams {
  float Volume = 1.0f;  // factor, 0..
  int32_t Channel = 0;  // 0: every channel (the global volume), n: channel n-1 only
};

/// Adds an effect to the chain; 0 with seParam for an unknown type.
[[nodiscard]] THSound SoundChannelSetFX(THSound channel, TSoundFxType type, int32_t priority);
bool SoundChannelRemoveFX(THSound channel, THSound fx);
/// Setters fail with seType when the effect is of another type and with
/// seParam for values out of range.
bool SoundFXSetParameters(THSound fx, const TSoundPeakEQParams& p);
bool SoundFXSetParameters(THSound fx, const TSoundBQFParams& p);
bool SoundFXSetParameters(THSound fx, const TSoundCompressorParams& p);
bool SoundFXSetParameters(THSound fx, const TSoundVolumeParams& p);
/// For fxPeakEQ, p.Band says which band to read.
bool SoundFXGetParameters(THSound fx, TSoundPeakEQParams& p);
bool SoundFXGetParameters(THSound fx, TSoundBQFParams& p);
bool SoundFXGetParameters(THSound fx, TSoundCompressorParams& p);
bool SoundFXGetParameters(THSound fx, TSoundVolumeParams& p);

// ---------------------------------------------------------------------------
// Inside the layer.

class TSoundEffect {
public:
  virtual ~TSoundEffect() = default;
  virtual TSoundFxType Type() const noexcept = 0;
  /// Processes frames in place; called under the channel's lock.
  virtual void Process(float* buf, int64_t frames, uint32_t chans, uint32_t rate) = 0;
};

std::unique_ptr<TSoundEffect> MakeSoundEffect(TSoundFxType type, uint32_t chans);
