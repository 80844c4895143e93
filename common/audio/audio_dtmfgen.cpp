/*
 * Synthesizes DTMF tones sample by sample and exposes them as a sound-layer user stream.
 * TDTMFGenerator walks each key through attack, hold, release and gap phases, mixing two sines
 * scaled by the envelope. DTMFStreamProc turns the stream's byte requests into Render calls.
 * CreateDTMFStream hands the generator to the stream, and a free sync deletes it with the stream.
 */
#include "audio/audio_dtmfgen.h"

#include <cmath>

#include "foundation/hx_math.h"
#include "foundation/kv_itemkinds.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_userstream.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

uint32_t DTMFStreamProc(THSound, void* buffer, uint32_t lengthBytes, void* user) {
  auto* gen = static_cast<TDTMFGenerator*>(user);
  // Two bytes per 16-bit sample; an odd trailing byte is not filled.
  const uint32_t want = lengthBytes / 2;
  const uint32_t got = gen->Render(static_cast<int16_t*>(buffer), want);
  // The samples made before the end go out with the end flag.
  return got * 2 | (gen->Ended() ? kSoundStreamProcEnd : 0);
}

void FreeGenerator(THSound, THSound, uint32_t, void* user) { delete static_cast<TDTMFGenerator*>(user); }

}  // namespace

// Linear search of the 4x4 keypad: '5' is row 1, column 1, giving 770 and 1336 Hz.
bool DTMFKeyFrequencies(char key, double& rowHz, double& colHz) {
  static constexpr char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
  static constexpr double kRows[4] = {697, 770, 852, 941};
  static constexpr double kCols[4] = {1209, 1336, 1477, 1633};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (key != 0 && kKeys[r][c] == key) {
        rowHz = kRows[r];
        colHz = kCols[c];
        return true;
      }
  // Zero frequencies make Render output silence for the slot.
  rowHz = colHz = 0;
  return false;
}

TDTMFGenerator::TDTMFGenerator(const QString& keys)
    : FKeys(keys.toUpper().left(kDTMFMaxKeys).toLatin1()),
      FL(int64_t(std::llround(0.08 * kDTMFRate)) * 2) {}

uint32_t TDTMFGenerator::Render(int16_t* out, uint32_t count) {
  const int64_t quarter = FL / 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (FPhase == phAttack) {
      // The slot after the last key (index == size) is the closing silence.
      if (FKey > FKeys.size()) {
        FEnded = true;
        return i;
      }
      // Set before the sample is made, so a key's first sample is its own.
      DTMFKeyFrequencies(FKey < FKeys.size() ? FKeys[FKey] : '\0', FFreq1, FFreq2);
    }
    // The step 2 pi f / 44100 is below 2 pi, so one subtraction keeps the phase in range.
    FPhase1 += kTwoPi * FFreq1 / kDTMFRate;
    if (FPhase1 >= kTwoPi) FPhase1 -= kTwoPi;
    FPhase2 += kTwoPi * FFreq2 / kDTMFRate;
    if (FPhase2 >= kTwoPi) FPhase2 -= kTwoPi;
    // A 0 Hz tone is silence: its frozen phase would otherwise give a DC offset.
    const int32_t sample = (FFreq1 > 0 ? DelphiTrunc32(std::sin(FPhase1) * kDTMFAmplitude) : 0) +
                           (FFreq2 > 0 ? DelphiTrunc32(std::sin(FPhase2) * kDTMFAmplitude) : 0);
    FCounter += 2;
    double g = 0;
    switch (FPhase) {
      case phAttack:
        g = double(FCounter) / quarter;
        if (FCounter >= quarter) {
          FPhase = phHold;
          FCounter = 0;
        }
        break;
      case phHold:
        g = 1;
        if (FCounter >= FL) {
          FPhase = phRelease;
          FCounter = 0;
        }
        break;
      case phRelease:
        g = 1 - double(FCounter) / quarter;
        if (FCounter >= quarter) {
          FPhase = phGap;
          FCounter = 0;
          // Phases restart at 0 so each key's tone begins at a zero crossing.
          ++FKey;
          FPhase1 = FPhase2 = 0;
        }
        break;
      case phGap:
        g = 0;
        if (FCounter >= FL / 2) {
          FPhase = phAttack;
          FCounter = 0;
        }
        break;
    }
    // Two tones of 12000 peak at 24000, inside the 16-bit range.
    out[i] = static_cast<int16_t>(DelphiTrunc32(g * sample));
  }
  return count;
}

THSound CreateDTMFStream(const QString& AText, uint32_t AFlags) {
  auto* gen = new TDTMFGenerator(GetDTMFSequence(AText));
  // 16-bit samples: the float flag is the layer's to add, not the caller's.
  const THSound stream = SoundStreamCreateUser(kDTMFRate, 1, AFlags & ~kSoundSampleFloat, &DTMFStreamProc, gen);
  // No free sync owns the generator yet, so it is deleted here.
  if (stream == 0) {
    delete gen;
    return 0;
  }
  if (SoundChannelSetSync(stream, kSoundSyncFree, 0, &FreeGenerator, gen) == 0) {
    // The sync's error code is taken before the stream is freed and set again afterwards, so the
    // caller sees why the sync failed.
    const int32_t err = SoundErrorGetCode();
    SoundChannelFree(stream);
    delete gen;
    SoundSetError(err);
    return 0;
  }
  SoundSetError(seOK);
  return stream;
}
