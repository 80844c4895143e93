/*
 * Holds the playback engine's shared behaviour: its time marks, its state reports to the
 * controller, its player settings and its track scan. An automatic-gain factory, set process-wide
 * under a mutex, is copied by each engine's constructor, which keeps whatever it returns. Settings
 * come from the host, or from a shared default set when the engine has no host. ScanTrack sets the
 * cue marks from the scan's result.
 */
#include "audio/audio_playback.h"

#include <mutex>

#include "foundation/hx_errors.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_utils.h"

namespace {

std::mutex gAutoAmpLock;
TEngineAutoAmpFactory gAutoAmpFactory;  // guarded by gAutoAmpLock

// A function-local static, built on first use and shared by every engine without a host.
const TPlayerSettings& DefaultPlayerSettings() {
  static const TPlayerSettings settings;
  return settings;
}

}  // namespace

void SetEngineAutoAmpFactory(TEngineAutoAmpFactory factory) {
  std::lock_guard lock(gAutoAmpLock);
  gAutoAmpFactory = std::move(factory);
}

TPlaybackEngine::TPlaybackEngine(const QString& fn, THSound mixer)
    : FPreamp(std::make_unique<TPreampValues>()),
      FBed(std::make_unique<TPlaybackBed>()),
      FBedPreamp(std::make_unique<TPreampValues>()),
      FFN(fn),
      FPlaybackMixer(mixer) {
  // The factory is copied under the lock and called after it is released, so the lock is not held
  // while the factory runs.
  TEngineAutoAmpFactory factory;
  {
    std::lock_guard lock(gAutoAmpLock);
    factory = gAutoAmpFactory;
  }
  if (factory) FAutoAmp = factory(*this);
}

TPlaybackEngine::~TPlaybackEngine() = default;

int TPlaybackEngine::GetTimeMark(TTimeMarkType index) const {
  // Derived, not stored: a length of 200000 and a cue out of 195000 give 5000.
  if (index == tmEndSilence) return FTimeMarks[tmLen] - FTimeMarks[tmCueOut];
  return FTimeMarks[static_cast<size_t>(index)];
}

void TPlaybackEngine::SetTimeMark(TTimeMarkType index, int value) {
  if (index == tmEndSilence) throw Exception(QStringLiteral("Assign to a read only property (tmEndSilence)"));
  FTimeMarks[static_cast<size_t>(index)] = value;
}

void TPlaybackEngine::SetPlaybackState(TPlaybackState state) {
  FPlaybackState = state;
  if (FPlayback) FPlayback->PlaybackStateChange(this);
}

void TPlaybackEngine::SetPlayback(IStreamOwner* owner) {
  // A null result leaves the engine with the default settings and no reporting.
  FPlayback = dynamic_cast<IPlaybackEngineHost*>(owner);
}

void TPlaybackEngine::SetItem(std::unique_ptr<TPlaylistItem> item) {
  if (!FIsSimpleStream) throw Exception(QStringLiteral("Attempt to change item for regular engine."));
  FItem = std::move(item);
  // A null item leaves the previous item id in place.
  if (FItem) FItemId = FItem->ItemId;
}

const TPlayerSettings& TPlaybackEngine::Settings() const {
  return FPlayback ? FPlayback->EnginePlayerSettings() : DefaultPlayerSettings();
}

void TPlaybackEngine::EngineDebugLog(const QString& text) const {
  if (FPlayback)
    FPlayback->DebugLog(QString::asprintf("%p ", static_cast<const void*>(this)) + text);
}

void TPlaybackEngine::ScanTrack(const TPlaylistEntry& entry, bool cutSilence) {
  const TPlayerSettings& s = Settings();
  double gain = 0;
  GetReplayGainDB(entry, s.ReplayGainType, s.ReplayGainPreampRG, gain, s.ReplayGainPreampNoRG);
  TTrackScanner scanner(s.Threshold, s.ThresholdEnd, gain, 0, s.PrescanMP3, entry.Level, 0);
  if (entry.CueIn >= 0) scanner.SetStartSec(entry.CueIn / 1000.0);
  if (entry.CueOut >= 0) scanner.SetEndSec(entry.CueOut / 1000.0);
  TTrackScanType kinds;
  // The silence scan runs only when asked for and when a cue bound was not given; otherwise the
  // kinds stay empty.
  if (cutSilence && (scanner.StartSec() < 0 || scanner.EndSec() < 0)) kinds = {stSilence};
  FScanData = scanner.Scan(entry.Filename, kinds);
  if (FScanData.start_sec > 0) SetTimeMark(tmCueIn, static_cast<int>(FScanData.start_sec * 1000));
  // end_sec counts back from the end: a length of 180000 ms and an end_sec of 2.5 give a cue out
  // of 177500.
  if (FScanData.end_sec > 0) SetTimeMark(tmCueOut, GetPlaybackLen() - static_cast<int>(FScanData.end_sec * 1000));
}
