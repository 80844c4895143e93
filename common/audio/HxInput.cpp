/*
 * Shares audio capture between the users of the input table. Each THxInput is matched by its
 * settings hash to one TInputSrc in a process-wide list; the source is created on demand and
 * destroyed once no user points at it. A source opens its device with its first channel. Its
 * capture callback copies each buffer into every user channel, reading the channel list from a
 * snapshot that main-thread changes replace. Frees signalled by the sound layer come back to the
 * main thread by source id, and errors go as text to one callback shared by all users.
 */
#include "audio/HxInput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/com_bootstrap.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_userstream.h"

namespace {

// 10 MiB: a push stream holding more than this unplayed is cleared in FanOut before the new buffer
// is added.
constexpr int64_t kMaxQueuedBytes = 10485760;  // a stalled consumer never holds more

// Process-wide, main thread: every source and every user.
std::vector<std::unique_ptr<TInputSrc>> GSources;
std::vector<THxInput*> GInputs;
// Starts at 1 and only grows, so an id that belonged to a destroyed source is never given to a new
// one.
uint64_t GNextSourceId = 1;

std::mutex GCallbackLock;  // guards GCallback
TErrorReportCallback GCallback;

/// "%s: %d (%s)": the message, the layer's last error and its description.
void ReportInputError(const QString& message) {
  const int32_t code = SoundErrorGetCode();
  TErrorReportCallback cb;
  {
    std::lock_guard lock(GCallbackLock);
    // The callback is copied under the lock and called outside it, so a callback that itself sets
    // a new callback cannot deadlock on GCallbackLock.
    cb = GCallback;
  }
  if (!cb) throw Exception(QStringLiteral("Error callback not set (input)."));
  cb(QStringLiteral("%1: %2 (%3)").arg(message).arg(code).arg(GetAudioErrorText(code, false)));
}

void FreeOrphanSources() {
  // A source survives only while some user's Input() points at it; erasing its unique_ptr runs the
  // destructor, which frees its channels and closes the device.
  std::erase_if(GSources, [](const std::unique_ptr<TInputSrc>& src) {
    return std::none_of(GInputs.begin(), GInputs.end(), [&](THxInput* i) { return i->Input() == src.get(); });
  });
}

}  // namespace

QString InputHash(int inputIdx) {
  TSystemIni& ini = SystemIni();
  // An index outside the table hashes as four -1 and three 0 fields, so every such index gets the
  // same hash and therefore the same source.
  int values[7] = {-1, -1, -1, -1, 0, 0, 0};
  if (inputIdx >= 0 && inputIdx < ini.Inputs.Count()) {
    const TInputDevice& d = ini.Inputs[inputIdx];
    values[0] = d.Chan1;
    values[1] = d.Chan2;
    values[2] = d.DeviceIdx();
    values[3] = d.Method;
    values[4] = d.Stereo;
    values[5] = d.EventDriven;
    values[6] = d.KeepAlive;
  }
  QString hash;
  // Each field is right-aligned in at least eight characters, so 3 becomes seven spaces and "3".
  for (int v : values) hash += QString::asprintf("%8d", v);
  return hash;
}

int InputSourceCount() { return static_cast<int>(GSources.size()); }

void TInputSrcBase::SetInputIdx(int value) {
  FInputIdx = value;
  FHash = InputHash(value);
}

// ---------------------------------------------------------------------------

TInputSrc::TInputSrc(int inputIdx) : FId(GNextSourceId++) {
  SetInputIdx(inputIdx);
  RebuildCopy();
}

TInputSrc::~TInputSrc() {
  while (!FChanList.empty()) StopChan(FChanList.back().Chan, false);
  CloseDevice();
}

TInputSrc* TInputSrc::Live(uint64_t id) {
  // Lookup by id rather than by pointer: a free sync queued for a destroyed source finds nothing,
  // even if a new source reuses the address.
  for (const auto& s : GSources)
    if (s->FId == id) return s.get();
  return nullptr;
}

const TInputDevice* TInputSrc::Item() const {
  TSystemIni& ini = SystemIni();
  if (FInputIdx < 0 || FInputIdx >= ini.Inputs.Count()) return nullptr;
  return &ini.Inputs[FInputIdx];
}

bool TInputSrc::KeepAlive() const {
  const TInputDevice* d = Item();
  return d && d->Method == kDevMethodAsio && d->KeepAlive;
}

void TInputSrc::RebuildCopy() {
  // The copy is built before the lock is taken, so the lock covers only the swap; a capture
  // callback still reading the old array keeps it alive through its own shared_ptr.
  auto copy = std::make_shared<const TChanArray>(FChanList);
  std::unique_lock lock(FData.L);
  FData.Chan = std::move(copy);
}

void TInputSrc::OpenDevice() {
  // A KeepAlive source that is already up is not reopened; otherwise the device, method and
  // channels are read again from the settings item.
  if (KeepAlive() && FDeviceInitialized) return;
  const TInputDevice* d = Item();
  FRecDev = d ? d->DeviceIdx() : -1;
  FRecApi = d ? d->Method : -1;
  FRecC1 = d ? d->Chan1 : -1;
  FRecC2 = d ? d->Chan2 : -1;
  try {
    if (FRecDev < 0) throw EInputAudioException(QStringLiteral("Input device error: No input device selected"));
    // The capture opens and starts in one step here; what can be checked
    // before it, the device's kind, is checked as the methods do.
    if (FRecApi == kDevMethodWasapi && SoundRecordOfWasapiIndex(FRecDev) < 0)
      throw EInputAudioException(QStringLiteral("WASAPI invalid input device selected"));
    if (FRecApi == kDevMethodAsio && SoundRecordOfAsioIndex(FRecDev) < 0)
      throw EInputAudioException(QStringLiteral("ASIO input device init error"));
    if (FRecApi != kDevMethodOwn && FRecApi != kDevMethodWasapi && FRecApi != kDevMethodAsio)
      throw EInputAudioException(QStringLiteral("Recording device init error"));
  } catch (const EInputAudioException& e) {
    ReportInputError(e.Message());
    return;
  }
  FDeviceInitialized = true;
  StartDevice();
}

void TInputSrc::StartDevice() {
  QString context = QStringLiteral("Input");
  FPrebufferBytes = 0;
  const TInputDevice* d = Item();
  try {
    if (FRecDev < 0 || !d) throw EInputAudioException(QStringLiteral("Invalid device selected"));
    FRec.Close();
    int device = -1;
    uint32_t freq = 0, chans = 2;
    switch (FRecApi) {
      case kDevMethodOwn:
        context = QStringLiteral("DS");
        device = FRecDev;
        chans = d->Stereo ? 2 : 1;
        freq = static_cast<uint32_t>(std::max(1, SystemIni().MixerFreq));
        break;
      case kDevMethodWasapi:
        context = QStringLiteral("WASAPI");
        device = SoundRecordOfWasapiIndex(FRecDev);
        freq = 44100;
        break;
      default:
        context = QStringLiteral("ASIO");
        device = SoundRecordOfAsioIndex(FRecDev);
        // Two channels only for a distinct second channel: Chan1 3 with Chan2 -1 or 3 captures
        // mono.
        chans = FRecC2 != -1 && FRecC2 != FRecC1 ? 2 : 1;
        freq = 0;  // the device's rate
        break;
    }
    if (device < 0) {
      SoundSetError(seDevice);
      throw EInputAudioException(QStringLiteral("Invalid device selected"));
    }
    if (FRec.Open(device, freq, chans, &TInputSrc::CaptureProc, this) != seOK)
      throw EInputAudioException(QStringLiteral("Unable to start the device"));
    FRate = FRec.Freq();
    FChannels = FRec.Chans();
    const int64_t bytesPerSec = int64_t{FRate} * FChannels * 4;
    // Rounded down to whole frames: MicPrebuffer 0.1 at 48000 Hz stereo gives 38400 bytes; a
    // WASAPI buffer of 20 ms at 44100 Hz stereo gives 7056; ASIO keeps 0.
    if (FRecApi == kDevMethodOwn)
      FPrebufferBytes = static_cast<int64_t>(PlayerIni().MicPrebuffer * static_cast<double>(bytesPerSec)) / (FChannels * 4) *
                        (FChannels * 4);
    else if (FRecApi == kDevMethodWasapi)
      FPrebufferBytes = int64_t{std::max(0, SystemIni().InputWasapiBufSize)} * bytesPerSec / 1000 / (FChannels * 4) *
                        (FChannels * 4);
  } catch (const EInputAudioException& e) {
    // Nothing captures: the device counts as closed, so the next channel tries again.
    FDeviceInitialized = false;
    ReportInputError(context + QStringLiteral(": ") + e.Message());
  }
}

void TInputSrc::CloseDevice() {
  FRec.Close();
  FDeviceInitialized = false;
}

THSound TInputSrc::GetNewChan(THxInput* s, uint32_t flags, bool dummy) {
  flags |= kSoundSampleFloat;
  try {
    if (FChanList.empty()) OpenDevice();
    if (flags & kSoundStreamDecode) (void)SoundSetDevice(0);
    THSound h = 0;
    if (FDeviceInitialized)
      h = dummy ? SoundStreamCreateDummy(FRate, FChannels, flags) : SoundStreamCreatePush(FRate, FChannels, flags);
    // With no stream and no other channel, the failed open has already been reported, so it
    // returns 0 quietly; with channels present, the stream itself failed.
    if (!h) {
      if (!FChanList.empty()) throw EInputAudioException(QStringLiteral("Unable to init channel"));
      return 0;
    }
    (void)SoundChannelSetDSP(h, &TInputSrc::AmpDSP, this, 8);
    TChan rec;
    rec.Chan = h;
    // The sync carries the source id, not the pointer, so FreeSyncProc can check that the source
    // still exists.
    rec.Sync = SoundChannelSetSync(h, kSoundSyncFree | kSoundSyncMixtime, 0, &TInputSrc::FreeSyncProc,
                                   reinterpret_cast<void*>(static_cast<uintptr_t>(FId)));
    rec.Obj = s;
    rec.Dummy = dummy;
    const TInputDevice* d = Item();
    // A mono WASAPI input captured as stereo gets its left channel copied to the right in FanOut.
    rec.Downmix = d && !d->Stereo && d->Method == kDevMethodWasapi && FChannels == 2;
    FChanList.push_back(rec);
    RebuildCopy();
    if (!dummy) {
      // The first sound heard is a whole buffer, not the capture's first scraps.
      FPrebufferBytes = std::min<int64_t>(FPrebufferBytes, int64_t{FRate} * FChannels * 4);
      // PutData with no data reports the queued amount; the wait ends once it exceeds the
      // prebuffer, or after about 300 waits of 1 ms each.
      for (int i = 0; i < 300 && SoundStreamPutData(h, nullptr, 0) <= FPrebufferBytes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return h;
  } catch (const EInputAudioException& e) {
    ReportInputError(QStringLiteral("Input ") + e.Message());
    return 0;
  }
}

void TInputSrc::StopChan(THSound c, bool delOnly) {
  const auto it = std::find_if(FChanList.begin(), FChanList.end(), [c](const TChan& r) { return r.Chan == c; });
  if (it == FChanList.end()) return;
  const TChan rec = *it;
  FChanList.erase(it);
  // The capture thread stops feeding it before it goes.
  RebuildCopy();
  (void)SoundChannelRemoveSync(rec.Chan, rec.Sync);
  if (!delOnly) (void)SoundChannelFree(rec.Chan);
  // The device closes with its last channel unless the input is a KeepAlive ASIO-like one.
  if (FChanList.empty() && !KeepAlive()) CloseDevice();
}

void TInputSrc::StopChanDelayed(THSound c) {
  // The record stays listed and FanOut sends the end marker with every buffer; it is removed only
  // when StopChan is called, as the free sync does.
  for (TChan& r : FChanList)
    if (r.Chan == c) r.StopFlag = true;
  RebuildCopy();
}

void TInputSrc::StopAllChans(THxInput* input) {
  // Handles are collected first because StopChan erases from FChanList while this loop would still
  // be walking it.
  std::vector<THSound> own;
  for (const TChan& r : FChanList)
    if (r.Obj == input) own.push_back(r.Chan);
  for (THSound c : own) StopChan(c, false);
}

void TInputSrc::CaptureProc(const float* data, uint32_t frames, uint32_t chans, void* user) {
  static_cast<TInputSrc*>(user)->FanOut(data, frames, chans);
}

// The channel count comes with the data: FChannels is the main thread's.
void TInputSrc::FanOut(const float* data, uint32_t frames, uint32_t chans) {
  std::shared_ptr<const TChanArray> recs;
  {
    std::shared_lock lock(FData.L);
    recs = FData.Chan;
  }
  if (!recs) return;
  const uint32_t bytes = frames * chans * 4;
  const size_t samples = static_cast<size_t>(frames) * chans;
  if (FScratch.size() < samples) FScratch.resize(samples);
  for (const TChan& r : *recs) {
    if (r.Dummy) {
      // Its effects work in place: on a copy, so the users after it get the capture as it was.
      std::memcpy(FScratch.data(), data, bytes);
      (void)SoundChannelGetData(r.Chan, FScratch.data(), bytes);
    } else if (r.StopFlag) {
      (void)SoundStreamPutData(r.Chan, nullptr, kSoundStreamProcEnd);
    } else {
      if (SoundStreamPutData(r.Chan, nullptr, 0) > kMaxQueuedBytes) (void)SoundStreamClearData(r.Chan);
      const float* put = data;
      if (r.Downmix) {
        std::memcpy(FScratch.data(), data, bytes);
        // Frames alternate left and right, so index 2f+1 takes the left sample at 2f; with any
        // other channel count the copy passes unchanged.
        for (uint32_t f = 0; chans == 2 && f < frames; ++f) FScratch[2 * f + 1] = FScratch[2 * f];
        put = FScratch.data();
      }
      (void)SoundStreamPutData(r.Chan, put, bytes);
    }
  }
}

void TInputSrc::AmpDSP(THSound, THSound, float* buffer, uint32_t lengthBytes, void* user) {
  // dB to linear: 6 gives 10^(6/20), about 2.0, and -20 gives 0.1; 0 leaves the buffer untouched.
  const int amp = std::clamp(static_cast<TInputSrc*>(user)->Amp(), -50, 50);
  if (amp == 0) return;
  const float factor = static_cast<float>(std::pow(10.0, amp / 20.0));
  for (uint32_t i = 0; i < lengthBytes / 4; ++i) buffer[i] *= factor;
}

void TInputSrc::FreeSyncProc(THSound, THSound channel, uint32_t, void* user) {
  // On the layer's thread: the record goes on the main thread, if its source still exists.
  const uint64_t id = reinterpret_cast<uintptr_t>(user);
  Queue([id, channel] {
    // delOnly is true because the layer is freeing this channel itself, so only its record and
    // sync are dropped.
    if (TInputSrc* src = TInputSrc::Live(id)) src->StopChan(channel, true);
  });
}

// ---------------------------------------------------------------------------

THxInput::THxInput() { GInputs.push_back(this); }

THxInput::~THxInput() {
  if (FInput) FInput->StopAllChans(this);
  std::erase(GInputs, this);
  FInput = nullptr;
  FreeOrphanSources();
}

void THxInput::SetInputIdx(int n) {
  const QString hash = InputHash(n);
  // Same settings and an existing source: nothing changes and this user's channels keep running.
  if (FInput && hash == FInputHash) return;
  if (FInput) FInput->StopAllChans(this);
  FInputHash = hash;
  FInputIdx = n;
  FInput = nullptr;
  // The last source with a matching hash is taken; when none matches, a new source is made for
  // index n.
  for (const auto& src : GSources)
    if (src->Hash() == hash) FInput = src.get();
  if (!FInput) {
    GSources.push_back(std::make_unique<TInputSrc>(n));
    FInput = GSources.back().get();
  }
  // Frees the previous source if this user was the last one pointing at it.
  FreeOrphanSources();
}

void THxInput::SetAmp(int value) {
  if (FInput) FInput->SetAmp(value);
}

THSound THxInput::CreateChan(uint32_t flags) { return FInput ? FInput->GetNewChan(this, flags, false) : 0; }

THSound THxInput::CreateDummyChan(uint32_t flags) { return FInput ? FInput->GetNewChan(this, flags, true) : 0; }

void THxInput::FreeChan(THSound c, bool delayed) {
  if (!FInput) return;
  if (delayed)
    FInput->StopChanDelayed(c);
  else
    FInput->StopChan(c, false);
}

void THxInput::SetErrorReportCallback(TErrorReportCallback callback) {
  std::lock_guard lock(GCallbackLock);
  GCallback = std::move(callback);
}
