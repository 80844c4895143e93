#include "audio/audio_main.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "audio/HxInput.h"
#include "foundation/com_bootstrap.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_thread.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_playersettings.h"
#include "platform/sound/device_catalog.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_codecs.h"
#include "platform/sound/sound_effects.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_userstream.h"

TAudio* Audio = nullptr;

namespace {

// The report callback and the live manager, read by the device notifications.
std::mutex GLock;  // guards GReport and GPlugins
TErrorReportCallback GReport;
std::unique_ptr<QStringList> GPlugins;  // what LoadBassPlugins kept
TAudio* GLive = nullptr;  // main thread only

std::atomic<bool> gDeviceNotFoundReported{false};

void Report(const QString& text) {
  TErrorReportCallback report;
  {
    std::lock_guard lock(GLock);
    report = GReport;
  }
  if (report) report(text);
}

// Runs each buffer of the mixer through the dummy stream's effect chain.
void MainDSPProc(THSound, THSound, float* buffer, uint32_t length, void* user) {
  (void)SoundChannelGetData(static_cast<THSound>(reinterpret_cast<uintptr_t>(user)), buffer, length);
}

}  // namespace

/// Reopens a lost main output after a delay: waits on its own thread, does
/// the device work on the main thread, and does nothing once the manager
/// is being freed (the manager terminates and waits for it).
class TReinitThread final : public THxThread {
public:
  TReinitThread(int idx, int delayMs)
      : THxThread(true, QStringLiteral("DeviceReinit")), FIdx(idx), FDelay(delayMs) {}
  ~TReinitThread() override { TerminateAndWait(); }
  /// The last failure's text; empty when the reopening worked.
  QString Err() const {
    std::lock_guard lock(FLock);
    return FErr;
  }

protected:
  void Execute() override {
    {
      std::unique_lock lock(FLock);
      FWake.wait_for(lock, std::chrono::milliseconds(FDelay), [this] { return Terminated(); });
    }
    if (Terminated()) return;
    Synchronize([this] { Reopen(); });
  }
  void TerminatedSet() override {
    std::lock_guard lock(FLock);
    FWake.notify_all();
  }

private:
  // Main thread.
  void Reopen() {
    TAudio* audio = GLive;
    if (!audio || audio->FDestroying || Terminated()) return;
    QString err;
    try {
      audio->InitMainOutputs(FIdx);
      const TSplitterArray outs = audio->Outputs();
      if (FIdx < static_cast<int>(outs.size())) {
        audio->SetVolume(FIdx, outs[static_cast<size_t>(FIdx)].Volume);
        // The opening keeps its error as a result; a failed reopening is
        // still a failure to the user.
        if (const int32_t code = outs[static_cast<size_t>(FIdx)].InitResult; code != 0)
          err = GetAudioErrorText(code, true);
      }
    } catch (const EAudioException& e) {
      err = e.Message();
    }
    {
      std::lock_guard lock(FLock);
      FErr = err;
    }
    if (!err.isEmpty()) Report(QStringLiteral("Unable to reinit device: %1").arg(err));
  }

  const int FIdx;
  const int FDelay;  // ms
  mutable std::mutex FLock;  // guards FErr; FWake waits on it
  std::condition_variable FWake;
  QString FErr;
};

QString GetOutputName(int index) {
  static const char* const kNames[] = {"Main", "Monitor", "Prelisten", "Jingles", "Cart", "AUX1", "AUX2"};
  if (index >= 0 && index < 7) return QString::fromLatin1(kNames[index]);
  return QStringLiteral("Device %1").arg(index);
}

void CheckBassError(const QString& context) {
  const int32_t code = SoundErrorGetCode();
  if (code != seOK && code != seAlready) throw EAudioException(code, QStringLiteral("%d ") + context);
}

void CheckAsioError() {
  const int32_t code = SoundErrorGetCode();
  if (code != seOK && code != seAlready) throw EAudioException(code);
}

void LoadBassPlugins(const QString&, bool keepList) {
  auto list = std::make_unique<QStringList>(SoundDecoderNames());
  std::lock_guard lock(GLock);
  GPlugins = keepList ? std::move(list) : nullptr;
}

void ResetDeviceNotFoundReport() { gDeviceNotFoundReported.store(false); }

QStringList LoadedBassPlugins() {
  std::lock_guard lock(GLock);
  return GPlugins ? *GPlugins : QStringList();
}

void TSplitter::BufferReset() const {
  if (Handle) (void)SoundSplitStreamReset(Handle);
}

void TSplitter::Clear() {
  Handle = 0;
  Splitter = 0;
  VolFX = 0;
  InitResult = 0;
}


TAudio::TAudio(TSystemIni* systemIni, TErrorReportCallback reportError) {
  if (!systemIni) {
    FOwnSystemIni = std::make_unique<TSystemIni>();
    systemIni = FOwnSystemIni.get();
  }
  FSystemIni = systemIni;
  THxInput::SetErrorReportCallback(reportError);
  {
    std::lock_guard lock(GLock);
    GReport = std::move(reportError);
  }
  // The no-sound device carries every decode channel the programs make.
  (void)SoundInit(0, static_cast<uint32_t>(FSystemIni->MixerFreq));
  // The layer renders on one update thread per device and mixes in float
  // always; the library options for file buffers, codecs and text forms
  // have no counterpart here.
  (void)SoundSetConfig(kSoundConfigUpdatePeriod, 20);
  SoundInstallDeviceCatalog();
  GLive = this;
  SoundSetDeviceNotify(&TAudio::DeviceNotify, nullptr);
}

TAudio::~TAudio() {
  FDestroying = true;
  SoundSetDeviceNotify(nullptr, nullptr);
  if (GLive == this) GLive = nullptr;
  if (Audio == this) Audio = nullptr;  // queued work must not reach a freed manager
  // A reinit thread may be waiting out its delay or be queued on the main
  // thread: it wakes, finds no manager and ends.
  for (auto& t : FReinit) t->Terminate();
  FReinit.clear();
  FMics.clear();
  FLineIns.clear();
  // Closed from what each opening used, not from the settings as they are now.
  for (int i = 0; i < static_cast<int>(FOpened.size()); ++i) FreeOutput(i);
  for (THSound h : {FMainMixerDSPChan, FMicMixerSplit, FMusicMixer, FMicMixer, FMainMixer})
    if (h) (void)SoundChannelFree(h);
  if (SoundSetDevice(0)) (void)SoundFree();
  THxInput::SetErrorReportCallback(nullptr);
  // An own settings object goes last: everything above may read it.
  FOwnSystemIni.reset();
}

void TAudio::EnsureOutputs() {
  std::unique_lock lock(FSplitterLock);
  const size_t n = static_cast<size_t>(std::max(0, FSystemIni->OutputDevice.Count()));
  if (FOutputs.size() < n) FOutputs.resize(n);
  if (FOpened.size() < n) FOpened.resize(n);
}

TSplitterArray TAudio::Outputs() const {
  std::shared_lock lock(FSplitterLock);
  return FOutputs;
}

int TAudio::OutputDevice(int outDev) const {
  std::shared_lock lock(FSplitterLock);
  return outDev >= 0 && outDev < static_cast<int>(FOpened.size()) ? FOpened[static_cast<size_t>(outDev)].Device : -1;
}

void TAudio::SetOpenedDevice(int outDev, int device) {
  std::unique_lock lock(FSplitterLock);
  FOpened[static_cast<size_t>(outDev)].Device = device;
}

void TAudio::InitOutput(int outDev, THSound mixer) {
  EnsureOutputs();
  if (outDev < 0 || outDev >= FSystemIni->OutputDevice.Count()) return;
  // Opening an open output again first closes it: the old split would
  // otherwise go on playing with nobody holding it.
  {
    std::shared_lock lock(FSplitterLock);
    const bool open = FOutputs[static_cast<size_t>(outDev)].Handle != 0 || FOpened[static_cast<size_t>(outDev)].Device >= 0;
    lock.unlock();
    if (open) FreeOutput(outDev);
  }
  TOutputDevice& item = FSystemIni->OutputDevice[outDev];
  const int deviceIdx = item.DeviceIdx();
  item.PrevMethod = item.Method;
  item.PrevDeviceIdx = deviceIdx;
  item.PrevChan1 = item.Chan1;
  item.PrevChan2 = item.Chan2;
  const bool libraryPath = item.Method == kDevMethodOwn ||
                           (item.Method == kDevMethodWasapi && (item.DevType == odRegular || item.IsDefault()));
  const TPath path = libraryPath                         ? pathLibrary
                     : item.Method == kDevMethodWasapi ? pathMixer
                     : item.Method == kDevMethodAsio   ? pathAsio
                                                       : pathNone;
  {
    std::unique_lock lock(FSplitterLock);
    FOpened[static_cast<size_t>(outDev)] =
        TOpened{item.Method, deviceIdx, item.DevType, item.DeviceID, item.Chan1, item.Chan2, -1, path};
  }
  if (mixer == 0) mixer = FMainMixer;
  int32_t result = seOK;
  try {
    switch (path) {
      case pathLibrary: OpenLibraryPath(outDev, item, deviceIdx, mixer); break;
      case pathMixer: OpenMixerPath(outDev, item, deviceIdx, mixer); break;
      case pathAsio: OpenAsioPath(outDev, item, deviceIdx, mixer); break;
      case pathNone: break;
    }
  } catch (const EAudioException& e) {
    result = e.ErrCode();
  }
  std::unique_lock lock(FSplitterLock);
  FOutputs[static_cast<size_t>(outDev)].InitResult = result;
}

void TAudio::OpenLibraryPath(int outDev, const TOutputDevice& item, int deviceIdx, THSound mixer) {
  if (deviceIdx < 0 && !item.IsNoSound()) {
    // A device named in the host's settings (a Windows identifier) is not
    // among this machine's devices: say so once (every prelisten opens the
    // output again) and play on the default one.
    if (!gDeviceNotFoundReported.exchange(true))
      Report(QStringLiteral("'%1' Playback device not found (%2), using the default device.")
                 .arg(GetOutputName(outDev), item.DeviceName2.isEmpty() ? item.DeviceID : item.DeviceName2));
    deviceIdx = 1;
    std::unique_lock lock(FSplitterLock);
    FOpened[static_cast<size_t>(outDev)].DeviceIdx = deviceIdx;
  }
  TSoundDeviceInfo info;
  (void)SoundGetDeviceInfo(deviceIdx, info);
  CheckBassError(QStringLiteral("GetDeviceInfo"));
  if ((info.Flags & kSoundDeviceInit) == 0) {
    (void)SoundInit(deviceIdx, static_cast<uint32_t>(std::max(0, item.SampleFreq)));
    CheckBassError(QStringLiteral("Init"));
  }
  SetOpenedDevice(outDev, deviceIdx);
  (void)SoundSetDevice(deviceIdx);
  CheckBassError(QStringLiteral("SetDevice"));
  (void)SoundSetConfig(kSoundConfigBuffer, static_cast<uint32_t>(std::clamp(item.BufSize, 10, 5000)));
  CheckBassError(QStringLiteral("SetConfig"));
  if (deviceIdx == 0) return;  // no sound: decode only
  const THSound split = SoundSplitStreamCreate(mixer, item.Speakers | kSoundSampleFloat);
  {
    std::unique_lock lock(FSplitterLock);
    FOutputs[static_cast<size_t>(outDev)].Handle = split;
  }
  CheckBassError(QStringLiteral("SplitStreamCreate"));
  (void)SoundChannelPlay(split, true);
  CheckBassError(QStringLiteral("ChannelPlay"));
}

// The WASAPI-like path: a mixer of the output's own plays on the device and
// takes a split of the source mixer as its only source.
void TAudio::OpenMixerPath(int outDev, const TOutputDevice& item, int deviceIdx, THSound mixer) {
  if (deviceIdx < 0) throw EAudioException(seDevice, QStringLiteral("%d WASAPI device"));
  {
    const std::vector<TWasapiDeviceEntry> list = CurrentDeviceCatalog()->WasapiDevices();
    if (deviceIdx < static_cast<int>(list.size()) && list[static_cast<size_t>(deviceIdx)].Input)
      throw EAudioException(-2, QStringLiteral("%d WASAPI input device"));
  }
  const int device = SoundDeviceOfWasapiIndex(deviceIdx);
  TSoundDeviceInfo info;
  (void)SoundGetDeviceInfo(device, info);
  CheckBassError(QStringLiteral("WASAPI_GetDeviceInfo"));
  if ((info.Flags & kSoundDeviceInit) == 0) {
    const uint32_t freq = static_cast<uint32_t>(std::max(0, item.SampleFreq));
    if (!SoundInit(device, freq, item.Exclusive ? kSoundInitExclusive : 0) && item.Exclusive &&
        SoundErrorGetCode() != seAlready) {
      Report(QStringLiteral("'%1' Unable to init device in exclusive mode, using shared.").arg(GetOutputName(outDev)));
      (void)SoundInit(device, freq);
    }
    CheckBassError(QStringLiteral("WASAPI_Init"));
  }
  SetOpenedDevice(outDev, device);
  (void)SoundSetDevice(device);
  CheckBassError(QStringLiteral("WASAPI_SetDevice"));
  (void)SoundSetConfig(kSoundConfigBuffer, static_cast<uint32_t>(std::clamp(item.BufSize, 10, 5000)));
  TSoundInfo devInfo;
  (void)SoundGetInfo(devInfo);
  CheckBassError(QStringLiteral("WASAPI_GetInfo"));
  const THSound handle = SoundMixerStreamCreate(devInfo.Freq, devInfo.Chans, kSoundSampleFloat | kSoundMixerNonstop);
  CheckBassError(QStringLiteral("Mixer_StreamCreate"));
  const THSound split = SoundSplitStreamCreate(mixer, kSoundStreamDecode | kSoundSampleFloat);
  {
    std::unique_lock lock(FSplitterLock);
    FOutputs[static_cast<size_t>(outDev)].Handle = handle;
    FOutputs[static_cast<size_t>(outDev)].Splitter = split;
  }
  CheckBassError(QStringLiteral("Split_StreamCreate"));
  (void)SoundMixerStreamAddChannel(handle, split, item.Speakers);
  CheckBassError(QStringLiteral("Mixer_StreamAddChannel"));
  (void)SoundChannelPlay(handle, true);
  CheckBassError(QStringLiteral("WASAPI_Start"));
}

// The ASIO-like path: a device of the low-latency host API plays a split of
// the mixer, whose volume is an effect on it. Its two channels are the
// device's pair; the channel numbers of the settings are kept for the closing.
void TAudio::OpenAsioPath(int outDev, const TOutputDevice& item, int deviceIdx, THSound mixer) {
  const int device = deviceIdx < 0 ? -1 : SoundDeviceOfAsioIndex(deviceIdx);
  if (device < 0) throw EAudioException(seDevice);
  TSoundDeviceInfo info;
  (void)SoundGetDeviceInfo(device, info);
  CheckAsioError();
  if ((info.Flags & kSoundDeviceInit) == 0) {
    (void)SoundInit(device, static_cast<uint32_t>(std::max(0, item.SampleFreq)));
    CheckAsioError();
  }
  SetOpenedDevice(outDev, device);
  (void)SoundSetDevice(device);
  CheckAsioError();
  const THSound split = SoundSplitStreamCreate(mixer, item.Speakers | kSoundSampleFloat);
  {
    std::unique_lock lock(FSplitterLock);
    FOutputs[static_cast<size_t>(outDev)].Handle = split;
  }
  CheckBassError(QStringLiteral("Split_StreamCreate"));
  const THSound fx = SoundChannelSetFX(split, fxVolume, 1);
  {
    std::unique_lock lock(FSplitterLock);
    FOutputs[static_cast<size_t>(outDev)].VolFX = fx;
  }
  CheckBassError(QStringLiteral("ChannelSetFX"));
  (void)SoundChannelPlay(split, true);
  CheckAsioError();
}

void TAudio::FreeOutput(int outDev) {
  TOpened opened;
  TSplitter entry;
  {
    std::unique_lock lock(FSplitterLock);
    if (outDev < 0 || outDev >= static_cast<int>(FOpened.size())) return;
    opened = FOpened[static_cast<size_t>(outDev)];
    if (opened.Method > 2 || opened.DeviceIdx < 0) return;
    entry = FOutputs[static_cast<size_t>(outDev)];
    FOutputs[static_cast<size_t>(outDev)].Clear();
    FOpened[static_cast<size_t>(outDev)] = TOpened{};
  }
  if (entry.Splitter) (void)SoundChannelFree(entry.Splitter);
  if (entry.Handle) (void)SoundChannelFree(entry.Handle);  // its volume effect goes with it
  // Its device, unless another open output still plays on it: closing the
  // prelisten must not silence the main output on the same card.
  if (opened.Device > 0) {
    bool shared = false;
    {
      std::shared_lock lock(FSplitterLock);
      for (const TOpened& o : FOpened) shared |= o.Device == opened.Device;
    }
    if (!shared && SoundSetDevice(opened.Device)) (void)SoundFree();
  }
}

void TAudio::InitMainOutputs(int outDev) {
  (void)SoundInit(0, static_cast<uint32_t>(FSystemIni->MixerFreq));
  EnsureOutputs();
  for (int i = 0; i < FSystemIni->OutputDevice.Count(); ++i) {
    if (outDev != -1 && i != outDev) continue;
    const TOutputDevice& item = FSystemIni->OutputDevice[i];
    if (item.DevType != odMixer) continue;
    FreeOutput(i);
    if (item.Method != kDevMethodNone && (item.Method != kDevMethodOwn || item.DeviceIdx() != 0)) InitOutput(i, 0);
  }
  (void)SoundSetDevice(0);
}

void TAudio::ResetDeviceBuffer(int outDev) {
  std::shared_lock lock(FSplitterLock);
  if (outDev < 0 || outDev >= static_cast<int>(FOutputs.size())) return;
  if (const THSound h = FOutputs[static_cast<size_t>(outDev)].Handle) (void)SoundChannelPlay(h, true);
}

void TAudio::SetVolume(int outDev, int volume) {
  EnsureOutputs();
  TOpened opened;
  TSplitter entry;
  {
    std::shared_lock lock(FSplitterLock);
    if (outDev < 0 || outDev >= static_cast<int>(FOutputs.size())) return;
    opened = FOpened[static_cast<size_t>(outDev)];
    entry = FOutputs[static_cast<size_t>(outDev)];
  }
  // The handle follows the path the output was opened on, which the
  // settings may no longer name.
  // The logarithmic curve (the library's volume curve on every path) maps
  // 0..100 onto -100 dB..0 dB.
  const float factor = FSystemIni->Lg && volume != 0 ? static_cast<float>(std::pow(10.0, (volume - 100) / 20.0))
                                                     : static_cast<float>(volume) / 100.0f;
  if (opened.Path == pathLibrary && entry.Handle) {
    (void)SoundChannelSetAttribute(entry.Handle, attVol, factor);
  } else if (opened.Path == pathMixer && entry.Splitter) {
    (void)SoundChannelSetAttribute(entry.Splitter, attVol, factor);
  } else if (opened.Path == pathAsio && entry.VolFX) {
    TSoundVolumeParams p;
    p.Channel = 0;  // the global volume
    p.Volume = factor;
    (void)SoundFXSetParameters(entry.VolFX, p);
  }
  std::unique_lock lock(FSplitterLock);
  FOutputs[static_cast<size_t>(outDev)].Volume = volume;
}

void TAudio::InitMixer() {
  (void)SoundSetDevice(0);
  const uint32_t freq = static_cast<uint32_t>(std::max(1, FSystemIni->MixerFreq));
  constexpr uint32_t kDecodeFloat = kSoundStreamDecode | kSoundSampleFloat;
  const uint32_t musicFlags = kDecodeFloat | (FSystemIni->ProduceSilence ? kSoundMixerNonstop : 0);
  FMainMixer = SoundMixerStreamCreate(freq, 2, kDecodeFloat);
  FMusicMixer = SoundMixerStreamCreate(freq, 2, musicFlags);
  FMicMixer = SoundMixerStreamCreate(freq, 2, kDecodeFloat);
  FMicMixerSplit = SoundSplitStreamCreate(FMicMixer, kDecodeFloat);
  if (FSystemIni->MicLocalMute) (void)SoundChannelSetAttribute(FMicMixerSplit, attVol, 0.0f);
  (void)SoundMixerStreamAddChannel(FMainMixer, FMicMixerSplit, 0);
  (void)SoundMixerStreamAddChannel(FMainMixer, FMusicMixer, 0);
  FMainMixerDSPChan = SoundStreamCreateDummy(freq, 2, musicFlags);
  SetMainDSP();
  FMixerStart = TickCount64();
  AddLPF();
  AddHPF();
}

void TAudio::SetMainDSP() {
  const THSound chan = FSystemIni->SeparateMicAndMusicDSP ? FMusicMixer : FMainMixer;
  if (FMainDSP) (void)SoundChannelRemoveDSP(FMainDSPChan, FMainDSP);
  FMainDSPChan = chan;
  FMainDSP = SoundChannelSetDSP(chan, &MainDSPProc, reinterpret_cast<void*>(static_cast<uintptr_t>(FMainMixerDSPChan)), 2);
}

void TAudio::SetFilter(THSound& fx, bool use, int filter, int centre) {
  if (!fx && use) fx = SoundChannelSetFX(FMainMixer, fxBQF, 900);
  else if (fx && !use) {
    (void)SoundChannelRemoveFX(FMainMixer, fx);
    fx = 0;
  }
  if (!fx) return;
  TSoundBQFParams p;
  p.Filter = filter;
  p.Center = static_cast<float>(centre);
  p.Gain = 0;
  p.Bandwidth = 2.0f;
  p.Q = 0;
  p.Shelf = 0;
  p.Channel = kSoundFxAllChannels;
  (void)SoundFXSetParameters(fx, p);
}

void TAudio::AddLPF() { SetFilter(FLPF, PlayerIni().UseLPF, bqfLowPass, PlayerIni().LPFCutOffFreq); }

void TAudio::AddHPF() { SetFilter(FHPF, PlayerIni().UseHPF, bqfHighPass, PlayerIni().HPFCutOffFreq); }

void TAudio::UpdateMixerFlags() {
  if (!FMusicMixer) return;
  (void)SoundChannelFlags(FMusicMixer, FSystemIni->ProduceSilence ? kSoundMixerNonstop : 0, kSoundMixerNonstop);
}

// ---------------------------------------------------------------------------
// Inputs

namespace {

void PlaceInput(std::vector<std::unique_ptr<THxInput>>& list, int idx, int dev) {
  if (idx < 0) return;
  if (static_cast<int>(list.size()) <= idx) list.resize(static_cast<size_t>(idx) + 1);
  auto& entry = list[static_cast<size_t>(idx)];
  if (!entry) entry = std::make_unique<THxInput>();
  entry->SetInputIdx(dev);
}

THxInput* InputAt(const std::vector<std::unique_ptr<THxInput>>& list, int idx) {
  if (idx < 0 || idx >= static_cast<int>(list.size())) return nullptr;
  return list[static_cast<size_t>(idx)].get();
}

}  // namespace

void TAudio::InitInputs() {
  InitMic(0, 0);
  InitLine(0, 1);
  InitLine(1, 2);
  InitLine(2, 3);
}

void TAudio::InitMic(int micIdx, int micDev) { PlaceInput(FMics, micIdx, micDev); }
void TAudio::InitLine(int lineIdx, int lineDev) { PlaceInput(FLineIns, lineIdx, lineDev); }
THxInput* TAudio::GetMic(int idx) const { return InputAt(FMics, idx); }
THxInput* TAudio::GetLine(int idx) const { return InputAt(FLineIns, idx); }

void TAudio::FreeMic(int micIdx) {
  if (micIdx >= 0 && micIdx < static_cast<int>(FMics.size())) FMics[static_cast<size_t>(micIdx)].reset();
}

// ---------------------------------------------------------------------------
// Device notifications

void TAudio::DeviceNotify(int device, uint32_t event, void*) {
  if (event == kSoundDeviceRateChanged) {
    Queue([device] {
      if (GLive && !GLive->FDestroying) GLive->DeviceRateChanged(device);
    });
    return;
  }
  if (event != kSoundDeviceLost && event != kSoundDeviceDisabled) return;
  TSoundDeviceInfo info;
  if (!SoundGetDeviceInfo(device, info)) return;
  // A switched-off device gets time to come back; a failed one is reopened at once.
  const int delay = event == kSoundDeviceDisabled ? 5000 : 10;
  // On the layer's thread: the work is the main thread's.
  Queue([device, delay, name = info.Name] {
    if (GLive && !GLive->FDestroying) GLive->DeviceGone(device, name, delay);
  });
}

void TAudio::DeviceRateChanged(int device) {
  int asioIdx = -1;
  {
    std::shared_lock lock(FSplitterLock);
    for (const TOpened& o : FOpened)
      if (o.Device == device && o.Path == pathAsio) asioIdx = o.DeviceIdx;
  }
  // Only the ASIO-like outputs depend on the device's rate being theirs.
  if (asioIdx >= 0)
    (void)MyMessageBox(QStringLiteral("ASIO Device sample rate changed. Device: %1").arg(asioIdx), QStringLiteral("Asio"),
                       MB_ICONWARNING);
}

void TAudio::DeviceGone(int device, const QString& deviceName, int delayMs) {
  std::vector<int> gone;
  {
    std::shared_lock lock(FSplitterLock);
    for (size_t i = 0; i < FOpened.size(); ++i)
      if (FOpened[i].Device == device) gone.push_back(static_cast<int>(i));
  }
  std::erase_if(FReinit, [](const std::unique_ptr<TReinitThread>& t) { return t->Finished(); });
  for (int i : gone) {
    // The dead device is closed now, so that any reopening opens it anew;
    // the mixers stay and resume when it plays again.
    FreeOutput(i);
    QString text = QStringLiteral("Playback device disconnected (%1). Sound processing stopped. ").arg(GetOutputName(i));
    const bool reinit = i == 0 || i == 1;
    if (reinit) text += QStringLiteral("Attempt to reinit device (%1).").arg(deviceName);
    Report(text);
    if (reinit) {
      auto t = std::make_unique<TReinitThread>(i, delayMs);
      t->Start();
      FReinit.push_back(std::move(t));
    }
  }
}
