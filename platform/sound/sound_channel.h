#pragma once

#include <cstdint>

#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_handles.h"

/// What every channel (decode stream, user, push and dummy stream, mixer,
/// split, tempo stream) offers beyond decoding: attributes that can slide,
/// a DSP and effect chain, syncs and levels. Every call sets the calling
/// thread's last error; a freed handle fails with seHandle.
///
/// Volume, pan and their slides act where a channel is mixed: in the mixer
/// it is a source of, or on the device it plays on. Reading a decode channel
/// with SoundChannelGetData runs its DSP and effect chain only.

/// Attributes. The numbers are internal.
enum TSoundAttribute : uint32_t {
  attFreq = 1,      // Hz the channel is played at; 0 = its own rate
  attVol = 2,       // 0..1 (higher amplifies)
  attPan = 3,       // -1 (left) .. +1 (right)
  attTempo = 0x10000,       // tempo streams: percent, -95..5000
  attTempoPitch = 0x10001,  // tempo streams: semitones, -60..60
  attTempoFreq = 0x10002,   // tempo streams: Hz of the source
};
/// A volume slide to this value fades to silence and then stops the channel
/// (a mixer source is removed, and freed when it was added with auto-free).
constexpr float kSoundSlideStop = -1.0f;

/// Sync types; kSoundSyncOnetime may be or-ed in (the sync fires once).
constexpr uint32_t kSoundSyncPos = 0;    // param: byte position of the channel
constexpr uint32_t kSoundSyncEnd = 2;    // the channel reached its end
constexpr uint32_t kSoundSyncMeta = 4;   // new metadata (network streams)
constexpr uint32_t kSoundSyncSlide = 5;  // an attribute slide ended; data: the attribute
constexpr uint32_t kSoundSyncStall = 6;  // data 0: stalled, 1: resumed
constexpr uint32_t kSoundSyncFree = 8;   // the channel was freed
constexpr uint32_t kSoundSyncMixtime = 0x40000000;  // deliver when rendered, not when heard
constexpr uint32_t kSoundSyncOnetime = 0x80000000;

/// Called on the layer's sync thread ("SoundSyncs"), in the order the syncs
/// were rendered, for a channel on a device at the time its frame is heard.
/// May call any function of the layer.
using TSoundSyncProc = void (*)(THSound sync, THSound channel, uint32_t data, void* user);
/// Called on the rendering thread with the channel's float samples
/// (interleaved); changes them in place. Must not block for long: it delays
/// every channel of the same output.
using TSoundDSPProc = void (*)(THSound dsp, THSound channel, float* buffer, uint32_t lengthBytes, void* user);

[[nodiscard]] THSound SoundChannelSetSync(THSound channel, uint32_t type, int64_t param, TSoundSyncProc proc,
                                          void* user);
bool SoundChannelRemoveSync(THSound channel, THSound sync);

/// Adds a DSP procedure to the chain. Higher priority runs first; equal
/// priorities run in the order they were set.
[[nodiscard]] THSound SoundChannelSetDSP(THSound channel, TSoundDSPProc proc, void* user, int32_t priority);
bool SoundChannelRemoveDSP(THSound channel, THSound dsp);
/// Inside a DSP procedure: the channel's positions, in bytes, at the first
/// frame of the buffer and after its last (as SoundChannelGetPosition
/// counts them). False outside one, or when the buffer has none.
bool SoundChannelDSPBufferPos(int64_t& startBytes, int64_t& endBytes) noexcept;

bool SoundChannelSetAttribute(THSound channel, uint32_t attrib, float value);
bool SoundChannelGetAttribute(THSound channel, uint32_t attrib, float& value);
/// Slides an attribute to value over timeMs milliseconds of the channel's
/// playing time (a kSoundSyncSlide sync fires at its end).
bool SoundChannelSlideAttribute(THSound channel, uint32_t attrib, float value, uint32_t timeMs);
[[nodiscard]] bool SoundChannelIsSliding(THSound channel, uint32_t attrib);

/// Level flags.
constexpr uint32_t kSoundLevelMono = 1;    // one level for all channels
constexpr uint32_t kSoundLevelStereo = 2;  // left and right
constexpr uint32_t kSoundLevelRMS = 4;     // RMS in place of the peak
/// Levels (0..1 per channel, or two for stereo, one for mono) of the last
/// lengthSec seconds (at most 1) the channel rendered, as its consumer
/// heard it (after volume and pan). False with seNotAvail before anything
/// was rendered.
bool SoundChannelGetLevel(THSound channel, float* levels, float lengthSec, uint32_t flags);

/// Playing channels (created without kSoundStreamDecode) on the device
/// that was current when they were made. Restart drops what the device has
/// buffered of the channel and starts it from its buffer's start.
bool SoundChannelPlay(THSound channel, bool restart);
bool SoundChannelStop(THSound channel);
bool SoundChannelPause(THSound channel);

/// Sets the channel's flags in mask (kSoundMixerNonstop, kSoundMixerEnd and
/// kSoundSampleLoop may change; others give seParam) to flags; returns the
/// new flags, or 0xFFFFFFFF on error.
uint32_t SoundChannelFlags(THSound channel, uint32_t flags, uint32_t mask);
