#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_errors.h"

/// Capture devices. The record list holds PortAudio's inputs, then the
/// devices added with SoundAddRecordDevice; SoundRecordDevices (sound
/// output) lists it. A capture hands its float frames (interleaved) to the
/// opener's procedure on a thread of the layer, never on the device's
/// real-time callback, so the procedure may lock and allocate.

struct TSoundCapturePush {
  void* Ctx = nullptr;
  void (*Push)(void* ctx, const float* data, uint32_t frames) = nullptr;
};

class ISoundCaptureStream {
public:
  virtual ~ISoundCaptureStream() = default;
};

class ISoundCaptureBackend {
public:
  virtual ~ISoundCaptureBackend() = default;
  virtual QString Name() const = 0;
  virtual QString Driver() const = 0;
  /// Channels the device records at most (1 or 2).
  virtual uint32_t MaxChans() const = 0;
  /// Starts capturing in format (freq 0: the device's own rate, which
  /// format then holds); seOK or a layer code with stream left empty.
  virtual int32_t Open(TSoundBackendFormat& format, const TSoundCapturePush& push,
                       std::unique_ptr<ISoundCaptureStream>& stream) = 0;
};

/// The fake capture device: delivers a generated signal, on a test clock
/// (Capture, on the caller's thread) or on its own clock.
class TVirtualCaptureBackend final : public ISoundCaptureBackend,
                                     public std::enable_shared_from_this<TVirtualCaptureBackend> {
public:
  struct TOptions {
    QString Name = QStringLiteral("Null input");
    QString HostApi;  // prefixes the driver text, as PortAudio's devices have it
    uint32_t MaxChans = 2;
    uint32_t Freq = 48000;  // the device's own rate
    bool TestClock = true;
    uint32_t PeriodFrames = 480;
    /// Sample of channel chan at frame (counted from the open); null: silence.
    std::function<float(int64_t frame, uint32_t chan)> Signal;
  };
  explicit TVirtualCaptureBackend(TOptions options);
  ~TVirtualCaptureBackend() override;

  QString Name() const override { return FOptions.Name; }
  QString Driver() const override;
  uint32_t MaxChans() const override { return FOptions.MaxChans; }
  int32_t Open(TSoundBackendFormat& format, const TSoundCapturePush& push,
               std::unique_ptr<ISoundCaptureStream>& stream) override;

  /// Test clock: delivers frames frames now. False when nothing is open.
  bool Capture(int64_t frames);
  void FailOpen(int32_t code) { FFailCode.store(code); }
  [[nodiscard]] bool IsOpen() const;
  [[nodiscard]] int OpenCount() const noexcept { return FOpens.load(); }

private:
  class TStream;
  friend class TStream;

  const TOptions FOptions;
  std::atomic<int32_t> FFailCode{0};
  std::atomic<int> FOpens{0};
  mutable std::mutex FLock;  // guards FOpen; held while a test-clock capture delivers
  TStream* FOpen = nullptr;
};

/// Appends a device to the record list and returns its index.
int SoundAddRecordDevice(std::shared_ptr<ISoundCaptureBackend> backend);
/// The record device of an index of the WASAPI-like list; -1 with seDevice
/// when the entry is an output or there is none.
[[nodiscard]] int SoundRecordOfWasapiIndex(int index);
/// The record device of an index of the ASIO-like driver list (the input
/// of the same JACK device); -1 with seDevice when it has none.
[[nodiscard]] int SoundRecordOfAsioIndex(int index);

/// One open capture of a record device. Owner's thread; the procedure runs
/// on the capture's thread until Close returns.
class TSoundRecorder {
public:
  /// chans: the channels of data (what Chans gives once Open returned).
  using TProc = void (*)(const float* data, uint32_t frames, uint32_t chans, void* user);
  TSoundRecorder() = default;
  ~TSoundRecorder() { Close(); }
  TSoundRecorder(const TSoundRecorder&) = delete;
  TSoundRecorder& operator=(const TSoundRecorder&) = delete;

  /// freq 0: the device's own rate; chans is cut to what it can record.
  /// seAlready when open, seDevice for no such device, else the back
  /// end's code. Sets the layer's last error too.
  int32_t Open(int device, uint32_t freq, uint32_t chans, TProc proc, void* user);
  void Close();
  [[nodiscard]] bool IsOpen() const noexcept { return FStream != nullptr; }
  [[nodiscard]] uint32_t Freq() const noexcept { return FFormat.Freq; }
  [[nodiscard]] uint32_t Chans() const noexcept { return FFormat.Chans; }

private:
  static void PushThunk(void* ctx, const float* data, uint32_t frames);
  TSoundBackendFormat FFormat;
  TProc FProc = nullptr;
  void* FUser = nullptr;
  std::unique_ptr<ISoundCaptureStream> FStream;
};
