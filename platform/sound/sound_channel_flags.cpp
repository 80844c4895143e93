/*
 * Changes only a channel's nonstop, end and loop flags, under the channel's lock; any other bit in
 * mask gives seParam, and failures return 0xFFFFFFFF instead of the flags.
 */
#include <mutex>

#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_channel_impl.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_stream.h"

uint32_t SoundChannelFlags(THSound channel, uint32_t flags, uint32_t mask) {
  constexpr uint32_t kChangeable = kSoundMixerNonstop | kSoundMixerEnd | kSoundSampleLoop;
  auto c = LookUpChannel(channel);
  if (!c) return 0xFFFFFFFF;
  if (mask & ~kChangeable) {
    SoundSetError(seParam);
    return 0xFFFFFFFF;
  }
  // Under the channel's lock: the renderer reads the flags under it.
  std::lock_guard lock(c->Lock);
  // Bits outside mask keep their current value; bits inside it are copied from flags.
  c->Flags = (c->Flags & ~mask) | (flags & mask);
  SoundSetError(seOK);
  return c->Flags;
}
