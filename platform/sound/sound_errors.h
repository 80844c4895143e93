#pragma once

#include <cstdint>

/// Error codes of the sound layer. The numbers are fixed: they are shown to
/// users through the audio error texts and tested by callers (5 after a fade
/// to stop, 14 ignored everywhere, 23 for inputs, 40 for network streams).
enum TSoundError : int32_t {
  seOK = 0,
  seFileOpen = 2,     // the file cannot be opened, or it is no local regular file
  seDriver = 3,
  seInit = 8,         // the device has not been initialised
  seHandle = 5,       // no object has this handle (never made, or freed)
  seFormat = 6,       // sample format not supported
  seSSL = 10,
  seAlready = 14,     // callers ignore it
  seNoAudio = 17,     // the file holds no audio stream
  seType = 19,
  seParam = 20,       // an argument out of range (also a position past the end)
  seDevice = 23,
  seFreq = 25,
  seNotFile = 27,     // the call needs a file stream
  seNotAvail = 37,    // the value is not known (a length that cannot be told)
  seDecode = 38,      // the channel is, or is not, a decode channel as the call needs
  seNoDirectX = 39,
  seTimeout = 40,
  seFileFormat = 41,  // the content is no format we can read
  seSpeaker = 42,
  seCodec = 44,       // no decoder for the audio stream
  seBusy = 46,
  seProtocol = 48,
  seDenied = 49,
  seUnknown = -1,
};

/// The last error of the calling thread: every call of the layer sets it,
/// seOK on success. Each thread sees only its own calls.
[[nodiscard]] int32_t SoundErrorGetCode() noexcept;

/// Sets the calling thread's last error; used by the layer's own calls.
void SoundSetError(int32_t code) noexcept;
