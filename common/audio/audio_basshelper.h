#pragma once

#include <cstdint>

#include "platform/sound/sound_handles.h"

/// Small operations on any channel of the sound layer, for the editors'
/// previews. Any thread the channel may be used from.
class TBassHelper {
public:
  /// Milliseconds of the channel's position (rounded); -1 when unknown.
  [[nodiscard]] static int64_t GetPlaybackPos(THSound AChannel);
  /// Milliseconds of the channel's length (rounded); -1 when unknown.
  [[nodiscard]] static int64_t GetPlaybackLen(THSound AChannel);
  /// Moves to APos ms when that is a position the channel has.
  static void SetPlaybackPos(THSound AChannel, int64_t APos);
  /// Volume 0, then a slide to 1 over ATimeMS.
  static void FadeIn(THSound AChannel, uint32_t ATimeMS);
  /// Volume 1, then a slide to 0 over ATimeMS.
  static void FadeOut(THSound AChannel, uint32_t ATimeMS);
};

/// DSP procedures for the previews; user points at the value, which the
/// owner may change at any time (a plain aligned store is read whole).
/// Multiplies by *(int32_t*)user / 100.
void VolumePercentDSP(THSound dsp, THSound channel, float* buffer, uint32_t lengthBytes, void* user);
/// Multiplies by 10^(*(double*)user / 20), with no limit.
void GainDbDSP(THSound dsp, THSound channel, float* buffer, uint32_t lengthBytes, void* user);
