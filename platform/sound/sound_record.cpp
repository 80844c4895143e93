/*
 * Keeps the record list of capture back ends and opens captures on them. RecordList fills the list
 * from PortAudio's inputs once, under GRecordLock, and hands out a copy; devices added later go
 * after those inputs. TSoundRecorder opens one listed back end and passes each block the back end
 * pushes through PushThunk to the opener's procedure. TVirtualCaptureBackend generates a signal
 * for one open stream at a time (FOpen), delivered by Capture on the caller's thread under FLock
 * or by the stream's own clock thread.
 */
#include "platform/sound/sound_record.h"

#include <chrono>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/sound/sound_output.h"
#include "platform/sound/sound_portaudio.h"

namespace {

// GRecordLock guards the record list; it is filled from PortAudio once.
std::mutex GRecordLock;
std::vector<std::shared_ptr<ISoundCaptureBackend>> GRecord;
bool GRecordEnumerated = false;

// Returns a copy, so callers index it without holding the lock; the shown code only appends, so an
// index stays valid.
std::vector<std::shared_ptr<ISoundCaptureBackend>> RecordList() {
  std::lock_guard lock(GRecordLock);
  if (!GRecordEnumerated) {
    GRecordEnumerated = true;
    auto pa = PortAudioInputBackends();
    GRecord.insert(GRecord.begin(), pa.begin(), pa.end());
  }
  return GRecord;
}

}  // namespace

std::vector<TSoundDeviceInfo> SoundRecordDevices() {
  std::vector<TSoundDeviceInfo> list;
  for (const auto& b : RecordList()) list.push_back(TSoundDeviceInfo{b->Name(), b->Driver(), kSoundDeviceEnabled});
  return list;
}

int SoundAddRecordDevice(std::shared_ptr<ISoundCaptureBackend> backend) {
  (void)RecordList();
  std::lock_guard lock(GRecordLock);
  GRecord.push_back(std::move(backend));
  return static_cast<int>(GRecord.size()) - 1;
}

int SoundRecordOfWasapiIndex(int index) {
  // The WASAPI-like list: the outputs from device 2, then the record list.
  const int outputs = std::max(0, SoundDeviceCount() - 2);
  const int record = index - outputs;
  if (index < outputs || record < 0 || record >= static_cast<int>(RecordList().size())) {
    SoundSetError(seDevice);
    return -1;
  }
  SoundSetError(seOK);
  return record;
}

int SoundRecordOfAsioIndex(int index) {
  const int device = SoundDeviceOfAsioIndex(index);
  TSoundDeviceInfo info;
  if (device >= 0 && SoundGetDeviceInfo(device, info)) {
    const auto list = RecordList();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]->Name() == info.Name && list[i]->Driver().startsWith(kSoundAsioHostApi + QLatin1Char(':'))) {
        SoundSetError(seOK);
        return static_cast<int>(i);
      }
  }
  SoundSetError(seDevice);
  return -1;
}

// ---------------------------------------------------------------------------

int32_t TSoundRecorder::Open(int device, uint32_t freq, uint32_t chans, TProc proc, void* user) {
  if (FStream) {
    SoundSetError(seAlready);
    return seAlready;
  }
  const auto list = RecordList();
  if (device < 0 || device >= static_cast<int>(list.size()) || !proc) {
    SoundSetError(seDevice);
    return seDevice;
  }
  const auto& backend = list[static_cast<size_t>(device)];
  // The back end's Open may change FFormat (freq 0 becomes the device's rate, chans may be cut
  // again), so Freq and Chans report what it settled on.
  FFormat = TSoundBackendFormat{freq, std::clamp<uint32_t>(chans, 1, backend->MaxChans()), false};
  FProc = proc;
  FUser = user;
  const int32_t rc = backend->Open(FFormat, TSoundCapturePush{this, &TSoundRecorder::PushThunk}, FStream);
  // Keeps IsOpen false after a failed open.
  if (rc != seOK) FStream.reset();
  SoundSetError(rc);
  return rc;
}

void TSoundRecorder::Close() {
  FStream.reset();  // the back end delivers nothing after its stream is gone
}

void TSoundRecorder::PushThunk(void* ctx, const float* data, uint32_t frames) {
  auto* self = static_cast<TSoundRecorder*>(ctx);
  // Chans comes from the format the back end settled on at Open.
  self->FProc(data, frames, self->FFormat.Chans, self->FUser);
}

// ---------------------------------------------------------------------------

class TVirtualCaptureBackend::TStream final : public ISoundCaptureStream {
public:
  TStream(std::shared_ptr<TVirtualCaptureBackend> owner, const TSoundBackendFormat& format,
          const TSoundCapturePush& push)
      : Owner(std::move(owner)), Format(format), Push(push) {}
  // The clock thread is stopped first so it delivers nothing more; taking FLock then waits out a
  // Capture delivering into this stream before FOpen lets go of it.
  ~TStream() override {
    Quit.store(true);
    if (Clock.joinable()) Clock.join();
    std::lock_guard lock(Owner->FLock);  // a Capture may be delivering
    if (Owner->FOpen == this) Owner->FOpen = nullptr;
  }

  void Deliver(int64_t frames) {
    Buffer.resize(static_cast<size_t>(frames) * Format.Chans);
    for (int64_t f = 0; f < frames; ++f)
      for (uint32_t c = 0; c < Format.Chans; ++c)
        Buffer[static_cast<size_t>(f * Format.Chans + c)] =
            Owner->FOptions.Signal ? Owner->FOptions.Signal(Frame + f, c) : 0.0f;
    Frame += frames;
    Push.Push(Push.Ctx, Buffer.data(), static_cast<uint32_t>(frames));
  }

  void RunClock() {
    pthread_setname_np(pthread_self(), "SoundNullInput");
    const uint32_t period = Owner->FOptions.PeriodFrames;
    // Example: 480 frames at 48000 Hz gives a step of 10 ms; next advances by whole steps, so late
    // wake-ups do not add up to drift.
    const auto step = std::chrono::nanoseconds(int64_t{1000000000} * period / Format.Freq);
    auto next = std::chrono::steady_clock::now();
    while (!Quit.load()) {
      next += step;
      std::this_thread::sleep_until(next);
      // Quit is checked again after the sleep so no frames follow the destructor's request.
      if (!Quit.load()) Deliver(period);
    }
  }

  std::shared_ptr<TVirtualCaptureBackend> Owner;
  TSoundBackendFormat Format;
  TSoundCapturePush Push;
  std::vector<float> Buffer;
  int64_t Frame = 0;
  std::thread Clock;
  std::atomic<bool> Quit{false};
};

TVirtualCaptureBackend::TVirtualCaptureBackend(TOptions options) : FOptions(std::move(options)) {}

TVirtualCaptureBackend::~TVirtualCaptureBackend() = default;

QString TVirtualCaptureBackend::Driver() const {
  const QString own = QStringLiteral("null-input:") + FOptions.Name;
  return FOptions.HostApi.isEmpty() ? own : FOptions.HostApi + QLatin1Char(':') + own;
}

int32_t TVirtualCaptureBackend::Open(TSoundBackendFormat& format, const TSoundCapturePush& push,
                                     std::unique_ptr<ISoundCaptureStream>& stream) {
  // A code set by FailOpen fails every open before a stream is made.
  if (const int32_t rc = FFailCode.load(); rc != 0) return rc;
  if (format.Freq == 0) format.Freq = FOptions.Freq;
  format.Chans = std::clamp<uint32_t>(format.Chans, 1, FOptions.MaxChans);
  auto s = std::make_unique<TStream>(shared_from_this(), format, push);
  {
    std::lock_guard lock(FLock);
    // Only one stream at a time: the new stream is dropped and the caller gets seBusy.
    if (FOpen) return seBusy;
    FOpen = s.get();
  }
  FOpens.fetch_add(1);
  // The thread gets a raw pointer; the stream's destructor joins it before the stream goes.
  if (!FOptions.TestClock) s->Clock = std::thread([p = s.get()] { p->RunClock(); });
  stream = std::move(s);
  return seOK;
}

bool TVirtualCaptureBackend::Capture(int64_t frames) {
  std::lock_guard lock(FLock);
  if (!FOpen) return false;
  for (int64_t done = 0; done < frames;) {
    // Delivers in periods: Capture(1000) with 480-frame periods pushes 480, 480 and then 40
    // frames.
    const int64_t n = std::min<int64_t>(frames - done, FOptions.PeriodFrames);
    FOpen->Deliver(n);
    done += n;
  }
  return true;
}

bool TVirtualCaptureBackend::IsOpen() const {
  std::lock_guard lock(FLock);
  return FOpen != nullptr;
}
