#pragma once

// Input sources: captures from the inputs of the host's input table
// (microphone and line inputs), shared between their users. Each user holds
// a THxInput; all users whose input settings are the same share one
// TInputSrc, which owns the capture and copies every captured buffer into
// each user's push stream, or runs it through the effects of a user's
// dummy stream. Each user gets a copy of its own, so one user's effects
// never reach another.
//
// Threads: THxInput, the sources and their records belong to the main
// thread. The capture procedure runs on the sound layer's capture thread
// and reads only the copy of the records, under TInputSrc's record lock.

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "audio/audio_main.h"
#include "foundation/hx_errors.h"
#include "platform/sound/sound_handles.h"
#include "platform/sound/sound_record.h"

class TInputDevice;
class THxInput;

/// An input error; reported as text through the input error callback.
class EInputAudioException : public Exception {
public:
  using Exception::Exception;
};

/// One user's channel of a source.
struct TChan {
  THSound Chan = 0;  // push or dummy stream
  THSound Sync = 0;  // its free sync
  THxInput* Obj = nullptr;  // the owning user
  bool Dummy = false;     // effects only: the captured buffer runs through its chain
  bool StopFlag = false;  // ends once it has played what is queued
  bool Stopped = false;
  bool Downmix = false;   // the left channel on both sides
  void Init() { *this = TChan{}; }
};
using TChanArray = std::vector<TChan>;

class TInputSrcBase {
public:
  virtual ~TInputSrcBase() = default;
  virtual THSound GetNewChan(THxInput* s, uint32_t flags, bool dummy) = 0;
  virtual void StopChan(THSound c, bool delOnly) = 0;
  virtual void StopChanDelayed(THSound c) = 0;
  virtual void StopAllChans(THxInput* input) = 0;

  /// Gain in dB applied to every channel (used clamped to -50..50).
  int Amp() const noexcept { return FAmp.load(); }
  void SetAmp(int value) noexcept { FAmp.store(value); }
  int InputIdx() const noexcept { return FInputIdx; }
  /// Also computes the hash from the settings item.
  void SetInputIdx(int value);
  const QString& Hash() const noexcept { return FHash; }

protected:
  std::atomic<int> FAmp{0};  // read by the rendering thread
  int FInputIdx = -1;  // index in the input table
  QString FHash;
};

class TInputSrc final : public TInputSrcBase {
public:
  explicit TInputSrc(int inputIdx);
  ~TInputSrc() override;

  THSound GetNewChan(THxInput* s, uint32_t flags, bool dummy) override;
  void StopChan(THSound c, bool delOnly) override;
  void StopChanDelayed(THSound c) override;
  void StopAllChans(THxInput* input) override;

  /// An ASIO-like input whose setting KeepAlive is on stays open without channels.
  bool KeepAlive() const;
  bool DeviceOpen() const noexcept { return FDeviceInitialized; }
  uint32_t Rate() const noexcept { return FRate; }
  uint32_t Channels() const noexcept { return FChannels; }
  int ChanCount() const noexcept { return static_cast<int>(FChanList.size()); }

  /// Main thread: the source of a queued free sync, when it still exists.
  static TInputSrc* Live(uint64_t id);

private:
  const TInputDevice* Item() const;
  void OpenDevice();
  void StartDevice();
  void CloseDevice();
  void RebuildCopy();
  static void CaptureProc(const float* data, uint32_t frames, uint32_t chans, void* user);
  void FanOut(const float* data, uint32_t frames, uint32_t chans);
  static void AmpDSP(THSound, THSound, float* buffer, uint32_t lengthBytes, void* user);
  static void FreeSyncProc(THSound, THSound channel, uint32_t, void* user);

  const uint64_t FId;  // routes free syncs; never reused
  TSoundRecorder FRec;  // the capture, whichever method opened it
  uint32_t FChannels = 0;
  uint32_t FRate = 0;
  int64_t FPrebufferBytes = 0;
  bool FDeviceInitialized = false;
  int FRecDev = -1;
  int FRecApi = -1;  // 0 own record list, 1 WASAPI-like, 2 ASIO-like, -1 none
  int FRecC1 = -1, FRecC2 = -1;
  TChanArray FChanList;  // main thread
  // FData.L guards FData.Chan, the records' copy the capture thread reads;
  // it is held only to swap or copy the pointer.
  struct {
    std::shared_ptr<const TChanArray> Chan;
    mutable std::shared_mutex L;
  } FData;
  std::vector<float> FScratch;  // capture thread only
};

class THxInput {
public:
  THxInput();
  ~THxInput();
  THxInput(const THxInput&) = delete;
  THxInput& operator=(const THxInput&) = delete;

  int InputIdx() const noexcept { return FInputIdx; }
  /// Takes the shared source of item n's settings (a new one when no user
  /// has those settings); an unchanged hash changes nothing.
  void SetInputIdx(int n);
  TInputSrcBase* Input() const noexcept { return FInput; }
  void SetAmp(int value);

  /// A new channel of the shared capture; 0 on failure (reported).
  THSound CreateChan(uint32_t flags);
  /// A dummy channel: its effects run over every captured buffer.
  THSound CreateDummyChan(uint32_t flags);
  /// Delayed: the channel plays what is queued and then ends.
  void FreeChan(THSound c, bool delayed);

  static void SetErrorReportCallback(TErrorReportCallback callback);

private:
  TInputSrcBase* FInput = nullptr;  // shared, owned by the process-wide source list
  QString FInputHash;
  int FInputIdx = -1;
};

/// The input hash of an entry of the input table: Chan1, Chan2, device
/// index, Method, Stereo, EventDriven and KeepAlive, each "%8d".
[[nodiscard]] QString InputHash(int inputIdx);
/// How many sources exist now (main thread).
[[nodiscard]] int InputSourceCount();
