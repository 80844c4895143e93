#pragma once

// The preview (pre-fade-listen) output of the editors: the device manager, a
// decode mixer at logical output 2's rate and output 2 opened to play it.
// Clipsmith and Blendry set up their previews with it; their engines play
// into Mixer(). Main thread: made in the window's creation, freed with it.

#include <memory>

#include "audio/audio_main.h"
#include "platform/sound/sound_handles.h"
#include "platform/winmsg/winmsg.h"

/// Tells the partner (the host or Cratebook) that a preview started
/// (state 0) or stopped (1), waiting for it 5 s at most; nothing without one.
void SendPrelistenState(HWND partner, int state);

class TPreviewOutput {
public:
  /// The logical output previews play on.
  static constexpr int kPreviewOutput = 2;

  /// Makes the device manager (it becomes the process's Audio) with the
  /// system settings and the report callback, then the mixer (2 channels,
  /// float) and opens output 2 on it. Failures are not raised: InitResult
  /// and CheckInit tell them.
  TPreviewOutput(TSystemIni* systemIni, TErrorReportCallback reportError);
  /// Closes output 2, frees the mixer, then the device manager.
  ~TPreviewOutput();
  TPreviewOutput(const TPreviewOutput&) = delete;
  TPreviewOutput& operator=(const TPreviewOutput&) = delete;

  [[nodiscard]] TAudio& Devices() const { return *FAudio; }
  /// 0 when it could not be made.
  [[nodiscard]] THSound Mixer() const noexcept { return FMixer; }
  /// Buffer length of output 2, ms: how far what is heard lags the mixer.
  [[nodiscard]] int BufferMs() const noexcept { return FBufferMs; }
  /// How far what is heard lags the mixer, ms, as the device of output 2
  /// reports it (its own latency and what the layer renders ahead); -1
  /// when output 2 did not open on a device.
  [[nodiscard]] int64_t LatencyMs() const;
  /// Output 2 names a device: its method is set and it is not the
  /// "no device" entry of method 0.
  [[nodiscard]] static bool DeviceUsable();
  /// 0, or the error of making the mixer or of opening output 2.
  [[nodiscard]] int32_t InitResult() const;
  /// When the device is usable but did not open, shows message table row 35
  /// with the code ("Preview device", warning, Help) and returns false.
  bool CheckInit() const;
  /// Drops what output 2 has buffered, so that a seek is heard at once.
  void BufferReset() const;

private:
  std::unique_ptr<TAudio> FAudio;
  THSound FMixer = 0;
  int32_t FMixerError = 0;  // the layer's code when the mixer could not be made
  int FBufferMs = 500;
};
