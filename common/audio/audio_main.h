#pragma once

// The device manager: the logical outputs of the host's output table and
// the devices they are opened on, with the error-report callback through
// which device trouble reaches the program. This is its output part: what
// every program needs to play its prelisten output (output 2) from a mixer
// of its own.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "foundation/BaseType.h"
#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_handles.h"

/// A text callback for device and input errors.
using TErrorReportCallback = std::function<void(const QString&)>;

/// One logical output: what was opened for it and how its last opening went.
struct TSplitter {
  THSound Handle = 0;    // the channel the device plays (the playing split, or the per-output mixer)
  THSound Splitter = 0;  // per-output mixer outputs only: the split of the source mixer it plays
  THSound VolFX = 0;     // volume effect of an output whose volume is an effect
  int32_t InitResult = 0;  // 0, or the error code of the last InitOutput
  int32_t Volume = 100;    // last volume set, 0..100; survives re-opening

  /// Drops what the split has buffered (after a seek).
  void BufferReset() const;
  /// Forgets the handles and the result; keeps Volume.
  void Clear();
};
using TSplitterArray = std::vector<TSplitter>;

/// "Main", "Monitor", "Prelisten", "Jingles", "Cart", "AUX1", "AUX2", else "Device %d".
[[nodiscard]] QString GetOutputName(int index);

/// Raises EAudioException with the layer's last error when it is neither 0
/// nor 14 (already initialised); its text is the code, a blank and context.
void CheckBassError(const QString& context = QString());

class TAudio : public TInputManager {
public:
  /// systemIni null: an own default settings object. The report callback is
  /// kept process-wide for the device notifications.
  TAudio(TSystemIni* systemIni, TErrorReportCallback reportError);
  ~TAudio() override;
  TAudio(const TAudio&) = delete;
  TAudio& operator=(const TAudio&) = delete;

  /// Opens logical output outDev so that it plays mixer (0 = the main
  /// mixer). Library errors are not raised: they end up in InitResult.
  void InitOutput(int outDev, THSound mixer);
  /// Closes what InitOutput opened, from what was opened, not from the
  /// settings as they are now.
  void FreeOutput(int outDev);
  /// Restarts the output's channel from the start of its buffer, so that a
  /// new position is heard at once.
  void ResetDeviceBuffer(int outDev);
  /// A copy of the outputs, taken under the lock.
  [[nodiscard]] TSplitterArray Outputs() const;

  THSound MainMixer() const noexcept { return FMainMixer; }

  // The inputs belong to the input part of the manager; until it builds
  // them the lists are empty.
  THxInput* GetLineInput(int) override { return nullptr; }
  THxInput* GetMicInput(int) override { return nullptr; }

private:
  /// What an opening used, kept so that the closing matches it.
  struct TOpened {
    int32_t Method = -1;
    int32_t DeviceIdx = -1;
    TOutputDevType DevType = odNotUsed;
    QString DeviceID;
    int32_t Chan1 = -1, Chan2 = -1;
    int Device = -1;  // the layer's device it plays on
  };
  void EnsureOutputs();
  void OpenLibraryPath(int outDev, const TOutputDevice& item, int deviceIdx, THSound mixer);
  void OpenMixerPath(int outDev, const TOutputDevice& item, int deviceIdx, THSound mixer);
  static void DeviceNotify(int device, uint32_t event, void* user);
  void DeviceLost(int device);

  TSystemIni* FSystemIni = nullptr;
  std::unique_ptr<TSystemIni> FOwnSystemIni;
  THSound FMainMixer = 0;  // made by the main-mix part of the manager
  mutable std::shared_mutex FSplitterLock;  // guards FOutputs and FOpened
  TSplitterArray FOutputs;
  std::vector<TOpened> FOpened;
  bool FDestroying = false;
};

/// The program's device manager (set by the program; cleared when it is freed).
extern TAudio* Audio;
