#include "audio/kv_bpm.h"

#include <algorithm>
#include <cmath>
#include <soundtouch/BPMDetect.h>

#include "audio/kv_bpm_detector.h"
#include "audio/kv_measure_stream.h"

namespace {

constexpr int64_t kMinSeconds = 60;     // shorter files are not measured
constexpr int64_t kLongSeconds = 240;   // from this length on the analysis skips the start
constexpr int64_t kSkipSeconds = 30;    // the start skipped in long files
constexpr int64_t kStopSeconds = 240;   // the analysis ends here

static_assert(sizeof(soundtouch::SAMPLETYPE) == sizeof(float), "SoundTouch must be built for float samples");

class TSoundTouchBPM final : public TBPMDetector {
public:
  TSoundTouchBPM(uint32_t chans, uint32_t freq) : FDetect(int(chans), int(freq)), FChans(chans) {}

  void Put(const float* samples, int64_t frames) override {
    // The detector takes an int count; a block never comes near it.
    while (frames > 0) {
      const int n = int(std::min<int64_t>(frames, 1 << 20));
      FDetect.inputSamples(samples, n);
      samples += int64_t(n) * FChans;
      frames -= n;
    }
  }
  double Bpm() override { return FDetect.getBpm(); }

private:
  soundtouch::BPMDetect FDetect;
  const uint32_t FChans;
};

}  // namespace

std::unique_ptr<TBPMDetector> TBPMDetector::Create(uint32_t chans, uint32_t freq) {
  if (chans == 0 || freq == 0) return nullptr;
  try {
    return std::make_unique<TSoundTouchBPM>(chans, freq);
  } catch (const std::exception&) {
    return nullptr;  // the library refuses the format
  }
}

TMeasureOutcome FinishBPM(TBPMDetector& detector, int64_t fedBytes, int64_t bytesPerSecond, int32_t& bpm) {
  // A stream of unknown length is read before its length is known.
  if (fedBytes < kMinSeconds * bytesPerSecond) return moTooShort;
  const double b = detector.Bpm();
  if (!(b > 0) || !std::isfinite(b) || b > 100000) return moFailed;
  // Ties go to the even number, as the host's rounding does.
  double r = std::floor(b);
  const double frac = b - r;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
  bpm = int32_t(r);
  return moOK;
}

bool BPMWindowOf(int64_t lengthBytes, int64_t bytesPerSecond, TBPMWindow& window) {
  if (bytesPerSecond <= 0) return false;
  window.StartBytes = 0;
  window.StopBytes = kStopSeconds * bytesPerSecond;
  if (lengthBytes < 0) return true;  // unknown: read from the start, judge the length by what was read
  if (lengthBytes < kMinSeconds * bytesPerSecond) return false;
  if (lengthBytes >= kLongSeconds * bytesPerSecond) window.StartBytes = kSkipSeconds * bytesPerSecond;
  return true;
}

bool DetectBPM(const QString& FN, int32_t& BPM, TMeasureStopProc AStop, void* AStopArg, TMeasureOutcome* outcome) {
  auto report = [outcome](TMeasureOutcome value) {
    if (outcome) *outcome = value;
    return value == moOK;
  };
  TMeasureStream s(FN);
  if (!s.Opened()) return report(moFailed);
  TBPMWindow window;
  if (!BPMWindowOf(SoundChannelGetLength(s.Handle()), s.BytesPerSecond(), window)) return report(moTooShort);
  std::unique_ptr<TBPMDetector> detector = TBPMDetector::Create(s.Chans(), s.Freq());
  if (!detector) return report(moFailed);
  if (window.StartBytes > 0 && !SoundChannelSetPosition(s.Handle(), window.StartBytes)) return report(moFailed);
  int64_t pos = window.StartBytes;
  int64_t fed = 0;
  for (;;) {
    const int32_t n = s.Read();
    if (n < 0) return report(moFailed);
    if (n == 0) break;
    detector->Put(s.Samples(), n / 4 / int32_t(s.Chans()));
    fed += n;
    pos += n;
    if (pos >= window.StopBytes) break;
    if (AStop && AStop(AStopArg)) return report(moStopped);
  }
  int32_t bpm = 0;
  const TMeasureOutcome result = FinishBPM(*detector, fed, s.BytesPerSecond(), bpm);
  if (result == moOK) BPM = bpm;
  return report(result);
}
