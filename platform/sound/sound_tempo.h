#pragma once

#include <cstdint>

#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_handles.h"

/// A tempo stream plays a decode channel faster or slower (attTempo,
/// percent), higher or lower (attTempoPitch, semitones) or at another
/// source rate (attTempoFreq) through SoundTouch. Its position and length
/// are the source's, in the source's time. A slid pitch or source rate
/// reaches SoundTouch from the layer thread, a block or so behind the slide,
/// so that rendering never computes SoundTouch's filters.

constexpr uint32_t kSoundFxFreeSource = 0x10000;  // freeing the tempo stream frees its source

/// source: a decode channel in no mixer (seDecode, seAlready).
[[nodiscard]] THSound SoundTempoCreate(THSound source, uint32_t flags);
/// The source of a tempo stream; 0 with seHandle.
[[nodiscard]] THSound SoundTempoGetSource(THSound tempo);
