/*
 * Provides the PortAudio output and capture devices for the sound layer. EnsurePortAudio
 * initialises PortAudio once, with ALSA and JACK diagnostics silenced. An output backend opens a
 * float32 stream whose callback pulls frames from the layer through TSoundPull. A finished
 * callback reports the device lost unless our own destructor is stopping the stream. A capture
 * backend opens an input stream whose callback copies into a two-second ring, and a "SoundRecord"
 * thread drains that ring into TSoundCapturePush. The list functions build one backend per
 * PortAudio device with enough channels, each with the driver string "host API:device name".
 */
#include "platform/sound/sound_portaudio.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>
#include <cstdlib>

#include "platform/sound/sound_errors.h"

namespace {

std::once_flag GPaOnce;
// The result of the single Pa_Initialize call; a failure is never retried, so every later Open
// returns seDriver and every list comes back empty.
bool GPaOk = false;

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

bool EnsurePortAudio() {
  std::call_once(GPaOnce, [] {
    // Probing prints every missing card and absent JACK server to stderr;
    // the layer reports through its own log instead. JACK is used when its
    // server runs, never started for us.
    snd_lib_error_set_handler(&QuietAlsa);
    jack_set_error_function(&QuietJack);
    jack_set_info_function(&QuietJack);
    // Overwrite flag 0 keeps any value already set in the environment. This must come before
    // Pa_Initialize, whose probing would otherwise start a JACK server.
    setenv("JACK_NO_START_SERVER", "1", 0);
    GPaOk = Pa_Initialize() == paNoError;
  });
  return GPaOk;
}

QString HostApiName(const PaDeviceInfo* info) {
  const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
  return api ? QString::fromUtf8(api->name) : QString();
}

class TPaStream final : public ISoundDeviceStream {
public:
  TPaStream(PaStream* stream, const TSoundPull& pull) : FStream(stream), FPull(pull) {}
  ~TPaStream() override {
    // Set before Pa_StopStream, which fires Finished, so a deliberate stop is not reported as a
    // lost device.
    FStopping = true;
    if (!FStream) return;
    Pa_StopStream(FStream);
    Pa_CloseStream(FStream);
  }
  double LatencySec() const override {
    const PaStreamInfo* info = Pa_GetStreamInfo(FStream);
    return info ? info->outputLatency : 0.0;
  }
  static int Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<TPaStream*>(user);
    // The frame count may differ between calls, because the stream is opened with
    // paFramesPerBufferUnspecified; output is interleaved with Chans floats per frame.
    self->FPull.Pull(self->FPull.Ctx, static_cast<float*>(output), static_cast<uint32_t>(frames));
    return paContinue;
  }
  static void Finished(void* user) {
    // A stream that finishes without being stopped by us lost its device.
    auto* self = static_cast<TPaStream*>(user);
    if (!self->FStopping) self->FPull.Lost(self->FPull.Ctx);
  }
  PaStream* FStream;
  TSoundPull FPull;
  std::atomic<bool> FStopping{false};
};

class TPaBackend final : public ISoundBackend {
public:
  TPaBackend(PaDeviceIndex index, QString name, QString driver) : FIndex(index), FName(std::move(name)), FDriver(std::move(driver)) {}
  QString Name() const override { return FName; }
  QString Driver() const override { return FDriver; }
  int32_t Open(const TSoundBackendFormat& format, const TSoundPull& pull,
               std::unique_ptr<ISoundDeviceStream>& stream) override {
    if (!EnsurePortAudio()) return seDriver;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(FIndex);
    // A device with fewer output channels than requested is refused with seDevice; nothing is
    // downmixed.
    if (!info || info->maxOutputChannels < static_cast<int>(format.Chans)) return seDevice;
    PaStreamParameters out{};
    out.device = FIndex;
    out.channelCount = static_cast<int>(format.Chans);
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info->defaultLowOutputLatency;
    // The stream object exists before Pa_OpenStream because its address is the callback's user
    // data; FStream is filled in once the open succeeds.
    auto s = std::make_unique<TPaStream>(nullptr, pull);
    PaStream* pa = nullptr;
    PaError rc = Pa_OpenStream(&pa, nullptr, &out, format.Freq, paFramesPerBufferUnspecified, paNoFlag,
                               &TPaStream::Callback, s.get());
    // Invalid rate maps to seFreq, an unavailable device to seBusy, and any other error to
    // seDevice; s is then destroyed with a null FStream, so nothing is closed twice.
    if (rc != paNoError) return rc == paInvalidSampleRate ? seFreq : rc == paDeviceUnavailable ? seBusy : seDevice;
    s->FStream = pa;
    Pa_SetStreamFinishedCallback(pa, &TPaStream::Finished);
    if (Pa_StartStream(pa) != paNoError) {
      Pa_CloseStream(pa);
      // Cleared so the destructor of s skips stopping and closing a stream that is already closed.
      s->FStream = nullptr;
      return seDriver;
    }
    stream = std::move(s);
    return seOK;
  }

private:
  PaDeviceIndex FIndex;
  QString FName, FDriver;
};

}  // namespace

std::vector<std::shared_ptr<ISoundBackend>> PortAudioOutputBackends() {
  std::vector<std::shared_ptr<ISoundBackend>> list;
  if (!EnsurePortAudio()) return list;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    // Devices with fewer than two output channels are left out of the list.
    if (!info || info->maxOutputChannels < 2) continue;
    list.push_back(std::make_shared<TPaBackend>(i, QString::fromUtf8(info->name),
                                                HostApiName(info) + QLatin1Char(':') + QString::fromUtf8(info->name)));
  }
  return list;
}

std::shared_ptr<ISoundBackend> PortAudioDefaultBackend() {
  if (!EnsurePortAudio()) return nullptr;
  // paNoDevice means there is no default output, so null is returned instead of a backend.
  const PaDeviceIndex i = Pa_GetDefaultOutputDevice();
  const PaDeviceInfo* info = i == paNoDevice ? nullptr : Pa_GetDeviceInfo(i);
  if (!info || info->maxOutputChannels < 2) return nullptr;
  return std::make_shared<TPaBackend>(i, QString::fromUtf8(info->name),
                                      HostApiName(info) + QLatin1Char(':') + QString::fromUtf8(info->name));
}

namespace {

/// A capture: the device callback copies into a ring, the "SoundRecord"
/// thread hands the frames on, so the opener's procedure never runs in the
/// real-time callback.
class TPaCaptureStream final : public ISoundCaptureStream {
public:
  // Capacity is two seconds of frames: at 48000 Hz stereo that is 96000 frames, or 192000 floats.
  // FOut has the same size, so one drain pass can copy the whole ring.
  TPaCaptureStream(const TSoundBackendFormat& format, const TSoundCapturePush& push)
      : FChans(format.Chans), FPush(push), FCapacity(static_cast<int64_t>(format.Freq) * 2),
        FRing(static_cast<size_t>(FCapacity * FChans)), FOut(static_cast<size_t>(FCapacity * FChans)) {}
  // The stream is stopped first so the callback no longer writes or notifies. Only then is the
  // thread told to quit and joined.
  ~TPaCaptureStream() override {
    if (FStream) {
      Pa_StopStream(FStream);
      Pa_CloseStream(FStream);
    }
    {
      std::lock_guard lock(FWakeLock);
      FQuit = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }
  void Start(PaStream* stream) {
    FStream = stream;
    // Called after Pa_StartStream, so the callback can already run; until this thread exists,
    // frames simply collect in the ring.
    FThread = std::thread([this] { Run(); });
  }
  static int Callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<TPaCaptureStream*>(user);
    const int64_t w = self->FWrite.load(std::memory_order_relaxed);
    // Free room is capacity minus unread frames. Example: capacity 96000, written 100000, read
    // 10000 gives room 6000. A burst of 8000 frames then stores 6000 and drops the newest 2000.
    const int64_t room = self->FCapacity - (w - self->FRead.load(std::memory_order_acquire));
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(frames), room);  // a stalled reader loses the newest
    const auto* in = static_cast<const float*>(input);
    for (int64_t done = 0; in && done < n;) {
      // A write that crosses the end is split into two copies. Example: at 95000 with n 3000
      // copies 1000 frames there, then 2000 frames at 0.
      const int64_t at = (w + done) % self->FCapacity;
      const int64_t k = std::min(n - done, self->FCapacity - at);
      std::memcpy(self->FRing.data() + at * self->FChans, in + done * self->FChans,
                  static_cast<size_t>(k * self->FChans) * sizeof(float));
      done += k;
    }
    self->FWrite.store(w + n, std::memory_order_release);
    // The notify happens without the lock, so the thread can miss it; its 10 ms timed wait still
    // picks the frames up.
    self->FWake.notify_one();  // never blocks
    return paContinue;
  }

private:
  void Run() {
    pthread_setname_np(pthread_self(), "SoundRecord");
    for (;;) {
      {
        std::unique_lock lock(FWakeLock);
        // Wakes on a notify or after 10 ms at the latest. FQuit is read under the lock that the
        // destructor sets it with.
        FWake.wait_for(lock, std::chrono::milliseconds(10));
        if (FQuit) return;
      }
      const int64_t r = FRead.load(std::memory_order_relaxed);
      const int64_t n = FWrite.load(std::memory_order_acquire) - r;
      if (n <= 0) continue;
      for (int64_t done = 0; done < n;) {
        const int64_t at = (r + done) % FCapacity;
        const int64_t k = std::min(n - done, FCapacity - at);
        std::memcpy(FOut.data() + done * FChans, FRing.data() + at * FChans, static_cast<size_t>(k * FChans) * sizeof(float));
        done += k;
      }
      // FRead is advanced before Push so the callback can refill the freed room while Push works
      // from the FOut copy.
      FRead.store(r + n, std::memory_order_release);
      // The opener's procedure runs here on the record thread, never in the real-time callback.
      FPush.Push(FPush.Ctx, FOut.data(), static_cast<uint32_t>(n));
    }
  }

  const uint32_t FChans;
  const TSoundCapturePush FPush;
  const int64_t FCapacity;  // frames, two seconds
  std::vector<float> FRing, FOut;
  std::atomic<int64_t> FWrite{0}, FRead{0};
  PaStream* FStream = nullptr;
  std::mutex FWakeLock;  // guards FQuit; the thread waits on FWake
  std::condition_variable FWake;
  bool FQuit = false;
  std::thread FThread;
};

class TPaCaptureBackend final : public ISoundCaptureBackend {
public:
  TPaCaptureBackend(PaDeviceIndex index, QString name, QString driver, uint32_t chans)
      : FIndex(index), FName(std::move(name)), FDriver(std::move(driver)), FChans(chans) {}
  QString Name() const override { return FName; }
  QString Driver() const override { return FDriver; }
  uint32_t MaxChans() const override { return FChans; }
  int32_t Open(TSoundBackendFormat& format, const TSoundCapturePush& push,
               std::unique_ptr<ISoundCaptureStream>& stream) override {
    if (!EnsurePortAudio()) return seDriver;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(FIndex);
    if (!info || info->maxInputChannels < 1) return seDevice;
    // A rate of 0 takes the device's default rate. The format is written back, so the caller
    // learns the rate and channel count actually used.
    if (format.Freq == 0) format.Freq = static_cast<uint32_t>(info->defaultSampleRate);
    // Example: 6 requested on a backend with FChans 2 gives 2, and 0 requested gives 1.
    format.Chans = std::clamp<uint32_t>(format.Chans, 1, FChans);
    PaStreamParameters in{};
    in.device = FIndex;
    in.channelCount = static_cast<int>(format.Chans);
    in.sampleFormat = paFloat32;
    in.suggestedLatency = info->defaultLowInputLatency;
    auto s = std::make_unique<TPaCaptureStream>(format, push);
    PaStream* pa = nullptr;
    const PaError rc = Pa_OpenStream(&pa, &in, nullptr, format.Freq, paFramesPerBufferUnspecified, paNoFlag,
                                     &TPaCaptureStream::Callback, s.get());
    if (rc != paNoError) return rc == paInvalidSampleRate ? seFreq : rc == paDeviceUnavailable ? seBusy : seDevice;
    // If start fails, s is destroyed before Start is called, so its destructor neither closes the
    // stream again nor joins a thread.
    if (Pa_StartStream(pa) != paNoError) {
      Pa_CloseStream(pa);
      return seDriver;
    }
    s->Start(pa);
    stream = std::move(s);
    return seOK;
  }

private:
  PaDeviceIndex FIndex;
  QString FName, FDriver;
  uint32_t FChans;
};

}  // namespace

std::vector<std::shared_ptr<ISoundCaptureBackend>> PortAudioInputBackends() {
  std::vector<std::shared_ptr<ISoundCaptureBackend>> list;
  if (!EnsurePortAudio()) return list;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info || info->maxInputChannels < 1) continue;
    list.push_back(std::make_shared<TPaCaptureBackend>(
        i, QString::fromUtf8(info->name), HostApiName(info) + QLatin1Char(':') + QString::fromUtf8(info->name),
        static_cast<uint32_t>(std::min(info->maxInputChannels, 2))));
  }
  return list;
}
