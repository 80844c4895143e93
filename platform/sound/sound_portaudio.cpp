#include "platform/sound/sound_portaudio.h"

#include <atomic>
#include <mutex>

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>
#include <cstdlib>

#include "platform/sound/sound_errors.h"

namespace {

std::once_flag GPaOnce;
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
    if (!info || info->maxOutputChannels < static_cast<int>(format.Chans)) return seDevice;
    PaStreamParameters out{};
    out.device = FIndex;
    out.channelCount = static_cast<int>(format.Chans);
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info->defaultLowOutputLatency;
    auto s = std::make_unique<TPaStream>(nullptr, pull);
    PaStream* pa = nullptr;
    PaError rc = Pa_OpenStream(&pa, nullptr, &out, format.Freq, paFramesPerBufferUnspecified, paNoFlag,
                               &TPaStream::Callback, s.get());
    if (rc != paNoError) return rc == paInvalidSampleRate ? seFreq : rc == paDeviceUnavailable ? seBusy : seDevice;
    s->FStream = pa;
    Pa_SetStreamFinishedCallback(pa, &TPaStream::Finished);
    if (Pa_StartStream(pa) != paNoError) {
      Pa_CloseStream(pa);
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
    if (!info || info->maxOutputChannels < 2) continue;
    list.push_back(std::make_shared<TPaBackend>(i, QString::fromUtf8(info->name),
                                                HostApiName(info) + QLatin1Char(':') + QString::fromUtf8(info->name)));
  }
  return list;
}

std::shared_ptr<ISoundBackend> PortAudioDefaultBackend() {
  if (!EnsurePortAudio()) return nullptr;
  const PaDeviceIndex i = Pa_GetDefaultOutputDevice();
  const PaDeviceInfo* info = i == paNoDevice ? nullptr : Pa_GetDeviceInfo(i);
  if (!info || info->maxOutputChannels < 2) return nullptr;
  return std::make_shared<TPaBackend>(i, QString::fromUtf8(info->name),
                                      HostApiName(info) + QLatin1Char(':') + QString::fromUtf8(info->name));
}

std::vector<TSoundDeviceInfo> PortAudioInputDevices() {
  std::vector<TSoundDeviceInfo> list;
  if (!EnsurePortAudio()) return list;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info || info->maxInputChannels < 1) continue;
    list.push_back(TSoundDeviceInfo{QString::fromUtf8(info->name),
                                    HostApiName(info) + QLatin1Char(':') + QString::fromUtf8(info->name),
                                    kSoundDeviceEnabled});
  }
  return list;
}
