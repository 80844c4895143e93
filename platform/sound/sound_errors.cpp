/*
 * Keeps one last error code per thread, read and set here.
 */
#include "platform/sound/sound_errors.h"

namespace {
thread_local int32_t tLastError = seOK;
}

int32_t SoundErrorGetCode() noexcept { return tLastError; }

void SoundSetError(int32_t code) noexcept { tLastError = code; }
