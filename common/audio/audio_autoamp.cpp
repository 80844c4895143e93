/*
 * Applies automatic level control to a playback engine's stream as a DSP, with its state in a
 * struct shared by the rendering thread and the main thread under one reader-writer lock. Add
 * sizes the measuring window from the delay and attaches the DSP. DSPProc runs the lock-free step
 * AutoAmpProcess on a copy and writes back only the running fields. Prescan seeds the gain from a
 * file's peak.
 */
#include "audio/audio_autoamp.h"

#include <QElapsedTimer>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "foundation/hx_math.h"
#include "foundation/kv_utils.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_stream.h"

namespace {

constexpr int32_t kAutoAmpPriority = 100;
constexpr int64_t kPrescanWindowBytes = 2097152;  // of the file
constexpr double kPrescanSeekSec = 20;
constexpr double kPrescanReadSec = 10;
constexpr uint32_t kPrescanBlockBytes = 131072;

}  // namespace

void AUTOAMPSTUFF::ResetState() {
  std::unique_lock lock(*FDataLock);
  multiplier = 1.0f;
  count = 0;
  high = 0.0f;
  quiet = 0;
}

void AutoAmpProcess(AUTOAMPSTUFF& s, float* samples, uint32_t n) noexcept {
  float m = s.multiplier;
  int32_t count = s.count, quiet = s.quiet;
  float high = s.high;
  const float target = s.target_lev, quietLev = s.quiet_lev, rate = s.rate;
  // A window that is not a whole number of samples would never be met exactly.
  const int32_t window = std::max(s.delay_b, 4);
  for (uint32_t i = 0; i < n; ++i) {
    const float x = samples[i];
    if (m < 0) m = 0;
    quiet = std::fabs(x) < quietLev ? quiet + 1 : 0;
    float y = x * m;
    const float u = std::fabs(y);
    if (u < target) {
      high = std::max(high, u);
      // count runs in bytes, 4 per float sample: at 44100 Hz stereo with delay 0.5, delay_b is
      // 176400, so a window ends after 44100 samples.
      count += 4;
      if (count >= window) {
        // During silence the gain moves a tenth of rate times its distance towards 1: m 2.0 with
        // rate 0.01 becomes 1.99.
        if (quiet > s.delay_b)
          m += 10 * rate * (1 - m);  // silence: back towards unity
        else if (high == 0)
          m = 1;
        else
          m += target * rate / high;
        high = 0;
        count = 0;
      }
    } else {
      y = std::clamp(y, -1.0f, 1.0f);
      // A loud sample cuts the gain at once: u 1.0, target 0.5 and rate 0.01 take off 0.04, and
      // the window restarts.
      m -= 2 * rate * u / target;
      high = 0;
      count = 0;
    }
    samples[i] = y;
  }
  s.multiplier = m;
  s.count = count;
  s.quiet = quiet;
  s.high = high;
}

TAutoAmp::TAutoAmp(TAutoAmpEngine AEngine) : FEngine(std::move(AEngine)) { FStateData.FDataLock = &FDataLock; }

TAutoAmp::~TAutoAmp() { Delete(); }

void TAutoAmp::Update() {
  std::unique_lock lock(FDataLock);
  FStateData.target_lev = Preset.target_lev;
  FStateData.quiet_lev = Preset.quiet_lev;
  FStateData.rate = Preset.rate;
  FStateData.delay = Preset.delay;
}

void TAutoAmp::Add() {
  if (FIsAutoAmp) return;
  if (FEngine.HasReplayGain && FEngine.HasReplayGain()) return;
  const THSound stream = FEngine.Stream ? FEngine.Stream() : 0;
  FStateData.ResetState();
  const int64_t perSecond = stream ? SoundChannelSeconds2Bytes(stream, 1.0) : -1;
  {
    std::unique_lock lock(FDataLock);
    // delay in seconds becomes bytes of the stream; without a stream or a byte rate, delay_b is 0
    // and the step uses 4.
    FStateData.delay_b = perSecond > 0 ? DelphiTrunc32(double(perSecond) * FStateData.delay) : 0;
  }
  FhAutoAmp = stream ? SoundChannelSetDSP(stream, &TAutoAmp::DSPProc, this, kAutoAmpPriority) : 0;
  // The stream is kept only when the DSP was set, so Delete removes the DSP from the stream it was
  // attached to.
  FhStream = FhAutoAmp ? stream : 0;
  FIsAutoAmp = FhAutoAmp != 0;
}

void TAutoAmp::Delete() {
  FIsAutoAmp = false;
  if (FhAutoAmp) SoundChannelRemoveDSP(FhStream, FhAutoAmp);  // fails harmlessly once the stream is freed
  FhAutoAmp = 0;
  FhStream = 0;
}

void TAutoAmp::Prescan(const QString& FN) {
  const float gain = PrescanGain(FN);
  std::unique_lock lock(FDataLock);
  FStateData.multiplier = gain;
}

AUTOAMPSTUFF TAutoAmp::StateData() const {
  std::shared_lock lock(FDataLock);
  return FStateData;
}

void TAutoAmp::DSPProc(THSound, THSound, float* buffer, uint32_t lengthBytes, void* user) {
  auto* self = static_cast<TAutoAmp*>(user);
  AUTOAMPSTUFF s;
  {
    std::shared_lock lock(self->FDataLock);
    s = self->FStateData;
  }
  // The step runs on a copy without the lock; only multiplier, high, count and quiet are written
  // back, so preset fields changed by Update meanwhile are kept.
  AutoAmpProcess(s, buffer, lengthBytes / 4);
  std::unique_lock lock(self->FDataLock);
  self->FStateData.multiplier = s.multiplier;
  self->FStateData.high = s.high;
  self->FStateData.count = s.count;
  self->FStateData.quiet = s.quiet;
}

float PrescanGain(const QString& FN) {
  QElapsedTimer timer;
  timer.start();
  float gain = 1.0f;
  if (!IsVideoFile(FN)) {
    // Decode streams need no device here: nothing is played.
    const THSound s = SoundStreamCreateFile(FN, 0, kPrescanWindowBytes, kSoundStreamDecode | kSoundSampleFloat);
    if (s != 0) {
      const int64_t seekTo = SoundChannelSeconds2Bytes(s, kPrescanSeekSec);
      if (seekTo >= 0 && SoundChannelSetPosition(s, seekTo)) {
        int64_t left = SoundChannelSeconds2Bytes(s, kPrescanReadSec);
        std::vector<float> buf(kPrescanBlockBytes / 4);
        float peak = 0;
        while (left > 0) {
          const int32_t got =
              SoundChannelGetData(s, buf.data(), uint32_t(std::min<int64_t>(left, kPrescanBlockBytes)));
          if (got <= 0) break;
          for (int32_t i = 0; i < got / 4; ++i) peak = std::max(peak, std::fabs(buf[size_t(i)]));
          left -= got;
        }
        // A peak of 0.25 gives 4.0; 0.05 would give 20 and is capped at 14; a silent stretch gives
        // 1.0.
        gain = peak != 0 ? std::clamp(1.0f / peak, 0.1f, 14.0f) : 1.0f;
      }
      SoundStreamFree(s);
    }
  }
  qDebug("AutoAmp prescan took %d ms", int(timer.elapsed()));
  return gain;
}
