#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sound/sound_errors.h"

class ISoundBackend;

/// Sound devices. The device list has fixed places: 0 "No sound" (channels
/// decode only, nothing is heard), 1 "Default" (the system's default output;
/// on a machine without a sound card the null device, said once in the log),
/// then the PortAudio outputs, then devices added with SoundAddDevice. Each
/// initialised device has an update thread that renders its playing
/// channels ahead into a ring buffer, and a device callback that only
/// copies from that ring.
///
/// The current device is per thread, as the callers select it before they
/// make playing channels; it starts as the last device initialised.

constexpr uint32_t kSoundDeviceEnabled = 1;
constexpr uint32_t kSoundDeviceDefault = 2;
constexpr uint32_t kSoundDeviceInit = 4;

struct TSoundDeviceInfo {
  QString Name;
  QString Driver;
  uint32_t Flags = 0;
};

/// Entries of the list; false with seDevice past its end.
bool SoundGetDeviceInfo(int device, TSoundDeviceInfo& info);
[[nodiscard]] int SoundDeviceCount();
/// Init flags.
constexpr uint32_t kSoundInitExclusive = 1;  // the device for this program alone (seBusy when refused)

/// freq 0 takes 48000. seAlready when the device is initialised already
/// (callers ignore it), seDevice for no such device, the back end's code
/// when it cannot be opened.
bool SoundInit(int device, uint32_t freq, uint32_t flags = 0);
/// Frees the current device; its playing channels stop.
bool SoundFree();
bool SoundSetDevice(int device);
/// The current device, -1 with seInit when none was initialised.
[[nodiscard]] int SoundGetDevice();

struct TSoundInfo {
  uint32_t Freq = 0;
  uint32_t Chans = 0;
  uint32_t LatencyMs = 0;  // the device's own latency plus the rendered-ahead buffer
  uint32_t BufferMs = 0;
  uint64_t LateBlocks = 0;  // periods the device asked for before they were rendered
  int64_t PlayedFrames = 0;  // the device's clock: frames handed to it (a flush skips ahead)
};
/// Figures of the current device; seInit when it is not initialised.
bool SoundGetInfo(TSoundInfo& info);

/// Options.
constexpr uint32_t kSoundConfigBuffer = 0;        // ms a device renders ahead (10..5000, 500 at start)
constexpr uint32_t kSoundConfigUpdatePeriod = 1;  // ms between renders (5..100, 20 at start)
/// 1: a device keeps running while nothing plays, so the first sound after
/// a pause is not delayed by the device starting again. The layer's devices
/// always run (they render silence), so 1 is the only value taken: 0 fails
/// with seParam.
constexpr uint32_t kSoundConfigDevNonstop = 2;
bool SoundSetConfig(uint32_t option, uint32_t value);
[[nodiscard]] uint32_t SoundGetConfig(uint32_t option);

/// Device events, delivered on the layer thread. A lost device failed (its
/// stream died, it was unplugged); a disabled one was switched off and may
/// come back. Either way it plays nothing until it is freed and opened again.
constexpr uint32_t kSoundDeviceLost = 1;
constexpr uint32_t kSoundDeviceDisabled = 2;
/// The device's rate was changed outside the program; it plays on.
constexpr uint32_t kSoundDeviceRateChanged = 3;
using TSoundDeviceNotifyProc = void (*)(int device, uint32_t event, void* user);
void SoundSetDeviceNotify(TSoundDeviceNotifyProc proc, void* user);

/// Appends a device to the list and returns its index.
int SoundAddDevice(std::shared_ptr<ISoundBackend> backend);
/// What "Default" opens from now on (null: the system's default again).
void SoundSetDefaultDevice(std::shared_ptr<ISoundBackend> backend);
/// Enumerates the PortAudio outputs once (the first device call does it).
void SoundEnumerateDevices();
/// The PortAudio input devices, for the record list.
[[nodiscard]] std::vector<TSoundDeviceInfo> SoundRecordDevices();
/// Installs the device catalog the settings resolve device names in,
/// reading this list as it is at each call: the own output list is this
/// list; the WASAPI-like list holds the outputs from index 2 (its index i
/// is device i + 2 here) and then the inputs; the ASIO-like driver list
/// holds the devices of the JACK host API (kSoundAsioHostApi).
void SoundInstallDeviceCatalog();
/// The device of an index of the WASAPI-like list's outputs.
[[nodiscard]] constexpr int SoundDeviceOfWasapiIndex(int index) { return index + 2; }
/// The host API whose devices stand in the ASIO-like driver list: like
/// ASIO, it gives a program the card's channels with low latency.
inline const QString kSoundAsioHostApi = QStringLiteral("JACK Audio Connection Kit");
/// The device of an index of the ASIO-like driver list; -1 with seDevice
/// when there is none.
[[nodiscard]] int SoundDeviceOfAsioIndex(int index);
