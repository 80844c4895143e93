#pragma once

#include <QBuffer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/audio_mixfade.h"
#include "audio/audio_playback.h"
#include "audio/audio_playlist.h"
#include "audio/audio_playqueue.h"
#include "audio/audio_sliders.h"
#include "audio/audio_streammanager.h"
#include "audio/audio_trackinfo_io.h"
#include "foundation/BaseType.h"
#include "foundation/com_profile.h"
#include "foundation/hx_datetime.h"
#include "platform/winmsg/winmsg.h"

class TPlayback;
class TPlayerSettings;
class TProfileSettings;

/// Messages of the controller's hidden window.
enum TPlaybackMessage : uint32_t {
  pmNetStatus = 0x8082,  // wParam 0 status, 1 ready, 3 title, 4 error; lParam ItemId
  pmNextTrack = 0x80D5,  // wParam 0 the next-track timer, 1 at once, 2 the timer after clearing the mix guard
  pmTrackListReady = 0x80D6,
};

/// An item that was started: a clone of it and where it was. The playlist
/// item itself is kept by id, so an item freed meanwhile resolves to null
/// and never to another object at its address.
struct TPlaybackStartedTrack {
  int OriginalIndex = -1;
  std::unique_ptr<TPlaylistItem> Item;  // owned clone; null when none
  int Index = -1;                       // -2: go on from the start of the playlist
  int FileType = 1;
  int OriginalItemId = -1;              // -1: none
  int PlaylistId = -1;                  // -1: none

  TPlaybackStartedTrack() = default;
  TPlaybackStartedTrack(const TPlaybackStartedTrack&) = delete;
  TPlaybackStartedTrack& operator=(const TPlaybackStartedTrack&) = delete;

  /// No item, index -1, no playlist.
  void Init();
  /// Frees the clone; no original item or playlist.
  void Reset();
  /// Reset, then remembers item (may be null) at index of playlist (may be null).
  void Update(TPlaylist* playlist, const TPlaylistItem* item, int index);
  void SetIndex(int index) { Index = index; }
  void SetFileType(int fileType) { FileType = fileType; }
  /// Copies every field and clones the source's item.
  void Assign(const TPlaybackStartedTrack& source);
  /// The playlist item, resolved now; null when it or its playlist is gone.
  [[nodiscard]] TPlaylistItem* OriginalItem() const;
  [[nodiscard]] TPlaylist* Playlist() const;
};

/// The engine of the next item, prepared at the preload point.
struct TPreloadedTrack {
  QString FN;
  std::unique_ptr<TPlaybackEngine> E;  // owned until taken over
  TPlaylistEntry T;
  TTagEditResult TagReadRes;
  bool NeedSendTitle = false;
  QString StreamTitle;
  std::unique_ptr<TTrackData> TrackData;  // scan and replay gain of FN; null: none
  std::unique_ptr<QBuffer> Artwork;

  /// FN is set, names fn and an engine is ready. File names compare exactly:
  /// on this system "A.mp3" and "a.mp3" are two files.
  [[nodiscard]] bool Check(const QString& fn) const;
  /// The empty entry, no result, no names; the engine and artwork are freed
  /// when free, else only let go (the caller has taken them).
  void Reset(bool free);
};

/// The host's hooks. None of the programs installs any: without ExecCmd
/// command items are not executed. Command texts come from playlist files,
/// that is from outside: ExecCmd only ever sees the commands whose codes
/// (GetCommandType) are in AllowedCommands, none by default. A
/// GetFileAllowDelete hook receives item texts from playlists and must
/// confine itself to the host's own temporary folder.
struct TPlaybackExternalProcs {
  std::function<void(const QString& fn)> GetFileAllowDelete;
  TExecCmdHandler ExecCmd;
  QSet<int> AllowedCommands;
  bool IsSecondary = false;

  void Init(TExecCmdHandler execCmd, std::function<void(const QString&)> getFileAllowDelete) {
    ExecCmd = std::move(execCmd);
    GetFileAllowDelete = std::move(getFileAllowDelete);
    IsSecondary = false;
  }
  void SetIsSecondary() { IsSecondary = true; }
};

/// Plays a playlist through a mixer: one engine per started item, made by
/// its stream manager; at an engine's mix point the next item starts over
/// the ending one. Tells its owner through the events below.
///
/// Call order: create on the main thread with the mixer; set PlayerSettings,
/// ProfileSettings and FileTypes (all optional, not owned); set
/// CurrentPlaylist; Play; then Stop, Pause/Unpause, Next, Prev; free before
/// the playlists and the mixer. Every method and event runs on the main
/// thread; engine notices arrive there through the engines' windows, and
/// deferred steps through the controller's own window and timers, so no
/// next item starts inside an engine's own notice.
class TPlayback final : public QObject, public IPlaylistOwner, public IStreamOwner, public IPlaybackEngineHost {
public:
  using TGetTimeFunc = std::function<TDateTime()>;

  TPlayback(THSound mixer, TTrackListBase* trackList, TGetTimeFunc getTime);
  TPlayback(THSound mixer, THSound mixerNoDSP, TTrackListBase* trackList, TGetTimeFunc getTime);
  ~TPlayback() override;
  TPlayback(const TPlayback&) = delete;
  TPlayback& operator=(const TPlayback&) = delete;

  // ---- Commands ----

  /// Starts the current playlist's current track. fadeLenMs >= 0 fades the
  /// running engines out over that long first; -1 leaves them playing (the
  /// crossfade). manual: a user command (the file-type skip rules do not
  /// apply).
  void Play(int fadeLenMs, bool manual);
  /// A first call fades the playing engines over fadeOutMs (stops them when
  /// 0); a second call cuts every engine at once.
  void Stop(int fadeOutMs);
  void Pause(int fadeLenMs);
  void Unpause(int fadeLenMs);
  /// Fades everything over fadeLenMs and starts the next item.
  void Next(int fadeLenMs);
  /// Starts the previous playable item; nothing at all (no fade) when none
  /// precedes the current one.
  void Prev(int fadeLenMs);
  void UpdateTrackInfoByFilename(const QString& fn);
  void UpdateAutoAmp(const TFXParams& value);
  void ResetRelayInfo();
  void DoReportEvent(const QString& msg, int type);
  /// The previous, current or next item is a voice track.
  [[nodiscard]] bool VoicetrackNow() const override;

  // ---- Process-wide ----

  /// One way: playlists stop notifying and loading.
  static void Shutdown();
  [[nodiscard]] static bool IsShutdown();
  /// Debug lines go to "playbackdebuglog.txt" in dir (2 MiB, UTF-8) for every
  /// controller of the process.
  static void EnableDebugLog(const QString& dir);
  /// Closes the debug log (unit finalization, tests).
  static void FinishDebugLog();

  // ---- Properties ----

  [[nodiscard]] TPlaylist* CurrentPlaylist() const;
  /// Exception "Null assign to current playlist" for null.
  void SetCurrentPlaylist(TPlaylist* playlist);
  /// The current playlist's current track (may be null); Exception
  /// "Playlist not assigned." without a current playlist.
  [[nodiscard]] TPlaylistItem* GetCurrentTrack() const;
  [[nodiscard]] TPlaylist* NextPlaylist() const;
  /// The item that starts at the next mix point; null when there is none,
  /// or until it is chosen again (100 ms after a change, or when needed).
  [[nodiscard]] TPlaylistItem* GetNextTrack() const;
  /// Engine 0 when it is an engine of this unit's kind; null without one.
  [[nodiscard]] TPlaybackEngine* MainStream() const;
  [[nodiscard]] int PlaybackPos() const;  // ms; 0 without an engine
  void SetPlaybackPos(int ms);
  [[nodiscard]] int PlaybackLen() const;
  [[nodiscard]] int PlaybackEndPos() const;
  [[nodiscard]] int PlaybackMixPos() const;
  [[nodiscard]] TPlaybackState PlaybackState() const;
  [[nodiscard]] bool StopFlag() const { return FStopFlag; }
  [[nodiscard]] bool ExpectedPlaying() const { return FExpectedPlaying; }
  [[nodiscard]] int CurrentFileType() const { return FCurrentFileType; }
  [[nodiscard]] QBuffer* CurrentArtwork() const { return FCurrentArtwork.get(); }
  [[nodiscard]] const TPlaybackStartedTrack& LastStarted() const { return FLastStarted; }
  [[nodiscard]] const TPlaybackStartedTrack& PrevTrack() const { return FPrevTrack; }
  [[nodiscard]] const TPlaybackStartedTrack& PrevTrack2() const { return FPrevTrack2; }
  [[nodiscard]] const TPreloadedTrack& Preloaded() const { return FPreloaded; }
  [[nodiscard]] TPlaylistItem& RelayInfo() const { return *FRelayInfo; }
  [[nodiscard]] TStreamManager& StreamManager() const { return *FStreamManager; }

  [[nodiscard]] double StreamVolume() const override { return FStreamVolume; }
  /// Stops the stream slider and sets every engine's volume.
  void SetStreamVolume(double percent);
  [[nodiscard]] double StreamGain() const override { return FStreamGain; }
  void SetStreamGain(double dB);
  [[nodiscard]] double StreamMicAtt() const override { return FStreamMicAtt; }
  /// Stops the microphone slider and sets every engine's attenuation.
  void SetStreamMicAtt(double dB);
  [[nodiscard]] double StreamGainVT() const override { return FStreamGainVT; }
  /// Only stores the value: the voice-track levels apply it.
  void SetStreamGainVT(double dB) { FStreamGainVT = dB; }
  [[nodiscard]] bool StreamMute() const override { return FStreamMute; }
  void SetStreamMute(bool value);

  bool MarkAsPlayed = true;      // a started item becomes Played
  bool PlaycountUpdate = true;   // a started item's play count rises
  bool UseProfileBreak1 = true;
  bool MixDownMode = false;      // rendering a mixed-down file: no preloading, no play counts
  TFileTypesArray* FileTypesList = nullptr;  // not owned; null: none
  const TPlayerSettings* PlayerSettings = nullptr;    // not owned; null: the defaults
  const TProfileSettings* ProfileSettings = nullptr;  // not owned; null: the defaults
  TSilenceDetectorBase* SilenceDetector = nullptr;    // host objects, not owned
  TInputManager* InputManager = nullptr;
  TMicrophoneBase* MicrophoneObject = nullptr;
  TPlaybackExternalProcs ExternalProcs;
  QString Name;                  // names the controller in the debug log

  [[nodiscard]] const TGetTimeFunc& GetCurrentTime() const { return FGetCurrentTime; }
  [[nodiscard]] HWND Wnd() const override;
  /// Also sets the stream manager's event.
  void SetOnGetStreamType(TStreamManager::TGetStreamTypeEvent handler);

  // ---- Events (all optional) ----

  std::function<void(TPlayback*, bool skipped)> OnBeforePlay;
  std::function<void(TPlayback*, bool error)> OnAfterPlay;
  std::function<void(TPlayback*, TPlaybackEngine*)> OnPlayerCreated;
  std::function<void(TPlayback*)> OnBeforeCreateStream;
  std::function<void(TPlayback*, bool isBreak)> OnStop;
  TPlaybackEvent OnTrackEnd;
  TPlaybackEvent OnMixPoint;
  TPlaybackEvent OnFadeOutPoint;
  std::function<void(TPlayback*)> OnOutroMark;
  std::function<void(TPlayback*)> OnDurationLimit;
  TPlaybackEvent OnPlaybackStateChange;
  std::function<void(TPlayback*)> OnNextTrackUpdate;
  std::function<void(TPlayback*)> OnPlayingTitleUpdate;
  std::function<void(TPlayback*)> OnNetStreamReady;
  std::function<void(TPlayback*)> OnStreamInfoUpdate;
  std::function<void(TPlayback*, TPlaylist*)> OnPlaylistChange;
  std::function<void(TPlayback*)> OnCurrentPlaylistChange;
  std::function<void(const QString& msg, int type)> OnReportEvent;
  std::function<void(TPlayback*, bool& allow)> OnAllowUpdatePlaycount;
  std::function<void(TPlayback*, double position)> OnCustomSlider;
  std::function<void()> OnPlaybackQueueChange;

  // ---- IPlaylistOwner ----
  bool IsCurrentPlaylist(const TPlaylist& playlist) const override;
  int LastStartedIndex() const override { return FLastStarted.Index; }
  void SetLastStartedIndex(int index) override { FLastStarted.Index = index; }
  bool IsShuttingDown() const override { return IsShutdown(); }
  void PlaylistChanged(TPlaylist& playlist) override;
  void CleanupQueue() override { FPlaybackQueue.Cleanup(); }
  const TFileTypesArray* FileTypes() const override { return FileTypesList; }
  bool RepeatTrack() const override;
  const TPlaylistItem* CurrentTrack() const override;
  const TPlaylistItem* NextTrack() const override { return GetNextTrack(); }
  void NextTrackInfoUpdated() override { DoOnNextTrackUpdate(); }
  void DebugLog(const QString& text) override;
  TTrackListBase* TrackList() const override { return FTrackList; }

  // ---- IStreamOwner ----
  int CurrentTrackItemId() const override;
  TMicrophoneBase* Microphone() const override { return MicrophoneObject; }

  // ---- IPlaybackEngineHost ----
  const TPlayerSettings& EnginePlayerSettings() const override;
  bool MixDown() const override { return MixDownMode; }
  void PlaybackStateChange(TPlaybackEngine* engine) override;
  void ReportEvent(const QString& text, int type) override { DoReportEvent(text, type); }

  // ---- Engine handlers (each engine's events are wired to them) ----
  void MixEvent(TPlaybackEngine* e);
  void EndEvent(TPlaybackEngine* e);
  void FadeOutPointEvent(TPlaybackEngine* e);
  void OutroEvent(TPlaybackEngine* e);
  void StreamUpdateEvent(TPlaybackEngine* e);
  void StartSilenceEndEvent(TPlaybackEngine* e);
  void PreloadEvent(TPlaybackEngine* e);
  void DurationLimitEvent(TPlaybackEngine* e);

  /// The clock of the rapid-mix guard (ms, monotonic); tests replace it.
  std::function<uint64_t()> TickCount;

  // ---- Sliders, voice-track levels, queue mode and network notices ----

  /// The four glides. Stream: StreamVolume of every engine; microphone:
  /// StreamMicAtt; voice track: StreamGainVT, the music's level under a
  /// voice track; custom: OnCustomSlider. Their clock is the playing
  /// position of the no-DSP mixer (the mixer without one); without a mixer
  /// they never advance.
  [[nodiscard]] TVolumeSlider& VolSliderStream() const { return *FSliders[kSliderStream]; }
  [[nodiscard]] TVolumeSlider& VolSliderMic() const { return *FSliders[kSliderMic]; }
  [[nodiscard]] TVolumeSlider& VolSliderVT() const { return *FSliders[kSliderVT]; }
  [[nodiscard]] TVolumeSlider& VolSliderCustom() const { return *FSliders[kSliderCustom]; }
  /// Ducks the music under a playing voice track (and lets it back up
  /// without one) and fades the voice track's bed out under music and in
  /// without it. After an item starts or ends, and at the end of a leading
  /// silence.
  void UpdateVTLevels();
  /// Tells the microphone object whether music plays.
  void UpdateMicBed() { FStreamManager->UpdateMicBed(); }
  /// Queue mode: removes the item started before from its playlist (the one
  /// of the last-started record, else of the one before) when it still exists.
  void RemoveLastPlayedTrack();
  // IPlaylistOwner.
  bool QueueModeReference(TStartedRef& ref) const override;
  bool RepeatList() const override { return FOptions.RepeatList(); }
  bool Shuffle() const override { return FOptions.Shuffle(); }
  bool IsQueued(const TPlaylist& playlist, const TPlaylistItem& item) const override;
  QString HourMarkerCaption() const override;

  // ---- Next-track choice, queue and options ----

  [[nodiscard]] TPlaybackOptions& Options() { return FOptions; }
  [[nodiscard]] const TPlaybackOptions& Options() const { return FOptions; }
  [[nodiscard]] TPlaybackQueue& PlaybackQueue() { return FPlaybackQueue; }
  [[nodiscard]] const TPlaybackQueue& PlaybackQueue() const { return FPlaybackQueue; }
  /// The item the options, the queue and the playlist order give next, and
  /// its playlist; item null when there is none. Chooses without storing:
  /// the next track stays as it was.
  void PeekNextTrack(TPlaylistItem*& item, TPlaylist*& playlist);
  /// Chooses the next track and stores it; a folder or playlist item that
  /// comes up is expanded in place first (up to 20 deep).
  void EvaluateNextTrack(int depth);
  /// Forgets the next track; it is chosen again 100 ms from now.
  void InvalidateNextTrack();
  /// The item after the next one, for display; null when unknown.
  [[nodiscard]] TPlaylistItem* NextTrack2();
  /// The remembered shuffle choice, or a new weighted pick among the
  /// playable items of the current playlist; -1 when none.
  int SelectRandomIndex();
  /// Replaces the folder or playlist item at index by its tracks; the number
  /// inserted.
  int ExpandPlaylistItem(TPlaylist& playlist, int index) { return DoExpandPlaylistItem(playlist, index, QString()); }
  /// The same with the folder or playlist fn (the item's text when empty).
  /// EArgumentOutOfRangeException outside the playlist.
  int DoExpandPlaylistItem(TPlaylist& playlist, int index, const QString& fn);
  /// Makes the current track playable before it starts: expands folder and
  /// playlist items in place, runs command items through the host's hook.
  /// fn becomes what to play. 0 play, 1 stop, 2 go on with the next item.
  int ResolveCurrentItem(QString& fn);
  /// The file an item text plays: a container's first entry, file masks
  /// expanded (as of the preload time with forPreload), a track list's
  /// selection; empty when a track list has not chosen yet.
  [[nodiscard]] QString ResolveItemFileName(const QString& text, bool forPreload) const;
  /// A ".m3u"/".m3u8" text that is no URL, or an existing folder.
  [[nodiscard]] static bool IsFolderOrPlaylistItem(const QString& text);
  /// Forgets the current and the next playlist (no null check).
  void ResetPlaylists();
  /// Consecutive starts that failed (the engine could not open or play the
  /// item) before the controller stops instead of trying the next item.
  static constexpr int kMaxFailedStarts = 10;

  // ---- Marks, scans and start times of the items ----

  /// Gives the playing engine its marks anew (rescanned without mix
  /// detection with rescan): after the next item or its information
  /// changed, or a fade or mix override was moved.
  void UpdateCurrentTrackMixFade(bool rescan);
  /// Predicted start times from startTrack on (null and -1: the current
  /// playlist and its current track).
  void UpdateStartTime(TPlaylist* playlist, int startTrack, bool updateCurrent);
  void ResetStartTime(TPlaylist* playlist, bool resetAll);
  /// ms the item at index plays before the next one starts; -1 for a
  /// container item.
  [[nodiscard]] int GetItemDuration(TPlaylist& playlist, int index);
  /// The scan and replay gain of the playing item; null before the first start.
  [[nodiscard]] const TTrackData* TrackData() const { return FTrackData.get(); }
  /// The context the mark computations read, built from the controller now.
  [[nodiscard]] TMixFadeContext MixFadeContext();

private:
  enum : int { kSliderStream, kSliderMic, kSliderVT, kSliderCustom, kSliderCount };
  void InitSliders(THSound mixer, THSound mixerNoDSP);
  void DoneSliders();
  void SliderUpdate(TVolumeSlider& slider, double position);
  void ApplyStreamVolume(double percent);
  void ApplyStreamMicAtt(double dB);
  /// The slider channel's playing position; any thread.
  double SliderClock() const;
  /// The mixing thread's per-block call: wakes the four slider threads.
  static void SliderClockDSP(THSound dsp, THSound channel, float* buffer, uint32_t lengthBytes, void* user);
  /// 0x8082 from a network stream.
  void HandleNetStatus(const TMessage& m);

  std::array<std::unique_ptr<TVolumeSlider>, kSliderCount> FSliders;
  THSound FSliderChannel = 0;  // the mixer whose position is the clock; 0 none
  THSound FSliderDSP = 0;      // the clock's DSP on it


  void DoStartPlayback(const QString& fn, int fileType);
  /// A start failed: the next item follows, unless too many failed in a
  /// row (then playback stops).
  void StartFailed();
  void OnEvalNextTrackTimer();
  void PlaybackQueueChanged();
  /// The file type at index, clamped to the list (1 when outside it); null
  /// without a list of at least two types.
  const TPlFileType* FileTypeAt(int index) const;
  [[nodiscard]] int ClampFileType(int index) const;
  bool AllowUpdatePlaycount();
  void WireEngine(TPlaybackEngine& e);
  void FadeOutAll(int fadeLenMs, bool all);
  void PlayNext();
  void SetNextTrack();
  void DoOnNextTrackUpdate();
  void WndProc(TMessage& m);
  void OnNextTrackTimer();
  void DoNextTrackTimer();
  bool IsMainEngine(const TPlaybackEngine* e) const;
  /// Runs body and hands an exception to the report (an exception must not
  /// leave a window, timer or engine handler).
  void Guard(const char* where, const std::function<void()>& body);

  // Set at construction.
  TTrackListBase* const FTrackList;  // not owned; may be null
  const TGetTimeFunc FGetCurrentTime;
  std::unique_ptr<TStreamManager> FStreamManager;
  std::unique_ptr<TWinMsgEndpoint> FWnd;
  QTimer FNextTrackTimer;  // 50 ms, one shot
  QTimer FEvalTimer;       // 100 ms, one shot; the next-track evaluation
  std::unique_ptr<TPlaylistItem> FRelayInfo;

  // Playback state.
  int FCurrentPlaylistId = -1;  // resolved through the registry
  int FNextPlaylistId = -1;     // -1: none
  int FNextItemId = -1;         // -1: not chosen
  TPlaybackOptions FOptions;
  TPlaybackQueue FPlaybackQueue;
  TSelectedRandomTrack FRandomTrack;
  std::unique_ptr<TTrackData> FTrackData;
  bool FInEvalTimer = false;
  int FFailedStarts = 0;
  TPlaybackEngine* FMixAnchor = nullptr;  // the engine whose mix point the next start waits for; not owned
  bool FStopFlag = false;
  bool FExpectedPlaying = false;
  int FCurrentFileType = 1;
  std::unique_ptr<QBuffer> FCurrentArtwork;
  TPlaybackStartedTrack FLastStarted, FPrevTrack, FPrevTrack2;
  TPreloadedTrack FPreloaded;
  int FDelayTrackStart = 0;     // ms
  uint64_t FMixEventTime = 0;   // ms of TickCount at the previous mix event
  int FMixEventCount = 0;
  int FMixEventRepeatState = -1;  // -1 unset, 0 off, 1 on
  int FMixEventBreakState = -1;
  bool FInNextTrackTimer = false;

  double FStreamVolume = 100;
  double FStreamGain = 0;
  double FStreamMicAtt = 0;
  double FStreamGainVT = 0;
  bool FStreamMute = false;
  TTrackInfoIO FIO;
};
