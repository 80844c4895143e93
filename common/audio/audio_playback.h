#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "audio/audio_playlist.h"
#include "audio/audio_streammanager.h"
#include "audio/audio_trackscan.h"
#include "foundation/BaseType.h"
#include "platform/sound/sound_handles.h"
#include "platform/winmsg/winmsg.h"

class TPlayerSettings;
class TPlaybackEngine;

/// The marks of an item, Integer milliseconds. Fade-out, mix and outro
/// count back from the end of the stream; cue in and out from its start.
enum TTimeMarkType : int {
  tmFadeIn = 0,           // length of the fade-in at the start
  tmFadeOut = 1,          // fade-out point, back from the end
  tmFadeOutDuration = 2,  // length of the fade that starts there
  tmMix = 3,              // mix point, back from the end
  tmCueIn = 4,            // start position
  tmCueOut = 5,           // end position
  tmLen = 6,              // length
  tmIntro = 7,            // intro length (for the controller only)
  tmOutro = 8,            // outro point, back from the end; <= 0 none
  tmEndSilence = 9,       // read-only: tmLen - tmCueOut
};
constexpr int kTimeMarkCount = 10;

/// A set of TTimeMarkType.
class TTimeMarkTypes {
public:
  constexpr TTimeMarkTypes() = default;
  constexpr TTimeMarkTypes(std::initializer_list<TTimeMarkType> marks) {
    for (TTimeMarkType m : marks) Include(m);
  }
  constexpr bool Contains(TTimeMarkType m) const { return (FBits & (1u << m)) != 0; }
  constexpr void Include(TTimeMarkType m) { FBits = static_cast<uint16_t>(FBits | (1u << m)); }
  constexpr void Exclude(TTimeMarkType m) { FBits = static_cast<uint16_t>(FBits & ~(1u << m)); }
  constexpr bool operator==(const TTimeMarkTypes&) const = default;

private:
  uint16_t FBits = 0;
};

/// Scoped, since the auto-intro positions of the profiles already have a
/// psNone; the other three are reachable unqualified.
enum class TPlaybackState : int { psNone = 0, psPlay = 1, psPause = 2, psEnd = 3 };
inline constexpr TPlaybackState psPlay = TPlaybackState::psPlay;
inline constexpr TPlaybackState psPause = TPlaybackState::psPause;
inline constexpr TPlaybackState psEnd = TPlaybackState::psEnd;
enum TPlayerKind : int { pkDefault = 0, pkNetworkStream = 1, pkLineInput = 2, pkVideo = 3 };

/// Every engine event runs on the main thread with the engine as sender.
using TPlaybackEvent = std::function<void(TPlaybackEngine* sender)>;

/// What an engine asks of the playback controller that drives it. The
/// controller implements it beside IStreamOwner; an engine without one uses
/// the default player settings and reports nowhere. Main thread.
class IPlaybackEngineHost {
public:
  virtual ~IPlaybackEngineHost() = default;
  virtual const TPlayerSettings& EnginePlayerSettings() const = 0;
  /// The controller renders a mixed-down file: no preloading.
  virtual bool MixDown() const = 0;
  /// An engine changed its state; the handler reads it from the engine.
  virtual void PlaybackStateChange(TPlaybackEngine* engine) = 0;
  /// A line for the controller's debug log.
  virtual void DebugLog(const QString& text) = 0;
  /// A notice for the user (type 0: an error).
  virtual void ReportEvent(const QString& text, int type) = 0;
  /// The controller's window, which receives network-stream notices.
  virtual HWND Wnd() const = 0;
  /// A voice track is playing or about to: no voice-overs on other items.
  virtual bool VoicetrackNow() const { return false; }
};

/// What the controller reads of a network-stream engine at its notices.
/// The URL engine implements it. Main thread.
class INetStreamInfo {
public:
  virtual ~INetStreamInfo() = default;
  [[nodiscard]] virtual QString NSStatus() const = 0;
  [[nodiscard]] virtual QString NSSongTitle() const = 0;
  [[nodiscard]] virtual QString NSStreamName() const = 0;
  [[nodiscard]] virtual int NSErrCode() const = 0;
  /// The stream is ready: watch its connection from now on.
  virtual void StartChecker() = 0;
};

/// The engine's automatic level control. The automatic-gain unit fills
/// the factory; without one an engine has none (AutoAmp() is null).
class IEngineAutoAmp {
public:
  virtual ~IEngineAutoAmp() = default;
  /// The preset Update copies into the state.
  virtual void SetPreset(const TAutoAmpPreset& preset) = 0;
  virtual void Update() = 0;
  virtual void Add() = 0;
  virtual void Delete() = 0;
  virtual void Prescan(const QString& fn) = 0;
};
using TEngineAutoAmpFactory = std::function<std::unique_ptr<IEngineAutoAmp>(TPlaybackEngine& engine)>;
void SetEngineAutoAmpFactory(TEngineAutoAmpFactory factory);

/// One item of a playlist played as a decode stream into a playback mixer,
/// its marks turned into events for the controller.
///
/// Call order: create (the class's factory) with the item text and the
/// mixer; set Playback, the marks and the events; InitPlayback; Play; then
/// Pause/Unpause, seeks, FadeOut or Stop; free. Owned by the stream manager
/// (or the program for a simple stream); main thread only, and every event
/// fires on the main thread.
class TPlaybackEngine : public IStreamEngine {
public:
  TPlaybackEngine(const QString& fn, THSound mixer);
  ~TPlaybackEngine() override;
  TPlaybackEngine(const TPlaybackEngine&) = delete;
  TPlaybackEngine& operator=(const TPlaybackEngine&) = delete;

  // Marks. tmEndSilence is computed; setting it raises Exception
  // "Assign to a read only property (tmEndSilence)".
  [[nodiscard]] virtual int GetTimeMark(TTimeMarkType index) const;
  virtual void SetTimeMark(TTimeMarkType index, int value);
  [[nodiscard]] virtual TPlayerKind Kind() const { return pkDefault; }
  [[nodiscard]] virtual int64_t AJBeforeStart() const = 0;
  [[nodiscard]] virtual int64_t AJRemain() const = 0;
  /// Stores the state and tells the controller.
  virtual void SetPlaybackState(TPlaybackState state);

  virtual void UpdateSyncs() = 0;
  void InitPlayback() override = 0;
  /// EAudioException when the stream cannot be added to the mixer.
  virtual void Play() = 0;
  virtual void Stop() = 0;
  virtual void FadeIn() = 0;
  virtual void FadeOut() = 0;
  virtual void Pause(int fadeLenMs) = 0;
  virtual void Unpause(int fadeLenMs) = 0;
  [[nodiscard]] virtual int GetPlaybackPos() = 0;  // ms
  virtual void SetPlaybackPos(int valueMs) = 0;
  int GetPlaybackLen() override = 0;                // ms
  [[nodiscard]] virtual int GetPlaybackEndPos() { return GetTimeMark(tmCueOut); }
  [[nodiscard]] virtual int GetPlaybackMixPos() { return GetPlaybackLen() - GetTimeMark(tmMix); }
  /// The current ramp gain, or -1 while no ramp runs.
  [[nodiscard]] virtual double GetVolume() = 0;
  /// Queues the mix and fade-out events whose points lie at or before the
  /// position (after a seek).
  virtual void ProcessTimeMarks() = 0;
  virtual void SetDurationLimit(int eventId, int durationLimitSec) = 0;

  /// Sets the cue marks from a scan of the entry (see the controller's
  /// player settings for the thresholds).
  void ScanTrack(const TPlaylistEntry& entry, bool cutSilence);
  /// True while the engine message thread holds or delivers messages.
  [[nodiscard]] static bool CheckQueuedEvents();
  /// "%p %s" to the controller's debug log.
  void EngineDebugLog(const QString& text) const;

  // IStreamEngine.
  void SetCueOut(int ms) override { SetTimeMark(tmCueOut, ms); }
  bool Ended() const override { return FPlaybackState == psEnd; }
  bool PlayingOrPaused() const override { return FPlaybackState == psPlay || FPlaybackState == psPause; }
  TPreampValues& Preamp() override { return *FPreamp; }
  void SetPlayback(IStreamOwner* owner) override;
  void SetWnd(uint32_t wnd) override { FWnd = wnd; }
  int ItemId() const override { return FItemId; }
  void SetItemId(int id) override { FItemId = id; }
  void SetTimeStretchPercent(double percent) override { FTimeStretchPercent = percent; }
  void SetIsSimpleStream(bool value) override { FIsSimpleStream = value; }

  // Properties.
  TTimeMarkTypes TimeMarkFixed() const { return FTimeMarkFixed; }
  void SetTimeMarkFixed(TTimeMarkTypes value) { FTimeMarkFixed = value; }
  int DurationLimitEventId() const { return FDurationLimitEventId; }
  TPlaybackEvent OnMixEvent, OnEndEvent, OnFadeOutEvent, OnOutroEvent, OnStartSilenceEnd, OnPreloadEvent,
      OnUpdate, OnDurationLimit;
  bool MixSyncCalled() const { return FMixSyncCalled; }
  bool FadeOutSyncCalled() const { return FFadeOutSyncCalled; }
  TPlaybackState PlaybackState() const { return FPlaybackState; }
  TPreampValues& BedPreamp() { return *FBedPreamp; }
  /// Null when no automatic-gain unit is installed.
  IEngineAutoAmp* AutoAmp() const { return FAutoAmp.get(); }
  int32_t ErrorCode() const { return FErrorCode; }
  const QString& FN() const { return FFN; }
  TPlaylistItem* Item() const { return FItem.get(); }
  /// Simple-stream engines only (Exception "Attempt to change item for
  /// regular engine." otherwise); takes the item's ItemId.
  void SetItem(std::unique_ptr<TPlaylistItem> item);
  /// The controller's: the clone of the item this engine plays, set once
  /// when the item starts (any engine kind).
  void AdoptItem(std::unique_ptr<TPlaylistItem> item) { FItem = std::move(item); }
  bool HasReplayGain() const { return FHasReplayGain; }
  void SetHasReplayGain(bool value) { FHasReplayGain = value; }
  TPlaybackBed& Bed() { return *FBed; }
  int64_t VOPos() const { return FVOPos; }
  void SetVOPos(int64_t ms) { FVOPos = ms; }
  int VOLen() const { return FVOLen; }
  void SetVOLen(int ms) { FVOLen = ms; }
  int64_t AJPosStart() const { return FAJPosStart; }
  const TAJParams& AutoIntro() const { return FAutoIntro; }
  void SetAutoIntro(const TAJParams& value) { FAutoIntro = value; }
  int StartDelay() const { return FStartDelay; }
  void SetStartDelay(int ms) { FStartDelay = ms; }
  bool IsVoicetrack() const { return FIsVoicetrack; }
  void SetIsVoicetrack(bool value) { FIsVoicetrack = value; }
  bool SilenceNow() const { return FSilenceNow; }
  bool Loop() const { return FLoop; }
  void SetLoop(bool value) { FLoop = value; }
  double TimeStretchPercent() const { return FTimeStretchPercent; }
  bool IsPrelisten() const { return FIsPrelisten; }
  void SetIsPrelisten(bool value) { FIsPrelisten = value; }
  bool IsSimpleStream() const { return FIsSimpleStream; }
  /// The controller; null without one (or when it is no engine host).
  IPlaybackEngineHost* Playback() const { return FPlayback; }
  void SetPlaybackHost(IPlaybackEngineHost* host) { FPlayback = host; }
  const TTrackScanData& ScanData() const { return FScanData; }
  HWND Wnd() const { return FWnd; }
  THSound PlaybackMixer() const { return FPlaybackMixer; }
  /// Seconds of this engine's stream from what its mixer has read of it to
  /// where the next item must be heard (its mix point, or its end when that
  /// comes first); 0 when that is passed or unknown. Main thread.
  [[nodiscard]] virtual double SecondsToMix() { return 0; }
  /// The next Play starts the stream when anchor reaches its mix point, not
  /// at once; anchor must live until then (the caller's call). Main thread.
  void SetStartAfterMixOf(TPlaybackEngine* anchor) { FStartAnchor = anchor; }
  /// True once, when the engine has reached its mix point: the controller
  /// tells its owner of each mix point once, and of none an engine never had.
  bool TakeMixNotice() { return FMixSyncCalled && !std::exchange(FMixNoticeTaken, true); }

protected:
  /// The controller's player settings, or the defaults without one.
  const TPlayerSettings& Settings() const;

  std::array<int, kTimeMarkCount> FTimeMarks{};
  std::unique_ptr<TPreampValues> FPreamp;
  std::unique_ptr<IEngineAutoAmp> FAutoAmp;
  std::unique_ptr<TPlaybackBed> FBed;
  std::unique_ptr<TPreampValues> FBedPreamp;
  int FStartDelay = 0;          // ms
  HWND FWnd = 0;                // network notices; 0 = the controller's window
  int FItemId = 0;
  IPlaybackEngineHost* FPlayback = nullptr;  // not owned
  TTrackScanData FScanData;
  bool FHasReplayGain = false;
  TAJParams FAutoIntro;
  std::unique_ptr<TPlaylistItem> FItem;
  bool FLoop = false;
  bool FIsVoicetrack = false;
  bool FIsPrelisten = false;
  bool FIsSimpleStream = false;
  TTimeMarkTypes FTimeMarkFixed;
  double FTimeStretchPercent = 0;
  int FDurationLimitEventId = 0;
  int64_t FVOPos = 0;           // ms
  int FVOLen = 0;               // ms
  QString FFN;                  // the item's file name or text
  THSound FPlaybackMixer = 0;   // the mixer the engine plays into
  int32_t FErrorCode = 0;
  TPlaybackState FPlaybackState = TPlaybackState::psNone;
  bool FSilenceNow = false;
  int64_t FAJPosStart = 0;      // ms
  bool FMixSyncCalled = false;
  bool FFadeOutSyncCalled = false;
  TPlaybackEngine* FStartAnchor = nullptr;  // for the next Play only; not owned
  bool FMixNoticeTaken = false;
};
