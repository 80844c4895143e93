#pragma once

#include <cstdint>
#include <vector>

#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_handles.h"

/// Mixers and splitters. A mixer is a stream whose data is the sum of its
/// sources, each resampled to the mixer's rate and mapped to its channels;
/// a split stream reads a decode channel through a buffer of its own, so
/// several splits can play one source. Both are channels: they can be
/// sources of other mixers, carry DSPs, effects and syncs, and play on a
/// device when made without kSoundStreamDecode. Positions and lengths of
/// the calls below are bytes of the mixer's float format.

/// Mixer flags.
constexpr uint32_t kSoundMixerEnd = 0x10000;      // ends when no source is left to play
constexpr uint32_t kSoundMixerNonstop = 0x20000;  // silence while no source plays, never stalls
/// Source flags (kSoundStreamAutoFree frees the source when it ends).
constexpr uint32_t kSoundMixerChanMatrix = 0x10000;    // a matrix will be set; identity until then
constexpr uint32_t kSoundMixerChanPause = 0x20000;     // the source is paused in the mixer
constexpr uint32_t kSoundMixerChanDownmix = 0x400000;  // more source channels than mixer ones are mixed down
constexpr uint32_t kSoundMixerChanNoRampIn = 0x800000; // accepted: sources never ramp in here

/// Mixer envelope types.
constexpr uint32_t kSoundMixerEnvVol = 2;
struct TSoundMixerNode {
  int64_t Pos = 0;  // bytes of the mixer's format since the source started in it
  float Value = 0;
};

/// freq 1..384000 Hz (seFreq otherwise), 1..8 channels, kSoundSampleFloat
/// required (seFormat).
[[nodiscard]] THSound SoundMixerStreamCreate(uint32_t freq, uint32_t chans, uint32_t flags);
/// Adds a decode channel (seDecode otherwise; seAlready when it is in a
/// mixer already). startBytes delays its start by that much of the mixer's
/// output from the call; lengthBytes (0 = no limit) ends it after that much.
bool SoundMixerStreamAddChannel(THSound mixer, THSound channel, uint32_t flags);
bool SoundMixerStreamAddChannelEx(THSound mixer, THSound channel, uint32_t flags, int64_t startBytes,
                                  int64_t lengthBytes);
/// The mixer's clock: what it has rendered, in bytes of its format; -1 with
/// seHandle.
[[nodiscard]] int64_t SoundMixerStreamGetClock(THSound mixer);
/// As SoundMixerStreamAddChannelEx, but the source starts on the frame of
/// the mixer's clock at atBytes, however long the add takes; at once when
/// the mixer has rendered that frame already.
bool SoundMixerStreamAddChannelAt(THSound mixer, THSound channel, uint32_t flags, int64_t atBytes,
                                  int64_t lengthBytes);
bool SoundMixerChannelRemove(THSound channel);
/// Ends the source in its mixer when its position reaches endBytes (its own
/// bytes): the frames after it are never mixed and its end sync fires at
/// that frame. A negative endBytes lets it play to its own end. It counts
/// from the position at the call: set it again after a seek; a new add
/// starts without it.
bool SoundMixerChannelSetEnd(THSound channel, int64_t endBytes);
/// The mixer of a source; 0 with seHandle when it is in none.
[[nodiscard]] THSound SoundMixerChannelGetMixer(THSound channel);
/// Sets the source flags in mask to flags; returns the new flags, or
/// 0xFFFFFFFF on error.
uint32_t SoundMixerChannelFlags(THSound channel, uint32_t flags, uint32_t mask);
[[nodiscard]] std::vector<THSound> SoundMixerStreamGetChannels(THSound mixer);
/// Replaces the source's envelope of the type; count 0 removes it. Nodes
/// must be in rising position order (seParam).
bool SoundMixerChannelSetEnvelope(THSound channel, uint32_t type, const TSoundMixerNode* nodes, uint32_t count);
/// The mixing matrix, mixer channels x source channels, row by row.
bool SoundMixerChannelSetMatrix(THSound channel, const float* matrix);

/// A split of a decode channel that is in no mixer. chanMap (ending with -1,
/// or null for the source's channels) picks source channels.
[[nodiscard]] THSound SoundSplitStreamCreate(THSound source, uint32_t flags, const int32_t* chanMap = nullptr);
/// Drops what a split (or every split of a source) has buffered; a split
/// that plays also drops what its device has buffered.
bool SoundSplitStreamReset(THSound handle);
/// As SoundSplitStreamReset, but keeps offsetBytes of the newest buffered
/// data to play again.
bool SoundSplitStreamResetEx(THSound handle, int64_t offsetBytes);
