/*
 * Holds the engine-class table and the volume-slide hook as mutex-guarded globals, the level
 * components of each engine, and the list of live engines. TPreampValues recomputes its sample
 * multiplier and mixed level on each write while holding its lock. It publishes both as atomics,
 * which the mixing threads read. TStreamManager picks an engine class from the item text, creates
 * the engine on a mixer, and seeds its levels from the owner. It puts the newest engine at the
 * front of the list. Removal of ended engines runs later, through a queued call.
 */
#include "audio/audio_streammanager.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>

#include "foundation/hx_errors.h"
#include "foundation/kv_itemkinds.h"
#include "platform/sound/sound_channel.h"

namespace {

// StreamEngineClasses returns a whole copy, so callers use a snapshot without holding the lock.
std::mutex gClassesLock;
TStreamEngineClasses gClasses;  // guarded by gClassesLock

std::mutex gSlideLock;
TChannelVolumeSlide gSlide;     // guarded by gSlideLock

}  // namespace

// ---- TPreampValues ----

TPreampValues::TPreampValues() {
  // Volume starts at 100 percent, so a new object's multiplier is 1.0 at 0 dB.
  FValues[piVolume] = 100;
  std::lock_guard lock(FLock);
  // No other thread can see the object yet, but PublishLocked expects FLock to be held.
  PublishLocked();
}

double TPreampValues::Get(int index) const {
  // Out-of-range reads return 0 without taking the lock.
  if (index < 0 || index >= piCount) return 0;
  std::lock_guard lock(FLock);
  return FValues[static_cast<size_t>(index)];
}

void TPreampValues::Set(int index, double value) {
  {
    std::lock_guard lock(FLock);
    if (index >= 0 && index < piCount) {
      FValues[static_cast<size_t>(index)] = value;
      PublishLocked();
    }
  }
  // Called outside the lock, so the handler may call Get or Set without deadlocking on the
  // non-recursive mutex; it also fires for an index outside 0..7.
  if (OnChange) OnChange(this);
}

bool TPreampValues::Mute() const {
  std::lock_guard lock(FLock);
  return FMute;
}

void TPreampValues::SetMute(bool value) {
  std::lock_guard lock(FLock);
  FMute = value;
  PublishLocked();
}

double TPreampValues::GetLevel() const {
  std::lock_guard lock(FLock);
  // Volume is left out because it is a percent factor, not dB.
  return FValues[piGain] + FValues[piMic] + FValues[piFileType] + FValues[piReplayGain] +
         FValues[piTagLevel] + FValues[piSegueLevel] + FValues[piGain2];
}

QString TPreampValues::GetLevelStr() const {
  std::lock_guard lock(FLock);
  return QString::asprintf("G%.0f/M%.0f/F%.0f/R%.0f/T%.0f/S%.0f/g%.0f/V%.0f", FValues[piGain],
                           FValues[piMic], FValues[piFileType], FValues[piReplayGain],
                           FValues[piTagLevel], FValues[piSegueLevel], FValues[piGain2],
                           FValues[piVolume]);
}

void TPreampValues::PublishLocked() {
  const double sum = FValues[piGain] + FValues[piMic] + FValues[piFileType] + FValues[piReplayGain] +
                     FValues[piTagLevel] + FValues[piSegueLevel] + FValues[piGain2];
  double m = 0;
  // Mic at or below -50 dB, Gain at or below -31 dB, or mute gives a multiplier of 0.
  if (!(FValues[piMic] <= -50 || FValues[piGain] <= -31 || FMute)) {
    // A NaN component would otherwise reach every sample.
    const double level = std::isnan(sum) ? 0.0 : std::clamp(sum, -60.0, 50.0);
    // A sum of -6 dB gives 10^-0.3 ≈ 0.501; with Volume 80 the multiplier is about 0.401. A sum of
    // 70 is clamped to 50 and gives about 316.
    m = std::pow(10.0, level / 20);
  }
  FMultiplier.store(FValues[piVolume] / 100 * m, std::memory_order_release);
  // Only the item's own corrections are negated; the controller's gains stay.
  FLevelForMixed.store(-(FValues[piReplayGain] + FValues[piTagLevel] + FValues[piSegueLevel]),
                       std::memory_order_release);
}

// ---- TPlaybackBed ----

void SetChannelVolumeSlide(TChannelVolumeSlide slide) {
  std::lock_guard lock(gSlideLock);
  gSlide = std::move(slide);
}

namespace {
void SlideBed(THSound chan, float target, uint32_t ms) {
  if (chan == 0) return;
  TChannelVolumeSlide slide;
  {
    std::lock_guard lock(gSlideLock);
    // Copied under the lock and called outside it, so the slide function may itself call
    // SetChannelVolumeSlide.
    slide = gSlide;
  }
  if (slide) {
    slide(chan, target, ms);
  } else {
    // A bed that is already gone has nothing to fade.
    (void)SoundChannelSlideAttribute(chan, attVol, target, ms);
  }
}
}  // namespace

void TPlaybackBed::FadeIn(uint32_t ms) const { SlideBed(Chan, 1.0f, ms); }
void TPlaybackBed::FadeOut(uint32_t ms) const { SlideBed(Chan, 0.0f, ms); }

// ---- Engine classes ----

void SetStreamEngineClasses(const TStreamEngineClasses& classes) {
  std::lock_guard lock(gClassesLock);
  gClasses = classes;
}

TStreamEngineClasses StreamEngineClasses() {
  std::lock_guard lock(gClassesLock);
  return gClasses;
}

// ---- TStreamManager ----

TStreamManager::TStreamManager(IStreamOwner* owner, THSound mixer, THSound mixerNoDSP)
    : FPlayback(owner), FMixer(mixer), FMixerNoDSP(mixerNoDSP) {}

// A queued clean-up is bound to this object, so Qt drops it with the object.
TStreamManager::~TStreamManager() = default;

IStreamEngine* TStreamManager::Stream(int index) const {
  if (index < 0 || index >= Count())
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
  return FList[static_cast<size_t>(index)].get();
}

const TPlaybackEngineClass* TStreamManager::GetEngineClass(const QString& fn) const {
  const TStreamEngineClasses classes = StreamEngineClasses();
  // File is the fallback. URL items get the URL class only while NetworkPlayback is on; otherwise
  // they play as files.
  const TPlaybackEngineClass* cls = classes.File;
  if (IsPauseItem(fn))
    cls = classes.Pause;
  else if (IsDTMFItem(fn))
    cls = classes.DTMF;
  else if (IsURL(fn) && classes.NetworkPlayback)
    cls = classes.URL;
  // The hook may swap the class, including to null, which MakeEngine then reports.
  if (OnGetStreamType) OnGetStreamType(fn, cls);
  return cls;
}

std::unique_ptr<IStreamEngine> TStreamManager::MakeEngine(const QString& fn, THSound mixer) const {
  // The item text stays out of the message: the exception's text is a
  // format whose "%d" takes the code, and a file name may hold one.
  const TPlaybackEngineClass* cls = GetEngineClass(fn);
  std::unique_ptr<IStreamEngine> engine;
  // A null class, a missing Create, or a null result all end in the same exception.
  if (cls && cls->Create) engine = cls->Create(fn, mixer);
  if (!engine) throw EAudioException(0, QStringLiteral("No playback engine for the item"));
  return engine;
}

void TStreamManager::InitEnginePreamp(IStreamEngine& engine) const {
  // Without an owner, the engine keeps the TPreampValues defaults (Volume 100, the rest 0).
  if (!FPlayback) return;
  TPreampValues& p = engine.Preamp();
  p.SetGain(FPlayback->StreamGain());
  p.SetVolume(FPlayback->StreamVolume());
  p.SetMic(FPlayback->StreamMicAtt());
  p.SetGain2(FPlayback->StreamGainVT());
  // FileType, ReplayGain, TagLevel and SegueLevel are left for the engine to set.
  p.SetMute(FPlayback->StreamMute());
}

std::unique_ptr<IStreamEngine> TStreamManager::CreateEngine(const QString& fn, bool noDSP) {
  // Only queued, so the engines already in the list stay valid through this call.
  CleanupStreams();
  // noDSP is honoured only when a no-DSP mixer exists; otherwise the main mixer is used.
  auto engine = MakeEngine(fn, noDSP && FMixerNoDSP != 0 ? FMixerNoDSP : FMixer);
  InitEnginePreamp(*engine);
  engine->SetPlayback(FPlayback);
  return engine;
}

IStreamEngine* TStreamManager::NewStream(const QString& fn, bool noDSP, double timeStretch) {
  auto engine = CreateEngine(fn, noDSP);
  engine->SetItemId(FPlayback ? FPlayback->CurrentTrackItemId() : -1);
  engine->SetTimeStretchPercent(timeStretch);
  engine->InitPlayback();
  // Inserting at the front shifts older engines back one index, so indexes a caller kept now point
  // elsewhere.
  FList.insert(FList.begin(), std::move(engine));
  return FList.front().get();
}

IStreamEngine* TStreamManager::InsertMainStream(std::unique_ptr<IStreamEngine> engine) {
  FList.insert(FList.begin(), std::move(engine));
  return FList.front().get();
}

std::unique_ptr<IStreamEngine> TStreamManager::NewSimpleStream(const QString& fn, THSound mixer,
                                                               uint32_t wnd) {
  auto engine = MakeEngine(fn, mixer != 0 ? mixer : FMixer);
  engine->SetPlayback(FPlayback);
  engine->SetWnd(wnd);
  engine->InitPlayback();
  // A cue-out equal to the length lets the simple stream play to its end.
  engine->SetCueOut(engine->GetPlaybackLen());
  engine->SetIsSimpleStream(true);
  return engine;
}

void TStreamManager::CleanupStreams() {
  // One pending clean-up does the work of any number of requests.
  if (FCleanupQueued) return;
  FCleanupQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the removal, so a request made during it queues a new pass.
        FCleanupQueued = false;
        RemoveEndedStreams();
      },
      Qt::QueuedConnection);
}

void TStreamManager::RemoveEndedStreams() {
  // Walks back to front, so an erase does not skip the next element.
  for (size_t i = FList.size(); i-- > 0;)
    if (FList[i]->Ended()) FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
  while (Count() > kMaxEngines) FList.pop_back();
}

bool TStreamManager::IsMusic() const {
  return std::any_of(FList.begin(), FList.end(), [](const auto& e) { return e->PlayingOrPaused(); });
}

void TStreamManager::UpdateMicBed() {
  if (!FPlayback) return;
  // No microphone means nothing to tell.
  if (TMicrophoneBase* mic = FPlayback->Microphone()) mic->UpdateBedState(IsMusic());
}
