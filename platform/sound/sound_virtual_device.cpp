/*
 * A sound backend with no hardware behind it. Each opened stream is driven in one of two ways: by
 * a clock thread that pulls one period of frames every period's worth of wall time, or, when
 * TestClock is set, only by Advance calls. Pulled frames can be written to a float WAV capture
 * file, and FPulled counts them. Only one stream may be open at a time; FOpen, guarded by FLock,
 * links the backend to it, and the stream's destructor clears it through Closed. Lose and Disable
 * mark the stream lost, which stops both the clock and Advance from pulling.
 */
#include <QFile>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_errors.h"

namespace {

/// A float WAV written as it grows; the sizes are patched on close.
class TWavSink {
public:
  // Truncates the file and writes a header with a data size of zero, so the file is a valid, empty
  // WAV until Close patches the sizes. When opening fails, Write and Close find the file closed
  // and do nothing.
  bool Open(const QString& path, uint32_t freq, uint32_t chans) {
    FFile.setFileName(path);
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    FChans = chans;
    FFreq = freq;
    WriteHeader(0);
    return true;
  }
  void Write(const float* data, uint32_t frames) {
    if (!FFile.isOpen()) return;
    // Four bytes per 32-bit float sample: 512 stereo frames give 512 * 2 * 4 = 4096 bytes.
    const qint64 bytes = static_cast<qint64>(frames) * FChans * 4;
    FFile.write(reinterpret_cast<const char*>(data), bytes);
    FData += bytes;
  }
  void Close() {
    if (!FFile.isOpen()) return;
    // Rewinds and rewrites the 44-byte header over the one Open wrote, now with the final data
    // size; the RIFF size is 36 plus that.
    FFile.seek(0);
    WriteHeader(FData);
    FFile.close();
  }

private:
  // Little-endian: byte i gets bits 8i to 8i+7 of v.
  void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void WriteHeader(int64_t dataBytes) {
    uint8_t h[44] = {};
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, static_cast<uint32_t>(36 + dataBytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    h[20] = 3;  // IEEE float
    h[22] = static_cast<uint8_t>(FChans);
    Put32(h + 24, FFreq);
    // Byte rate is freq * chans * 4, e.g. 48000 * 2 * 4 = 384000; block align is one frame, chans
    // * 4 bytes.
    Put32(h + 28, FFreq * FChans * 4);
    h[32] = static_cast<uint8_t>(FChans * 4);
    h[34] = 32;
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, static_cast<uint32_t>(dataBytes));
    FFile.write(reinterpret_cast<const char*>(h), sizeof h);
  }
  QFile FFile;
  // Defaults used only until Open sets them.
  uint32_t FChans = 2, FFreq = 48000;
  int64_t FData = 0;
};

}  // namespace

// A stream of the virtual backend. It holds the backend through a shared pointer so the backend
// outlives it, and Buffer holds one period of interleaved frames.
class TVirtualSoundBackend::TStream final : public ISoundDeviceStream {
public:
  TStream(std::shared_ptr<TVirtualSoundBackend> owner, const TSoundBackendFormat& format, const TSoundPull& pull)
      : Owner(std::move(owner)), Format(format), Pull(pull),
        Buffer(static_cast<size_t>(Owner->FOptions.PeriodFrames) * format.Chans) {}
  // Stops and joins the clock thread first, so no pull runs from it. It then takes FLock, so an
  // Advance running on another thread finishes before the sink closes and FOpen is cleared.
  ~TStream() override {
    Quit.store(true);
    if (Clock.joinable()) Clock.join();
    std::lock_guard lock(Owner->FLock);  // an Advance may be running
    Sink.Close();
    Owner->Closed(this);
  }
  // One period: 480 frames at 48000 Hz give 0.01 s.
  double LatencySec() const override { return static_cast<double>(Owner->FOptions.PeriodFrames) / Format.Freq; }

  // frames must not exceed PeriodFrames, the buffer's capacity in frames; both callers pass at
  // most one period.
  void PullPeriod(uint32_t frames) {
    Pull.Pull(Pull.Ctx, Buffer.data(), frames);
    Sink.Write(Buffer.data(), frames);
    Owner->FPulled.fetch_add(frames);
  }

  void RunClock() {
    pthread_setname_np(pthread_self(), "SoundNullDevice");
    const uint32_t period = Owner->FOptions.PeriodFrames;
    // Multiplied in 64 bits before dividing: 480 frames at 48000 Hz give a step of 10,000,000 ns.
    const auto step = std::chrono::nanoseconds(int64_t{1000000000} * period / Format.Freq);
    // next advances by fixed steps from the start rather than from each wake-up, so late wake-ups
    // do not make the pace drift; a late thread pulls again at once to catch up.
    auto next = std::chrono::steady_clock::now();
    while (!Quit.load()) {
      next += step;
      std::this_thread::sleep_until(next);
      // A lost stream keeps ticking without pulling until Quit. Quit is checked again after the
      // sleep so that the destructor does not wait for one more pull.
      if (Quit.load() || Lost.load()) continue;
      PullPeriod(period);
    }
  }

  std::shared_ptr<TVirtualSoundBackend> Owner;
  TSoundBackendFormat Format;
  TSoundPull Pull;
  std::vector<float> Buffer;
  TWavSink Sink;
  std::thread Clock;
  std::atomic<bool> Quit{false};
  std::atomic<bool> Lost{false};
};

TVirtualSoundBackend::TVirtualSoundBackend(TOptions options) : FOptions(std::move(options)) {}

TVirtualSoundBackend::~TVirtualSoundBackend() = default;

// "null", or "capture:" plus the file name, prefixed by HostApi and ":" when that is set; e.g.
// HostApi "h" gives "h:null".
QString TVirtualSoundBackend::Driver() const {
  const QString own =
      FOptions.CaptureFile.isEmpty() ? QStringLiteral("null") : QStringLiteral("capture:") + FOptions.CaptureFile;
  return FOptions.HostApi.isEmpty() ? own : FOptions.HostApi + QLatin1Char(':') + own;
}

// Checks in order: the injected fail code, refusal of exclusive mode, the capture file, then the
// single open slot. On a failed return s is destroyed; its destructor still calls Closed, which
// leaves FOpen alone because FOpen does not point to s.
int32_t TVirtualSoundBackend::Open(const TSoundBackendFormat& format, const TSoundPull& pull,
                                   std::unique_ptr<ISoundDeviceStream>& stream) {
  if (const int32_t rc = FFailCode.load(); rc != 0) return rc;
  if (format.Exclusive && FOptions.RefuseExclusive) return seBusy;
  auto s = std::make_unique<TStream>(shared_from_this(), format, pull);
  if (!FOptions.CaptureFile.isEmpty() && !s->Sink.Open(FOptions.CaptureFile, format.Freq, format.Chans))
    return seFileOpen;
  {
    std::lock_guard lock(FLock);
    // The lock's inner scope ends before s is destroyed, so the destructor can take FLock itself.
    if (FOpen) return seBusy;
    FOpen = s.get();
  }
  // Reset on each open, so the count covers the current stream only.
  FPulled.store(0);
  FOpens.fetch_add(1);
  // The thread starts only after FOpen is set. With TestClock, frames move only through Advance.
  if (!FOptions.TestClock) s->Clock = std::thread([p = s.get()] { p->RunClock(); });
  stream = std::move(s);
  return seOK;
}

// Called from the stream's destructor with FLock held.
void TVirtualSoundBackend::Closed(TStream* stream) {
  if (FOpen == stream) FOpen = nullptr;
}

// Pulls frames in chunks of at most one period: 1000 frames with a 480-frame period go as 480, 480
// and 40. Before each chunk it polls every 200 µs until the source has n frames ready, giving up
// after 2 s. Holding FLock throughout keeps the stream from closing midway.
bool TVirtualSoundBackend::Advance(int64_t frames) {
  std::lock_guard lock(FLock);
  if (!FOpen || FOpen->Lost.load()) return false;
  const uint32_t period = FOptions.PeriodFrames;
  while (frames > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(frames, period));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (FOpen->Pull.Available(FOpen->Pull.Ctx) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    FOpen->PullPeriod(n);
    frames -= n;
  }
  return true;
}

// Frames the pull source has ready; 0 with no stream open.
int64_t TVirtualSoundBackend::Ahead() {
  std::lock_guard lock(FLock);
  return FOpen ? FOpen->Pull.Available(FOpen->Pull.Ctx) : 0;
}

void TVirtualSoundBackend::Lose() {
  std::lock_guard lock(FLock);
  // exchange makes the report happen once. Lose and Disable share the flag, so only the first of
  // them reports.
  if (!FOpen || FOpen->Lost.exchange(true)) return;
  FOpen->Pull.Lost(FOpen->Pull.Ctx);
}

void TVirtualSoundBackend::ChangeRate() {
  std::lock_guard lock(FLock);
  // No rate report reaches a lost stream.
  if (FOpen && !FOpen->Lost.load()) FOpen->Pull.RateChanged(FOpen->Pull.Ctx);
}

void TVirtualSoundBackend::Disable() {
  std::lock_guard lock(FLock);
  if (!FOpen || FOpen->Lost.exchange(true)) return;
  FOpen->Pull.Disabled(FOpen->Pull.Ctx);
}
