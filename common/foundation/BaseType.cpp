/*
 * Defines the shared empty records and the small behaviours of the cross-subsystem value types.
 * The copy-on-write holder drops its data when given all-empty texts, and the track record
 * measures play length and intro from its cue points. Parameter structs reset to fixed defaults,
 * and the audio exception puts its code in place of the first "%d".
 */
#include "foundation/BaseType.h"

#include <cmath>

constinit const TPlaylistEntryExt kEmptyPlaylistEntryExt{};
const TPlaylistEntry kEmptyPlaylistEntry{};

void TPlaylistEntryExtRef::Set(TPlaylistEntryExt value) {
  // Handing over an all-empty value frees the shared texts, so the record is back to costing one
  // null pointer.
  if (value == kEmptyPlaylistEntryExt) FData.reset();
  else Edit() = std::move(value);
}

int32_t TPlaylistEntry::RealDuration() const {
  // Example: Duration 180000, CueIn 2000, CueOut -1 gives 180000 - 2000 = 178000; CueOut 1000 with
  // CueIn 2000 gives -1000, clamped to 0.
  const int32_t end = CueOut < 0 ? Duration : CueOut;
  const int32_t start = CueIn >= 0 ? CueIn : 0;
  const int64_t result = int64_t(end) - start;
  return result < 0 ? 0 : static_cast<int32_t>(result);
}

int32_t TPlaylistEntry::RealIntro() const {
  if (Intro == kCueNotSet) return kCueNotSet;
  // Example: Intro 5000, CueIn 2000 gives 3000; Intro 1000 lands before the cue-in and gives
  // kCueNotSet.
  const int64_t result = int64_t(Intro) - (CueIn >= 0 ? CueIn : 0);
  return result < 0 ? kCueNotSet : static_cast<int32_t>(result);
}

void TPlaylistEntry::Reset() { *this = kEmptyPlaylistEntry; }

void TVIParams::Init() {
  Path.clear();
  Position = 0;
  Probability = 100;
  Level = 0.0;
  Expiration = false;
  Expires = NowDateTime();
}

void TAJParams::Init() {
  FN.clear();
  Pos = 0;
  StartAt = false;
}

void TFXParams::Reset() {
  AutoAmpPreset.target_lev = 1.0f;
  // 10^-1.45 is about 0.0355.
  AutoAmpPreset.quiet_lev = static_cast<float>(std::pow(10.0, -1.45));
  AutoAmpPreset.rate = 0.1f;
  AutoAmpPreset.delay = 1.0f;
}

namespace {
QString FormatWithCode(const QString& message, int32_t code) {
  QString result = message;
  // Only the first "%d" is replaced; other "%" text stays as it is.
  const int at = result.indexOf(QLatin1String("%d"));
  if (at >= 0) result.replace(at, 2, QString::number(code));
  return result;
}
}  // namespace

EAudioException::EAudioException(int32_t errCode)
    : EAudioException(errCode, QStringLiteral("AudioException Code %d")) {}

EAudioException::EAudioException(int32_t errCode, const QString& message)
    : Exception(FormatWithCode(message, errCode)), FErrCode(errCode) {}
