#pragma once

#include <cstdint>

#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_handles.h"

/// Streams whose data comes from the caller: a procedure the layer calls
/// (user stream), data the caller pushes (push stream), or none at all
/// (dummy stream, whose GetData runs the caller's buffer through its
/// chain). Without kSoundSampleFloat the data is 16-bit signed; the layer
/// turns it into floats, as every channel's output is float.

/// A user stream procedure's result: bytes written, or-ed with this at the end.
constexpr uint32_t kSoundStreamProcEnd = 0x80000000;
/// Fills up to lengthBytes of buffer; called on the rendering thread.
using TSoundStreamProc = uint32_t (*)(THSound handle, void* buffer, uint32_t lengthBytes, void* user);

/// freq 1..384000 (seFreq), 1..8 channels (seParam), proc required.
[[nodiscard]] THSound SoundStreamCreateUser(uint32_t freq, uint32_t chans, uint32_t flags, TSoundStreamProc proc,
                                            void* user);
[[nodiscard]] THSound SoundStreamCreatePush(uint32_t freq, uint32_t chans, uint32_t flags);
[[nodiscard]] THSound SoundStreamCreateDummy(uint32_t freq, uint32_t chans, uint32_t flags);
/// Appends data to a push stream (lengthBytes may be or-ed with
/// kSoundStreamProcEnd: no more data will come). Returns the bytes queued
/// and not yet read; -1 on error (seNotAvail for data after the end mark).
int64_t SoundStreamPutData(THSound handle, const void* data, uint32_t lengthBytes);
/// Drops what a push stream has queued.
bool SoundStreamClearData(THSound handle);
