#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "audio/audio_trackscan.h"
#include "foundation/BaseType.h"
#include "foundation/com_profile.h"
#include "foundation/hx_datetime.h"
#include "store/TagEdit.h"

class TPlayerSettings;
class TPlaybackEngine;
class TPlaylist;
class TPlaylistItem;

/// The marks an engine gets for one item, in ms. CueIn, CueOut and Len count
/// from the start of the file; Mix and FadeOut count back from its end (Len);
/// FadeIn is a length after CueIn and FadeOutDuration the length of the fade
/// that starts at FadeOut. The "tail" of an item is Len - CueOut.
struct TMixFadeMarks {
  int FadeIn = 0;
  int Mix = 0;
  int FadeOut = 0;               // -1: no fade-out point
  int FadeOutDuration = 0;
  int CueIn = 0;
  int CueOut = 0;
  int Len = 0;
  bool StartFadeOutOnMix = false;  // the fade-out starts at the mix point
  bool VoiceTrackMix = false;      // set for a transition around a voice track

  void Clear() { *this = TMixFadeMarks(); }
  bool operator==(const TMixFadeMarks&) const = default;
};

/// What is known of the playing item's file beyond its entry: the scan
/// result and the replay gain. The controller owns the one of the playing
/// item; a preloaded item brings its own.
struct TTrackData {
  TTrackScanData ScanData;
  bool Scanned = false;
  double ReplayGain = 0;  // dB

  TTrackData() {
    ScanData.PrescannedLength = -1;
    ScanData.DetectedMixPoint = -1;
  }
};

/// What the mark, scan and start-time computations read from the playback
/// controller. The controller fills one for each call from its own state
/// and never keeps it: the item pointers are resolved for that call only.
/// Main thread.
struct TMixFadeContext {
  const TPlayerSettings* PlayerSettings = nullptr;     // required
  const TProfileSettings* ProfileSettings = nullptr;   // null: the built-in defaults
  const TFileTypesArray* FileTypes = nullptr;          // the controller's; null: none
  TTrackData* TrackData = nullptr;                     // the playing item's; null: none
  TPlaylist* CurrentPlaylist = nullptr;
  TPlaylist* NextPlaylist = nullptr;
  TPlaylistItem* NextTrack = nullptr;                  // null: not known now
  TPlaybackEngine* MainEngine = nullptr;               // engine 0; null: none
  /// The item of the last-started record (its clone), for an engine whose
  /// item is no longer current.
  TPlaylistItem* LastStartedItem = nullptr;
  /// Index into FileTypes of the playing item. UpdateCurrentTrackMixFade
  /// sets it to 1 when it lies outside them; the controller takes it back.
  int CurrentFileType = 1;
  bool Shuffle = false;
  bool RepeatTrack = false;
  bool ActiveQueue = false;
  /// The controller's pending start delay (ms) for the item after a voice
  /// track; read and written here. Null: none is kept.
  int* DelayTrackStart = nullptr;

  /// Now; null: NowDateTime.
  std::function<TDateTime()> GetCurrentTime;
  /// The controller's debug log; may be null.
  std::function<void(const QString&)> DebugLog;
  /// The preloaded entry for next's resolved file, its Duration set to the
  /// preloaded engine's length; false when nothing is preloaded for it.
  std::function<bool(const TPlaylistItem& next, TPlaylistEntry& entry)> PreloadedEntry;
  /// Updates the playlist's hour markers; may be null.
  std::function<void(TPlaylist&)> UpdateHourMarkers;
  /// Reads the tags of a file (a container's first entry); null: ReadTrackInfo
  /// with kReadTags.
  std::function<TTagEditResult(const QString& fn, TPlaylistEntry& entry)> ReadTags;
  /// A number in 0 .. range-1 (picks the bed line); null: the process generator.
  std::function<uint32_t(uint32_t range)> Random;
};

/// The computations behind the controller's mix, fade, scan and start-time
/// operations. Each takes the context the controller built for that call.
/// Main thread; the scan decodes the file ends on the caller's thread.

/// The file type of index, index 1 when it is outside the context's file
/// types; null without file types.
[[nodiscard]] const TPlFileType* MixFadeFileType(const TMixFadeContext& ctx, int index);

/// The intro of an item, ms from its start: the entry's Intro minus the
/// start position when set; else 0 for a non-music type and DefaultIntro.
[[nodiscard]] int ItemIntro(const TPlayerSettings& settings, const TPlaylistItem& item);
/// The outro of an item, ms back from the end: the entry's Outro when set;
/// else 0 for a non-music type and DefaultOutro.
[[nodiscard]] int ItemOutro(const TPlayerSettings& settings, const TPlaylistItem& item);

/// The item text is none of URL, CD track, video file, line input, pause,
/// DTMF, text to speech, time announcement, command, command file, playlist
/// file, teaser, container or beep.
[[nodiscard]] bool IsRegularTrack(const QString& text);

/// The marks of item from the context's track data, fileType, the entry's
/// stored points, the item's overrides and the next item. All zero without
/// track data. A container item is judged by its first entry, whose tags are
/// read (ctx.ReadTags).
[[nodiscard]] TMixFadeMarks CalcMixFadeMarks(const TMixFadeContext& ctx, const TPlaylistItem& item,
                                             const TPlFileType& fileType);

/// A voice-track item is starting on engine: its bed, a short fade-in, no
/// mix or fade-out, and the start delay that the item before left pending.
/// Nothing with shuffle, repeat track or an active queue, or when the
/// current track carries a FadeIn, FadeOut or Mix override.
void SetupVoiceTrackBed(TMixFadeContext& ctx, TMixFadeMarks& marks, TPlaybackEngine& engine);

/// The marks of item moved for a voice track: under the voice track when
/// item is one, or before it when the next item is one. May leave a start
/// delay pending in ctx.DelayTrackStart. engine is the item's (unused by the
/// rules today, kept for the controller's call).
void AdjustVoiceTrackMarks(TMixFadeContext& ctx, TMixFadeMarks& marks, const TPlaylistItem& item,
                           TPlaybackEngine* engine);

/// Recomputes the playing item's marks (rescanned without mix detection
/// when rescan) and gives the main engine those that are not fixed. Nothing
/// without a main engine or an item.
void UpdateCurrentTrackMixFade(TMixFadeContext& ctx, bool rescan);

/// The amplitude for mix-point detection of item (file fn of type fileType,
/// an element of ctx.FileTypes: the general type is told by identity); -1
/// for none.
[[nodiscard]] double GetMixThreshold(const TMixFadeContext& ctx, const TPlaylistItem& item,
                                     const QString& fn, const TPlFileType& fileType);

/// Sets trackData.ReplayGain from the entry's gain texts (0 when it has
/// none) and says whether it found one. False, trackData untouched, when
/// replay gain is off or the file is a video or a line input.
bool CalcReplayGain(const TMixFadeContext& ctx, const TPlaylistEntry& entry, TTrackData& trackData);

/// Scans fn for its silence (with CutSilence, where no cue is given) and, for
/// a threshold other than -1, its mix point; the result becomes
/// trackData.ScanData. The item's cue points win over its entry's.
void ScanTrackData(const TMixFadeContext& ctx, const QString& fn, const TPlaylistItem& item,
                   TTrackData& trackData, double mixThreshold);

/// s: the item's length for a playable item whose information is loaded, or
/// a URL or pause item; 0 otherwise.
[[nodiscard]] double GetItemPlaySeconds(const TPlaylistItem& item);

/// Takes from seconds the part of item (at index of playlist) that the next
/// playable item plays over: its mix, the voice-track overlap and the next
/// item's mix start. Never below 0.
void SubtractNextOverlap(const TMixFadeContext& ctx, TPlaylist& playlist, const TPlaylistItem& item,
                         double& seconds, int index);

/// ms the item at index plays before the next starts; -1 for a container.
/// EArgumentOutOfRangeException "Argument out of range (%d/%d)." outside.
[[nodiscard]] int GetItemDuration(const TMixFadeContext& ctx, TPlaylist& playlist, int index);

/// StartTime -1 on every item without KeepStartTime (every item with
/// resetAll); then OnPlaylistUpdated. Null playlist: the current one.
void ResetStartTime(const TMixFadeContext& ctx, TPlaylist* playlist, bool resetAll);

/// Predicted start times (as times of day, beyond 1.0 after midnight) from
/// startTrack on for CountStartTimeFor items. Null playlist and -1: the
/// current playlist and its current index. Nothing with shuffle on the
/// playing list.
void UpdateStartTime(const TMixFadeContext& ctx, TPlaylist* playlist, int startTrack, bool updateCurrent);
