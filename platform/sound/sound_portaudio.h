#pragma once

// Inside the sound layer: the PortAudio devices (ALSA, and JACK when its
// server runs).

#include <memory>
#include <vector>

#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_record.h"

/// The output devices, in PortAudio's order. Initialises PortAudio once.
std::vector<std::shared_ptr<ISoundBackend>> PortAudioOutputBackends();
/// The default output, or null on a machine without one.
std::shared_ptr<ISoundBackend> PortAudioDefaultBackend();
/// The input devices, in PortAudio's order.
std::vector<std::shared_ptr<ISoundCaptureBackend>> PortAudioInputBackends();
