#pragma once

// The device manager: the logical outputs of the host's output table and
// the devices they are opened on, the main, music and microphone mixers,
// the microphone and line inputs, and the error-report callback through
// which device trouble reaches the program.
//
// Threads: every call is the main thread's, apart from Outputs, which any
// thread may call. The device layer's notifications arrive on its sync
// thread and are moved to the main thread; a lost device is reopened by a
// TReinitThread that waits on its own thread and does the device work on
// the main thread.
//
// An engine plays on output N by adding its channel to the mixer that
// output N plays: the main mixer (MainMixer, with MusicMixer and MicMixer
// as its sources) for the outputs opened by InitMainOutputs, or a mixer of
// the program's own handed to InitOutput(N, mixer).

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "foundation/BaseType.h"
#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_handles.h"

class THxInput;
class TReinitThread;

/// A text callback for device and input errors.
using TErrorReportCallback = std::function<void(const QString&)>;

/// One logical output: what was opened for it and how its last opening went.
struct TSplitter {
  THSound Handle = 0;    // the channel the device plays (the playing split, or the per-output mixer)
  THSound Splitter = 0;  // per-output mixer outputs only: the split of the source mixer it plays
  THSound VolFX = 0;     // ASIO-like outputs: the volume effect on Handle
  int32_t InitResult = 0;  // 0, or the error code of the last InitOutput (-2: the device is an input)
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
/// The same for the ASIO-like outputs, with the text "AudioException Code %d".
void CheckAsioError();

/// The format add-ons: FFmpeg decodes every format, so nothing is loaded;
/// the list of "loaded" names is what FFmpeg decodes. keepList False frees
/// the list again. folder is not searched: no file of it is ever loaded.
void LoadBassPlugins(const QString& folder, bool keepList);
/// The list LoadBassPlugins kept; empty when it kept none.
[[nodiscard]] QStringList LoadedBassPlugins();
/// A missing output device is reported once per process; tests start over.
void ResetDeviceNotFoundReport();

class TAudio : public TInputManager {
public:
  /// systemIni null: an own default settings object. The report callback is
  /// kept process-wide for the device notifications and the inputs.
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
  /// Re-opens the mixer output outDev (every one for -1) from the main mixer.
  void InitMainOutputs(int outDev);
  /// Restarts the output's channel from the start of its buffer, so that a
  /// new position is heard at once.
  void ResetDeviceBuffer(int outDev);
  /// A copy of the outputs, taken under the lock. Any thread.
  [[nodiscard]] TSplitterArray Outputs() const;
  /// The layer's device an opened output plays on; -1 when it is not open.
  [[nodiscard]] int OutputDevice(int outDev) const;
  /// Volume of an output in percent (0..100); a closed output only keeps
  /// it, and a reopening by the reinit thread applies it.
  void SetVolume(int outDev, int volume);

  /// Makes the main, music and microphone mixers (decode, at MixerFreq).
  void InitMixer();
  /// Runs the main DSP channel's effect chain on the music mixer (separate
  /// microphone and music processing) or on the main mixer.
  void SetMainDSP();
  /// Adds, updates or removes the main mixer's low-pass (high-pass) filter
  /// as the player settings say.
  void AddLPF();
  void AddHPF();
  /// Keeps the music mixer playing silence without sources, as ProduceSilence says.
  void UpdateMixerFlags();

  /// The microphone at entry 0 of the input table and the lines at 1..3.
  void InitInputs();
  void InitMic(int micIdx, int micDev);
  void InitLine(int lineIdx, int lineDev);
  /// The input, or null past the list's end or for an empty entry.
  [[nodiscard]] THxInput* GetMic(int idx) const;
  [[nodiscard]] THxInput* GetLine(int idx) const;
  void FreeMic(int micIdx);
  THxInput* GetLineInput(int inputIdx) override { return GetLine(inputIdx); }
  THxInput* GetMicInput(int inputIdx) override { return GetMic(inputIdx); }

  THSound MainMixer() const noexcept { return FMainMixer; }
  /// A dummy stream: its effect chain processes the main mix (or the music).
  THSound MainMixerDSPChan() const noexcept { return FMainMixerDSPChan; }
  THSound MusicMixer() const noexcept { return FMusicMixer; }
  THSound MicMixer() const noexcept { return FMicMixer; }
  THSound MicMixerSplit() const noexcept { return FMicMixerSplit; }
  /// Steady-clock milliseconds at which InitMixer ran.
  int64_t MixerStart() const noexcept { return FMixerStart; }

private:
  friend class TReinitThread;
  enum TPath : int { pathNone, pathLibrary, pathMixer, pathAsio };
  /// What an opening used, kept so that the closing matches it.
  struct TOpened {
    int32_t Method = -1;
    int32_t DeviceIdx = -1;
    TOutputDevType DevType = odNotUsed;
    QString DeviceID;
    int32_t Chan1 = -1, Chan2 = -1;
    int Device = -1;  // the layer's device it plays on
    TPath Path = pathNone;
  };
  void EnsureOutputs();
  void OpenLibraryPath(int outDev, const TOutputDevice& item, int deviceIdx, THSound mixer);
  void OpenMixerPath(int outDev, const TOutputDevice& item, int deviceIdx, THSound mixer);
  void OpenAsioPath(int outDev, const TOutputDevice& item, int deviceIdx, THSound mixer);
  void SetOpenedDevice(int outDev, int device);
  static void DeviceNotify(int device, uint32_t event, void* user);
  void DeviceGone(int device, const QString& deviceName, int delayMs);
  void DeviceRateChanged(int device);
  void SetFilter(THSound& fx, bool use, int filter, int centre);

  TSystemIni* FSystemIni = nullptr;
  std::unique_ptr<TSystemIni> FOwnSystemIni;
  THSound FMainMixer = 0;
  THSound FMicMixerSplit = 0;
  THSound FMusicMixer = 0;
  THSound FMicMixer = 0;
  THSound FMainDSP = 0;
  THSound FMainDSPChan = 0;
  THSound FMainMixerDSPChan = 0;
  int64_t FMixerStart = 0;
  THSound FLPF = 0, FHPF = 0;
  std::vector<std::unique_ptr<THxInput>> FMics, FLineIns;  // entries may be empty
  std::vector<std::unique_ptr<TReinitThread>> FReinit;     // running or finished, reaped on the next start
  // FSplitterLock guards FOutputs and FOpened; it is never held across a
  // call that waits for another thread.
  mutable std::shared_mutex FSplitterLock;
  TSplitterArray FOutputs;
  std::vector<TOpened> FOpened;
  bool FDestroying = false;
};

/// The program's device manager (set by the program; cleared when it is freed).
extern TAudio* Audio;
