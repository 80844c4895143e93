/*
 * Converts a channel's byte positions and lengths to rounded milliseconds and back, and fades a
 * channel's volume between 0 and 1. It also supplies two DSP callbacks that scale a float buffer
 * by a value the owner shares through the user pointer.
 */
#include "audio/audio_basshelper.h"

#include <atomic>
#include <cmath>

#include "foundation/hx_math.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_stream.h"

namespace {

// Negative byte counts and failed conversions both yield -1; 1.2344 s becomes 1234 ms.
int64_t BytesToMs(THSound channel, int64_t bytes) {
  if (bytes < 0) return -1;
  const double sec = SoundChannelBytes2Seconds(channel, bytes);
  return sec < 0 ? -1 : DelphiRound(sec * 1000);
}

template <class T>
T LoadShared(void* user) {
  // The owner writes the value on another thread; read it whole.
  return std::atomic_ref<T>(*static_cast<T*>(user)).load(std::memory_order_relaxed);
}

}  // namespace

int64_t TBassHelper::GetPlaybackPos(THSound AChannel) {
  return BytesToMs(AChannel, SoundChannelGetPosition(AChannel));
}

int64_t TBassHelper::GetPlaybackLen(THSound AChannel) { return BytesToMs(AChannel, SoundChannelGetLength(AChannel)); }

void TBassHelper::SetPlaybackPos(THSound AChannel, int64_t APos) {
  // 1500 ms becomes 1.5 s; a negative byte count means the conversion failed, so the position is
  // left unchanged.
  const int64_t bytes = SoundChannelSeconds2Bytes(AChannel, double(APos) / 1000);
  if (bytes >= 0) SoundChannelSetPosition(AChannel, bytes);
}

// Both fades first force the starting volume, so whatever volume the channel had before is
// overridden.
void TBassHelper::FadeIn(THSound AChannel, uint32_t ATimeMS) {
  SoundChannelSetAttribute(AChannel, attVol, 0);
  SoundChannelSlideAttribute(AChannel, attVol, 1, ATimeMS);
}

void TBassHelper::FadeOut(THSound AChannel, uint32_t ATimeMS) {
  SoundChannelSetAttribute(AChannel, attVol, 1);
  SoundChannelSlideAttribute(AChannel, attVol, 0, ATimeMS);
}

void VolumePercentDSP(THSound, THSound, float* buffer, uint32_t lengthBytes, void* user) {
  // A shared value of 50 gives 0.5; 150 amplifies by 1.5.
  const float factor = float(LoadShared<int32_t>(user)) / 100;
  // lengthBytes counts bytes, four per float sample.
  for (uint32_t i = 0; i < lengthBytes / 4; ++i) buffer[i] *= factor;
}

void GainDbDSP(THSound, THSound, float* buffer, uint32_t lengthBytes, void* user) {
  // -6 dB gives 10^-0.3, about 0.501; 0 dB gives 1.
  const float factor = float(std::pow(10.0, LoadShared<double>(user) / 20));
  for (uint32_t i = 0; i < lengthBytes / 4; ++i) buffer[i] *= factor;
}
