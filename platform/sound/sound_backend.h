#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

/// What a device back end (PortAudio, the null, capture and fake devices)
/// offers the layer. The layer renders ahead into a ring; the back end's
/// callback only copies from it through TSoundPull.

struct TSoundPull {
  void* Ctx = nullptr;
  /// Copies frames frames (silence where nothing was rendered). Never
  /// locks, allocates or does I/O: safe in a real-time callback.
  void (*Pull)(void* ctx, float* out, uint32_t frames) = nullptr;
  /// Frames rendered and not yet pulled.
  int64_t (*Available)(void* ctx) = nullptr;
  /// The device is gone (unplugged, its stream died). Any thread.
  void (*Lost)(void* ctx) = nullptr;
  /// The device was switched off by the user (it may come back). Any thread.
  void (*Disabled)(void* ctx) = nullptr;
  /// The device's own rate was changed outside the program; it plays on. Any thread.
  void (*RateChanged)(void* ctx) = nullptr;
};

struct TSoundBackendFormat {
  uint32_t Freq = 48000;
  uint32_t Chans = 2;
  bool Exclusive = false;  // the device for this stream alone; back ends without the notion ignore it
};

class ISoundDeviceStream {
public:
  virtual ~ISoundDeviceStream() = default;
  /// Latency of the device itself (not the layer's ring), in seconds.
  virtual double LatencySec() const = 0;
};

class ISoundBackend {
public:
  virtual ~ISoundBackend() = default;
  virtual QString Name() const = 0;
  virtual QString Driver() const = 0;
  /// Starts pulling; seOK, or a layer error code (seDevice, seDriver,
  /// seFormat, seBusy) with stream left empty.
  virtual int32_t Open(const TSoundBackendFormat& format, const TSoundPull& pull,
                       std::unique_ptr<ISoundDeviceStream>& stream) = 0;
  /// Pulls only when a test says so, never on a clock of its own.
  virtual bool TestClocked() const { return false; }
};

/// The null device: pulls on its own clock in real time and throws the
/// sound away. With a test clock it pulls only when the test says so
/// (Advance), so what is heard when is exact. A capture file makes it write
/// everything it pulls to a 32-bit float WAV file. Failures can be scripted.
class TVirtualSoundBackend final : public ISoundBackend, public std::enable_shared_from_this<TVirtualSoundBackend> {
public:
  struct TOptions {
    QString Name = QStringLiteral("Null");
    bool TestClock = false;
    QString CaptureFile;  // empty: nothing is written
    uint32_t PeriodFrames = 480;  // per pull on the own clock
    bool RefuseExclusive = false;  // an exclusive open fails with seBusy
    QString HostApi;  // prefixes the driver text ("<HostApi>:..."), as PortAudio's devices have it
  };
  explicit TVirtualSoundBackend(TOptions options);
  ~TVirtualSoundBackend() override;

  QString Name() const override { return FOptions.Name; }
  QString Driver() const override;
  int32_t Open(const TSoundBackendFormat& format, const TSoundPull& pull,
               std::unique_ptr<ISoundDeviceStream>& stream) override;
  bool TestClocked() const override { return FOptions.TestClock; }

  /// Test clock: pulls frames frames in periods, waiting (at most 2 s per
  /// period) for the layer to have rendered each. False when nothing is
  /// open or the layer did not render in time.
  bool Advance(int64_t frames);
  /// Frames pulled since the last Open.
  int64_t Pulled() const noexcept { return FPulled.load(); }
  /// Frames the layer has rendered that are not pulled yet; 0 when nothing
  /// is open. The layer renders ahead on its own clock, so a test that acts
  /// between two Advance calls may wait for this to come back to its buffer.
  int64_t Ahead();
  /// Every later Open fails with code (0 clears).
  void FailOpen(int32_t code) { FFailCode.store(code); }
  /// The device disappears: the open stream stops and the layer is told.
  void Lose();
  /// The device is switched off: as Lose, reported as disabled.
  void Disable();
  /// Someone changed the device's rate: the layer is told, sound goes on.
  void ChangeRate();
  int OpenCount() const noexcept { return FOpens.load(); }

private:
  class TStream;
  friend class TStream;
  void Closed(TStream* stream);

  const TOptions FOptions;
  std::atomic<int32_t> FFailCode{0};
  std::atomic<int> FOpens{0};
  std::atomic<int64_t> FPulled{0};
  std::mutex FLock;           // guards FOpen
  TStream* FOpen = nullptr;   // the open stream, at most one
};
