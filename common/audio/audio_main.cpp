#include "audio/audio_main.h"

#include <mutex>

#include "foundation/hx_mainthread.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"

TAudio* Audio = nullptr;

namespace {

// The report callback and the live manager, read by the device notifications.
std::mutex GLock;  // guards GReport
TErrorReportCallback GReport;
TAudio* GLive = nullptr;  // main thread only

void Report(const QString& text) {
  TErrorReportCallback report;
  {
    std::lock_guard lock(GLock);
    report = GReport;
  }
  if (report) report(text);
}

}  // namespace

QString GetOutputName(int index) {
  static const char* const kNames[] = {"Main", "Monitor", "Prelisten", "Jingles", "Cart", "AUX1", "AUX2"};
  if (index >= 0 && index < 7) return QString::fromLatin1(kNames[index]);
  return QStringLiteral("Device %1").arg(index);
}

void CheckBassError(const QString& context) {
  const int32_t code = SoundErrorGetCode();
  if (code != seOK && code != seAlready) throw EAudioException(code, QStringLiteral("%d ") + context);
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
  {
    std::lock_guard lock(GLock);
    GReport = std::move(reportError);
  }
  // The no-sound device carries every decode channel the programs make.
  (void)SoundInit(0, static_cast<uint32_t>(FSystemIni->MixerFreq));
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
  // Closed from what each opening used, not from the settings as they are now.
  for (int i = 0; i < static_cast<int>(FOpened.size()); ++i) FreeOutput(i);
  if (SoundSetDevice(0)) (void)SoundFree();
  // An own settings object goes last: the closing above does not read it,
  // but nothing may outlive it that could.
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
  {
    std::unique_lock lock(FSplitterLock);
    TOpened& o = FOpened[static_cast<size_t>(outDev)];
    o = TOpened{item.Method, deviceIdx, item.DevType, item.DeviceID, item.Chan1, item.Chan2, -1};
  }
  if (mixer == 0) mixer = FMainMixer;
  int32_t result = seOK;
  try {
    const bool libraryPath = item.Method == kDevMethodOwn ||
                             (item.Method == kDevMethodWasapi && (item.DevType == odRegular || item.IsDefault()));
    if (libraryPath)
      OpenLibraryPath(outDev, item, deviceIdx, mixer);
    else if (item.Method == kDevMethodWasapi)
      OpenMixerPath(outDev, item, deviceIdx, mixer);
    else if (item.Method == kDevMethodAsio)
      // No ASIO here: its driver list is empty, so no ASIO device can be found.
      throw EAudioException(seDevice, QStringLiteral("%d ASIO"));
  } catch (const EAudioException& e) {
    result = e.ErrCode();
  }
  std::unique_lock lock(FSplitterLock);
  FOutputs[static_cast<size_t>(outDev)].InitResult = result;
}

void TAudio::OpenLibraryPath(int outDev, const TOutputDevice& item, int deviceIdx, THSound mixer) {
  if (deviceIdx < 0 && !item.IsNoSound()) {
    // A device named in the host's settings (a Windows identifier) is not
    // among this machine's devices: say so and play on the default one.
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
  {
    std::unique_lock lock(FSplitterLock);
    FOpened[static_cast<size_t>(outDev)].Device = deviceIdx;
  }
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
  const int device = SoundDeviceOfWasapiIndex(deviceIdx);
  TSoundDeviceInfo info;
  (void)SoundGetDeviceInfo(device, info);
  CheckBassError(QStringLiteral("WASAPI_GetDeviceInfo"));
  if ((info.Flags & kSoundDeviceInit) == 0) {
    (void)SoundInit(device, static_cast<uint32_t>(std::max(0, item.SampleFreq)));
    CheckBassError(QStringLiteral("WASAPI_Init"));
  }
  {
    std::unique_lock lock(FSplitterLock);
    FOpened[static_cast<size_t>(outDev)].Device = device;
  }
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
  if (entry.Handle) (void)SoundChannelFree(entry.Handle);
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

void TAudio::ResetDeviceBuffer(int outDev) {
  std::shared_lock lock(FSplitterLock);
  if (outDev < 0 || outDev >= static_cast<int>(FOutputs.size())) return;
  if (const THSound h = FOutputs[static_cast<size_t>(outDev)].Handle) (void)SoundChannelPlay(h, true);
}

void TAudio::DeviceNotify(int device, uint32_t event, void*) {
  if (event != kSoundDeviceLost) return;
  // On the layer's thread: the work is the main thread's.
  Queue([device] {
    if (GLive && !GLive->FDestroying) GLive->DeviceLost(device);
  });
}

void TAudio::DeviceLost(int device) {
  std::vector<int> lost;
  {
    std::shared_lock lock(FSplitterLock);
    for (size_t i = 0; i < FOpened.size(); ++i)
      if (FOpened[i].Device == device) lost.push_back(static_cast<int>(i));
  }
  // The outputs keep their mixers: opening them again resumes them.
  for (int i : lost)
    Report(QStringLiteral("Playback device disconnected (%1). Sound processing stopped. ").arg(GetOutputName(i)));
}
