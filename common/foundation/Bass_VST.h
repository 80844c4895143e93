#pragma once

#include <QString>
#include <cstdint>

/// Run-time binding of the audio library's VST add-on, for the effect
/// chains' VST items. The add-on is only ever loaded from an absolute path
/// (by default "bass_vst.dll" in the program folder), never through the
/// system's library search. It is a Windows library: on this system such a
/// file is refused with a log line and VST items stay inactive; a native
/// library with the same entry points would be bound.
///
/// Any thread; the binding stays loaded once bound, until UnloadBassVst.

/// The bound entry points. Handles are the sound layer's 32-bit handles;
/// Booleans are the add-on's 32-bit ones (non-zero = true).
struct TBassVstApi {
  uint32_t (*ChannelSetDSP)(uint32_t channel, const void* file, uint32_t flags, int32_t priority);
  int32_t (*ChannelRemoveDSP)(uint32_t channel, uint32_t vst);
  int32_t (*EmbedEditor)(uint32_t vst, void* parentWindow);
  int32_t (*GetInfo)(uint32_t vst, void* info);
  float (*GetParam)(uint32_t vst, int32_t index);                  // 0..1
  int32_t (*SetParam)(uint32_t vst, int32_t index, float value);  // value 0..1
  int32_t (*GetParamCount)(uint32_t vst);
  int32_t (*GetParamInfo)(uint32_t vst, int32_t index, void* info);
};

/// What GetParamInfo fills in for one parameter: 8-bit texts, each ending
/// with a 0 byte within its 16.
struct TBassVstParamInfo {
  char Name[16];     // e.g. "Room size"
  char Unit[16];     // e.g. "dB"
  char Display[16];  // the present value as the plug-in shows it
  float DefaultValue;  // 0..1
};

/// The library LoadBassVst loads: "bass_vst.dll" in the program folder.
[[nodiscard]] QString BassVstLibraryPath();
/// Loads BassVstLibraryPath() and binds the eight entry points; true when
/// bound (or already bound). Every failure is logged and gives false with
/// nothing left loaded.
bool LoadBassVst();
/// The same for a given library; a relative path is refused.
bool LoadBassVstFrom(const QString& absolutePath);
/// Frees the library when loaded.
void UnloadBassVst();
[[nodiscard]] bool IsBassVstLoaded();
/// The bound entry points; null while not loaded.
[[nodiscard]] const TBassVstApi* BassVstApi();
