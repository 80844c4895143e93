#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "platform/sound/sound_handles.h"

/// DTMF key sequences as dual-tone signals: 44100 Hz, mono, 16-bit. Each key
/// fills a 160 ms slot (20 ms rise, 80 ms tone, 20 ms fall, 40 ms silence);
/// one more silent slot follows the last key, then the signal ends. Keys
/// other than 0-9, A-D, "*" and "#" give a silent slot.

constexpr uint32_t kDTMFRate = 44100;    // Hz
constexpr int kDTMFMaxKeys = 128;        // longer sequences are cut
constexpr int kDTMFSlotMs = 160;         // one key
constexpr int kDTMFSlotSamples = 7056;   // 160 ms at 44100 Hz
constexpr int kDTMFAmplitude = 12000;    // of each of the two tones, in 16-bit units

/// The row and column frequencies (Hz) of a key; false (and 0, 0) for a
/// character that is no DTMF key. Case matters: the generator upper-cases.
bool DTMFKeyFrequencies(char key, double& rowHz, double& colHz);

/// The envelope-shaped tone sequence of a key string, made sample by
/// sample. A plain object: any thread, one user at a time. The DTMF
/// engine's stream (CreateDTMFStream) is one of these behind a user stream;
/// callers that mix tones themselves may render from it directly.
class TDTMFGenerator {
public:
  /// keys: upper-cased and cut to kDTMFMaxKeys; each character's low 8 bits count.
  explicit TDTMFGenerator(const QString& keys);

  /// Writes up to count samples; returns how many were written (fewer than
  /// count only at the end). Once Ended, every call returns 0.
  uint32_t Render(int16_t* out, uint32_t count);
  [[nodiscard]] bool Ended() const noexcept { return FEnded; }
  [[nodiscard]] const QByteArray& Keys() const noexcept { return FKeys; }
  /// Samples the whole sequence lasts: (keys + 1) slots.
  [[nodiscard]] int64_t TotalSamples() const noexcept {
    return int64_t(FKeys.size() + 1) * kDTMFSlotSamples;
  }

private:
  enum TPhase : int { phAttack = 0, phRelease = 1, phHold = 2, phGap = 3 };

  double FFreq1 = 0, FFreq2 = 0;    // Hz of the current key
  double FPhase1 = 0, FPhase2 = 0;  // radians, 0..2 pi
  int FKey = 0;                     // index into FKeys; FKeys.size() is the closing silent slot
  int64_t FCounter = 0;             // bytes of the current envelope phase
  TPhase FPhase = phAttack;
  QByteArray FKeys;
  int64_t FL = 0;                   // bytes of 0.08 s of the 16-bit stream
  bool FEnded = false;
};

/// A user stream playing the DTMF keys of an item text ("dtmf=" and the
/// keys), with flags (the engine passes kSoundStreamDecode). The generator
/// lives as long as the stream. 0 with the sound layer's error on failure.
[[nodiscard]] THSound CreateDTMFStream(const QString& AText, uint32_t AFlags);

/// The length the DTMF engine announces for a sequence of keyCount keys:
/// 160 ms per key plus 200 ms.
[[nodiscard]] constexpr int32_t DTMFAnnouncedLengthMs(int keyCount) noexcept {
  return keyCount * kDTMFSlotMs + 200;
}
