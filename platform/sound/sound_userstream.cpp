/*
 * Creates channels that the caller feeds. A user stream pulls each block from the caller's
 * procedure, turning 16-bit samples into floats through a scratch buffer. A push stream keeps a
 * float queue with a read head: SoundStreamPutData appends to it under the channel's Lock and
 * ReadSource takes from it. A dummy stream renders nothing and never ends. Every creator checks
 * the format with CheckFormat, then Make picks a device, registers the handle and attaches the
 * stream.
 */
#include "platform/sound/sound_userstream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sound/sound_channel_impl.h"
#include "platform/sound/sound_output_impl.h"

namespace {

constexpr uint32_t kMaxFreq = 384000;

class TUserStream final : public TSoundChannel {
public:
  TUserStream(uint32_t freq, uint32_t chans, uint32_t flags, TSoundStreamProc proc, void* user)
      : TSoundChannel(freq, chans, flags), FProc(proc), FUser(user) {
    // Only 16-bit streams need the scratch buffer, and one block is enough because each call to
    // the procedure asks for at most kSoundMaxBlock frames.
    if ((flags & kSoundSampleFloat) == 0) FShorts.resize(static_cast<size_t>(kSoundMaxBlock * chans));
  }
  TSoundObjectKind Kind() const noexcept override { return okUserStream; }
  bool Ended() const override { return FEnded; }
  // The end bit is masked off the procedure's result before dividing by the frame size, so a
  // partial frame is dropped. With 16-bit stereo (4 bytes a frame), a result of 10 gives 2 frames.
  int64_t ReadSource(float* out, int64_t frames) override {
    int64_t done = 0;
    while (done < frames && !FEnded) {
      const int64_t want = std::min(frames - done, kSoundMaxBlock);
      const bool isFloat = Flags & kSoundSampleFloat;
      const int64_t frameBytes = Chans * (isFloat ? 4 : 2);
      void* dst = isFloat ? static_cast<void*>(out + done * Chans) : static_cast<void*>(FShorts.data());
      const uint32_t r = FProc(Handle, dst, static_cast<uint32_t>(want * frameBytes), FUser);
      const int64_t got = std::min<int64_t>(want, (r & ~kSoundStreamProcEnd) / frameBytes);
      if (!isFloat)
        for (int64_t i = 0; i < got * Chans; ++i) out[done * Chans + i] = FShorts[static_cast<size_t>(i)] / 32768.0f;
      done += got;
      if (r & kSoundStreamProcEnd) FEnded = true;
      // A short result ends this read. Once the end bit has been seen, FEnded makes every later
      // read return 0.
      if (got < want) break;  // nothing more for now: a stall
    }
    return done;
  }

private:
  TSoundStreamProc FProc;
  void* FUser;
  std::vector<int16_t> FShorts;
  bool FEnded = false;
};

class TPushStream final : public TSoundChannel {
public:
  using TSoundChannel::TSoundChannel;
  TSoundObjectKind Kind() const noexcept override { return okPushStream; }
  // Ended only once the end is marked and every queued sample has been read.
  bool Ended() const override { return FEndMarked && FQueue.size() == FHead; }
  int64_t ReadSource(float* out, int64_t frames) override {
    // FQueue holds interleaved floats from FHead on, so the unread frames are the remaining floats
    // divided by Chans.
    const int64_t avail = static_cast<int64_t>((FQueue.size() - FHead) / Chans);
    const int64_t n = std::min(frames, avail);
    std::memcpy(out, FQueue.data() + FHead, static_cast<size_t>(n * Chans) * sizeof(float));
    FHead += static_cast<size_t>(n * Chans);
    return n;
  }
  int64_t Put(const void* data, uint32_t bytes, bool end) {
    // Drop what was read first, keeping the vector's memory.
    if (FHead > 0 && FHead * 2 >= FQueue.size()) {
      FQueue.erase(FQueue.begin(), FQueue.begin() + static_cast<std::ptrdiff_t>(FHead));
      FHead = 0;
    }
    const bool isFloat = Flags & kSoundSampleFloat;
    if (isFloat) {
      const size_t n = bytes / 4;
      const size_t at = FQueue.size();
      FQueue.resize(at + n);
      if (n > 0) std::memcpy(FQueue.data() + at, data, n * 4);  // a query has no data
    } else {
      const auto* s = static_cast<const uint8_t*>(data);
      // Reads little-endian byte pairs; an odd trailing byte is dropped.
      for (uint32_t i = 0; i + 1 < bytes; i += 2)
        FQueue.push_back(static_cast<int16_t>(s[i] | (s[i + 1] << 8)) / 32768.0f);
    }
    if (end) FEndMarked = true;
    // The result is in the caller's sample size: 300 unread 16-bit samples give 600.
    return static_cast<int64_t>((FQueue.size() - FHead) * (isFloat ? 4 : 2));
  }
  // Leaves the end mark set, so a cleared stream that was marked reports Ended at once.
  void Clear() {
    FQueue.clear();
    FHead = 0;
  }
  bool EndMarked() const { return FEndMarked; }

private:
  std::vector<float> FQueue;
  size_t FHead = 0;
  bool FEndMarked = false;
};

class TDummyStream final : public TSoundChannel {
public:
  using TSoundChannel::TSoundChannel;
  TSoundObjectKind Kind() const noexcept override { return okDummyStream; }
  bool Ended() const override { return false; }
  int64_t ReadSource(float*, int64_t) override { return 0; }
};

int32_t CheckFormat(uint32_t freq, uint32_t chans) {
  if (freq == 0 || freq > kMaxFreq) return seFreq;
  // At most 8 channels.
  if (chans == 0 || chans > 8) return seParam;
  return seOK;
}

template <class T>
THSound Make(std::shared_ptr<T> stream, uint32_t flags) {
  int device = -1;
  if (const int32_t rc = DeviceForNewChannel(flags, device); rc != seOK) {
    SoundSetError(rc);
    return 0;
  }
  // The device is chosen before the handle is registered, so a device error leaves no handle
  // behind.
  const THSound h = RegisterChannel(stream);
  if (!h) return 0;
  if (device >= 0) DeviceAttachChannel(device, stream);
  SoundSetError(seOK);
  return h;
}

}  // namespace

THSound SoundStreamCreateUser(uint32_t freq, uint32_t chans, uint32_t flags, TSoundStreamProc proc, void* user) {
  if (const int32_t rc = CheckFormat(freq, chans); rc != seOK || !proc) {
    SoundSetError(rc != seOK ? rc : seParam);
    return 0;
  }
  return Make(std::make_shared<TUserStream>(freq, chans, flags, proc, user), flags);
}

THSound SoundStreamCreatePush(uint32_t freq, uint32_t chans, uint32_t flags) {
  if (const int32_t rc = CheckFormat(freq, chans); rc != seOK) {
    SoundSetError(rc);
    return 0;
  }
  return Make(std::make_shared<TPushStream>(freq, chans, flags), flags);
}

THSound SoundStreamCreateDummy(uint32_t freq, uint32_t chans, uint32_t flags) {
  if (const int32_t rc = CheckFormat(freq, chans); rc != seOK) {
    SoundSetError(rc);
    return 0;
  }
  // The decode flag is forced on, both for the channel and for the device choice.
  return Make(std::make_shared<TDummyStream>(freq, chans, flags | kSoundStreamDecode), flags | kSoundStreamDecode);
}

int64_t SoundStreamPutData(THSound handle, const void* data, uint32_t lengthBytes) {
  auto s = TSoundHandleTable::Instance().GetAs<TPushStream>(handle, okPushStream);
  if (!s) {
    SoundSetError(seHandle);
    return -1;
  }
  // The top bit of the length carries the end mark; the remaining bits are the byte count.
  const bool end = lengthBytes & kSoundStreamProcEnd;
  const uint32_t bytes = lengthBytes & ~kSoundStreamProcEnd;
  if (bytes > 0 && !data) {
    SoundSetError(seParam);
    return -1;
  }
  std::lock_guard lock(s->Lock);
  // After the end mark, only empty puts are accepted. These still report what is queued.
  if (s->EndMarked() && bytes > 0) {
    SoundSetError(seNotAvail);
    return -1;
  }
  const int64_t queued = s->Put(data, bytes, end);
  SoundSetError(seOK);
  return queued;
}

bool SoundStreamClearData(THSound handle) {
  auto s = TSoundHandleTable::Instance().GetAs<TPushStream>(handle, okPushStream);
  if (!s) {
    SoundSetError(seHandle);
    return false;
  }
  std::lock_guard lock(s->Lock);
  s->Clear();
  SoundSetError(seOK);
  return true;
}
