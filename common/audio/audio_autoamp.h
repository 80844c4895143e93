#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <shared_mutex>

#include "foundation/BaseType.h"
#include "platform/sound/sound_handles.h"

/// Automatic level control of a playback engine's stream: a DSP that raises
/// quiet passages towards a target level window by window, pulls loud
/// samples down at once and relaxes towards unity gain during silence.

/// The effects add-on's preset: target_lev, quiet_lev, rate, delay.
using FX_AUTOAMPPRESET = TAutoAmpPreset;

/// The DSP's state. FDataLock is the owner's lock; ResetState takes it.
struct AUTOAMPSTUFF {
  float multiplier = 1.0f;  // current gain, linear
  int32_t delay_b = 0;      // bytes of one measuring window (float samples, 4 bytes each)
  int32_t count = 0;        // bytes in the current window
  int32_t quiet = 0;        // consecutive quiet samples (before gain)
  float high = 0.0f;        // highest gained amplitude in the window
  float target_lev = 0.0f;  // linear 0..1
  float quiet_lev = 0.0f;   // linear; a sample under it counts as silence
  float rate = 0.0f;        // adaptation rate
  float delay = 0.0f;       // seconds per window
  std::shared_mutex* FDataLock = nullptr;

  /// Under the write lock: multiplier 1, count, high and quiet 0.
  void ResetState();
};

/// The DSP step on count float samples in place, on a state the caller
/// owns (no locking). A window ends once count reaches delay_b, so windows
/// of any byte length end; delay_b under 4 counts as 4.
void AutoAmpProcess(AUTOAMPSTUFF& s, float* samples, uint32_t count) noexcept;

/// What the automatic gain asks of its engine: the engine's stream (0 when
/// it has none) and whether the item carries replay gain.
struct TAutoAmpEngine {
  std::function<THSound()> Stream;
  std::function<bool()> HasReplayGain;
};

/// The automatic gain of one engine, which owns it. Main thread, except the
/// DSP, which runs on the sound layer's rendering thread.
///
/// Locking: FDataLock guards FStateData. The DSP copies the fields under
/// the read side and writes its results back under the write side; every
/// other access takes one side for a copy or a reset, never across a call
/// into the sound layer.
class TAutoAmp {
public:
  explicit TAutoAmp(TAutoAmpEngine AEngine);
  TAutoAmp(const TAutoAmp&) = delete;
  TAutoAmp& operator=(const TAutoAmp&) = delete;
  /// Removes the DSP when it is set.
  ~TAutoAmp();

  /// Copies target_lev, quiet_lev, rate and delay of Preset into the state.
  void Update();
  /// Sets the DSP (priority 100) on the engine's stream, with a fresh state
  /// and the window length from delay; nothing when it is on already or the
  /// engine has replay gain.
  void Add();
  /// Removes the DSP.
  void Delete();
  /// multiplier := the prescan gain of FN (PrescanGain).
  void Prescan(const QString& FN);

  [[nodiscard]] AUTOAMPSTUFF StateData() const;
  [[nodiscard]] bool IsAutoAmp() const noexcept { return FIsAutoAmp; }
  FX_AUTOAMPPRESET Preset;

private:
  static void DSPProc(THSound dsp, THSound channel, float* buffer, uint32_t lengthBytes, void* user);

  TAutoAmpEngine FEngine;
  mutable std::shared_mutex FDataLock;
  AUTOAMPSTUFF FStateData;
  THSound FhAutoAmp = 0;  // the DSP on FhStream
  THSound FhStream = 0;   // the stream the DSP was set on
  bool FIsAutoAmp = false;
};

/// A starting gain from the peak of ten seconds read at 20 s of the first
/// 2 MiB of FN: 1/peak clamped to 0.1..14; 1.0 for video files, a silent
/// stretch and any failure (a file with less than 20 s in that window).
[[nodiscard]] float PrescanGain(const QString& FN);
