#pragma once

#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "foundation/BaseType.h"
#include "foundation/com_profile.h"
#include "foundation/hx_datetime.h"

class THxThread;
class TPlaylist;

/// The ordered list of items a playback controller plays, and its items.
///
/// Threads: everything here runs on the main thread. The track-information
/// loader reads the items only inside its synchronized steps and reports
/// through TPlaylist::InfoLoadTrackUpdated; every change of the list stops
/// the loader first.
///
/// Identity: items and playlists carry ids from two process-wide counters
/// that only grow. Whoever keeps a reference to an item it does not own
/// keeps the pair (PlaylistId, ItemId) and resolves it through
/// FindPlaylistById and TPlaylist::GetItemById, never a pointer: an item can
/// be freed by DelTrack, Undo or the end of its playlist, and a new object at
/// the same address would pass a pointer test.

enum TPlaylistItemKind : int { ikTrack, ikComment, ikSkipTrack, ikHourMarker };

/// Set of TPlaylistItemFlag.
enum TPlaylistItemFlag : uint32_t {
  ifDuplicate = 1u << 0,      // the owner's
  ifNonExistent = 1u << 1,    // the owner's
  ifSkippedOnNext = 1u << 2,  // kept by the next-playable search
};
using TPlaylistItemFlags = uint32_t;

enum TPlaylistInfoLoadState : int { lsLoading, lsLoaded, lsDone, lsNeedUpdate };

enum TPlaylistClearFlag : int { cfAll, cfAbove, cfBelow };

/// Set of TPlaylistStateLoadFlag.
/// Which scheduled items ClearScheduledTracks deletes.
enum TPlaylistScheduledTrackType : int { stAll, stPlayed };

/// What ClearScheduledTracks deleted of the current track.
struct TScheduleDelRes {
  int DeletedBeforePlaying = 0;  // scheduled items deleted before the current track was
  bool PlayingDeleted = false;   // the current track was among them
};

/// CheckHasUnplayedScheduledTracks' scan, kept for one state of the list.
struct TPlaylistScheduleCheckData {
  bool HasScheduledTracks = false;     // some item is scheduled and not played
  bool HasAnyScheduledTracks = false;  // some item is scheduled
  bool HasExpirationTracks = false;    // some item has an expiry
  uint64_t TS = 0;                     // the change (a count, from 1) the scan was made for; 0 none
};

enum TPlaylistStateLoadFlag : uint32_t {
  lfLoadScheduled = 1u << 0,
  lfLoadPlayed = 1u << 1,
};
using TPlaylistStateLoadFlags = uint32_t;

/// One item of a playlist: the track record plus what playback adds to it.
class TPlaylistItem {
public:
  TPlaylistEntry T;                           // tags and per-track information
  std::unique_ptr<TPlaylistEntry> NextTrackT; // information loaded while this item plays, so T
                                              // never changes under the playing engine
  QString FN;                    // the item text as added: path, URL or special item text
  int ItemId = 0;                // unique in the process, never reused
  bool InfoLoaded = false;
  QString TrackTitle;            // display text of T
  TDateTime StartTime = -1;      // computed start time; -1 until computed
  bool KeepStartTime = false;    // StartTime was fixed by the owner
  TDateTime TempStartTime = -1;  // the owner's
  TDateTime LastPlayed = 0;      // when the item last started
  int Listeners = -1;            // the owner's
  bool Played = false;
  bool Scheduled = false;        // inserted by the scheduler
  int EventId = 0;               // scheduler event that inserted it
  QString EventName;
  bool EventArtworkOverride = false;
  QString EventArtworkOverrideFN;
  int DurationLimit = 0;         // ms; 0 = none
  QString DTMFExit;              // the owner's
  QString BroadcastTitle;        // announced instead of the track title when set
  TDateTime Expires = 0;         // 0 = never
  int ExpireAction = 0;          // the owner's
  int CueIn = -1;                // ms overrides of the entry's points; -1 = not set
  int FadeIn = -1;
  int FadeOut = -1;
  int CueOut = -1;
  int Mix = -1;
  int FadeInFixed = -1;          // ms, fixed fade lengths; -1 = not set
  int FadeOutFixed = -1;
  double Level = 0;              // dB, segue level
  TPlaylistItemFlags ItemFlags = 0;
  TPlaylistItemKind Kind = ikTrack;
  int User = -1;                 // free; an hour marker keeps its hour here
  double TimeStretchPercent = 0; // tempo change, percent

  /// A fresh ItemId, T the empty entry with Duration -1.
  TPlaylistItem();
  TPlaylistItem(const TPlaylistItem&) = delete;
  TPlaylistItem& operator=(const TPlaylistItem&) = delete;

  /// A new item (new ItemId) with T, FN, InfoLoaded, TrackTitle, LastPlayed,
  /// Scheduled, BroadcastTitle, the five cue and fade overrides, Level, Kind
  /// and DurationLimit copied; everything else as for a new item.
  [[nodiscard]] std::unique_ptr<TPlaylistItem> Clone() const;
  /// Every field copied but ItemId (new) and NextTrackT (loaded anew). The
  /// undo snapshots use it: an undone sort must keep scheduling data, played
  /// marks and an hour marker's hour, which Clone drops.
  [[nodiscard]] std::unique_ptr<TPlaylistItem> CopyForUndo() const;
  void FreeNextTrackT() { NextTrackT.reset(); }

  /// ms: CueIn when set, else T.CueIn when set, else 0.
  [[nodiscard]] int GetTrackStartPos() const;
  /// ms: CueOut when set, else T.CueOut when set, else T.Duration.
  [[nodiscard]] int GetTrackEndPos() const;
  /// ms. A URL or pause item: the length its text carries ("#n" seconds, a
  /// plain n minutes); otherwise end minus start position. 64-bit: a text
  /// can name more than 24 days.
  [[nodiscard]] int64_t GetDuration() const;
  /// NextTrackT's file name when set, else FN.
  [[nodiscard]] QString GetFilename() const;
  /// Any fade or cue override set, or a level other than 0.
  [[nodiscard]] bool HasCustomCrossfade() const;
  [[nodiscard]] bool Playable() const { return Kind == ikTrack; }
  /// The profile's file type of the item, 1 when none matches. A container
  /// is told by its text alone.
  [[nodiscard]] int FileTypeIndex() const;

private:
  struct TNoId {};
  explicit TPlaylistItem(TNoId) {}
};

/// How items are added by AddTrack and InsertTracks.
struct TPlaylistAddParams {
  int Position = -1;  // -1 (or any negative value) appends
  bool Shuffle = false;
  bool IsFolder = false;
  bool Scheduled = false;
  QString BroadcastTitle;
  QString UserDir;    // put in front of a relative playlist path
  TPlaylistStateLoadFlags LoadFlags = 0;
  int EventId = 0;
  QString EventName;
  bool EventArtworkOverride = false;
  QString EventArtworkOverrideFN;
  int DurationLimit = 0;  // ms
  QString DTMFExit;
  TDateTime Expires = 0;
  int ExpireAction = 0;
  bool PlaylistDirectInput = false;  // the playlist source is the playlist text itself

  /// Position -1, everything else false, empty or 0.
  void Init() { *this = TPlaylistAddParams(); }
};

/// What a playlist asks of the controller it is attached to. The controller
/// implements it; every call comes on the main thread.
class IPlaylistOwner {
public:
  virtual ~IPlaylistOwner() = default;

  /// playlist is the owner's current playlist.
  virtual bool IsCurrentPlaylist(const TPlaylist& playlist) const = 0;
  /// The index of the last-started record: -1 none, -2 go on from the start.
  virtual int LastStartedIndex() const = 0;
  virtual void SetLastStartedIndex(int index) = 0;
  /// The process is shutting playback down: playlists stop notifying.
  virtual bool IsShuttingDown() const = 0;
  /// The item list of playlist changed.
  virtual void PlaylistChanged(TPlaylist& playlist) = 0;
  /// The playback queue drops entries whose playlist or item is gone.
  virtual void CleanupQueue() = 0;
  /// The owner's file types (its own list, not the profile's); null: none.
  virtual const TFileTypesArray* FileTypes() const = 0;
  virtual bool RepeatTrack() const = 0;
  /// The item playing now and the one chosen next, resolved for this call
  /// only (never kept); null when there is none.
  virtual const TPlaylistItem* CurrentTrack() const = 0;
  virtual const TPlaylistItem* NextTrack() const = 0;
  /// The information of the next track arrived: recompute the marks of the
  /// playing item and tell the owner's owner.
  virtual void NextTrackInfoUpdated() = 0;
  virtual void DebugLog(const QString& text) = 0;
  /// The track list the loader resolves track-list items with; may be null.
  virtual TTrackListBase* TrackList() const = 0;

  // ---- Queue mode and hour markers ----

  /// An item the controller started: where it was and which it was.
  struct TStartedRef {
    int OriginalIndex = -1;
    int OriginalItemId = -1;  // -1: none
    int NextItemId = -1;      // the item chosen to follow it; -1 none
  };
  /// The reference queue mode removes played items by: the last-started
  /// item with the controller's next track, else the item started before
  /// with the next item a look-ahead gives. False when neither has an item.
  virtual bool QueueModeReference(TStartedRef& /*ref*/) const { return false; }
  virtual bool RepeatList() const { return false; }
  virtual bool Shuffle() const { return false; }
  /// item of playlist is in the controller's playback queue.
  virtual bool IsQueued(const TPlaylist& /*playlist*/, const TPlaylistItem& /*item*/) const { return false; }
  /// The first word of an hour marker's text.
  virtual QString HourMarkerCaption() const { return QStringLiteral("Hour Marker"); }
};

/// Starts the track-information loader for a playlist and returns its
/// running thread; the playlist hands it to the background terminator when
/// it stops the load. Installed by the loader's unit; without one no
/// information is loaded.
using TPlaylistInfoLoaderFactory = std::function<THxThread*(TPlaylist& playlist, TTrackListBase* trackList)>;
void SetPlaylistInfoLoaderFactory(TPlaylistInfoLoaderFactory factory);

/// Comparison of two items by a column: negative, zero or positive.
using TPlaylistSortComparer =
    std::function<int(int column, const TPlaylistItem& left, const TPlaylistItem& right)>;

/// The owning, ordered list of items that a controller plays. Created and
/// used on the main thread; attach it to its controller (SetPlayback) and
/// set OnPlaylistChange before its first change.
class TPlaylist {
public:
  using TItems = std::vector<std::unique_ptr<TPlaylistItem>>;

  TPlaylist();
  TPlaylist(const TPlaylist&) = delete;
  TPlaylist& operator=(const TPlaylist&) = delete;
  /// Stops the loader without waiting for it and leaves the registry.
  ~TPlaylist();

  int Count() const { return static_cast<int>(FItems.size()); }
  /// Throws EArgumentOutOfRangeException "Argument out of range (%d/%d)."
  /// (index, count) outside 0 .. Count-1.
  TPlaylistItem& Items(int index) const;
  TPlaylistItem& GetPlaylistItem(int index) const { return Items(index); }
  /// -1 when absent.
  int IndexOf(const TPlaylistItem* item) const;
  /// The first item with that id; null when none.
  TPlaylistItem* GetItemById(int id) const;

  /// Appends item (taken over).
  void AddItem(std::unique_ptr<TPlaylistItem> item);
  /// Inserts item at pos (0 .. Count); EListError outside.
  void InsertItem(std::unique_ptr<TPlaylistItem> item, int pos);
  /// Adds one item for fn: ".comment" and ".hourmarker" texts (any case)
  /// become comment and hour-marker items. A Position from 0 to Count-1
  /// inserts there; any other appends.
  void AddTrack(const QString& fn, const TPlaylistAddParams& params);
  /// Inserts the files of a folder (params.IsFolder) or the entries of a
  /// playlist file (or, with PlaylistDirectInput, of the playlist text fn) at
  /// params.Position (a negative one appends), then applies fn + ".state" to
  /// the inserted items of a playlist file. A folder text ending in "/" is
  /// the host's shuffle marker; callers that add folders of their own must
  /// strip trailing separators first. Returns the number of entries, or -1
  /// when the playlist cannot be read (nothing is inserted then). One change
  /// notification for the whole insert.
  int InsertTracks(const QString& fn, const TPlaylistAddParams& params);
  /// Deletes the item at index (EListError outside); clears the current
  /// track when it was that item.
  void DelTrack(int index);
  /// Deletes item and returns its former index; -1 when absent.
  int Remove(const TPlaylistItem* item);
  /// EListError when either index is outside the list.
  void Move(int curIndex, int newIndex);
  void Exchange(int index1, int index2);
  /// Moves the items at indexes by delta places. Nothing happens unless the
  /// indexes are strictly ascending and every index and index + delta lies
  /// in the list.
  void Relocate(const std::vector<int>& indexes, int delta);
  void ClearPlaylist(TPlaylistClearFlag flag);
  /// Takes an undo snapshot, then sorts by comparer(column, a, b) * direction
  /// (1 ascending, -1 descending). A comparer that is not a consistent
  /// order gives some order, never a fault.
  void SortList(int column, int direction, const TPlaylistSortComparer& comparer);

  /// Keeps a copy of every item; the five newest copies are kept.
  void AddUndo();
  bool CanUndo() const { return !FUndo.empty(); }
  /// Restores the newest snapshot (as new items) and clears the current track.
  void Undo();
  static constexpr int kUndoDepth = 5;

  void BeginUpdate() { ++FUpdateCount; }
  /// Notifies (change id changeId) once the outermost bracket ends, and only
  /// when changed is true.
  void EndUpdate(int changeId, bool changed);

  /// Null without one, or when its item is no longer in the list.
  TPlaylistItem* CurrentTrack() const;
  void SetCurrentTrack(const TPlaylistItem* item);
  /// -1 without a current track.
  int CurrentTrackIndex() const;

  /// The index of the next playable item from idx in steps of delta; -1 when
  /// none.
  int GetNextPlayableIndex(int idx, int delta);
  /// The same; outIdx gets the last index tried (Count or -1 when the search
  /// ran off the list).
  int FindNextPlayable(int idx, int delta, int& outIdx);
  /// The file-type skip rules against the owner's current track.
  bool ItemIsSkipped(int index);

  /// Loads track information 100 ms from now.
  void LoadTrackInfo() { ScheduleInfoLoad(); }
  /// From the loader, on the main thread: the information of item index
  /// arrived; -1: the loader finished.
  void InfoLoadTrackUpdated(int index);
  /// lsLoaded (any state when always) becomes lsDone.
  void SetInfoLoadStateDone(bool always);
  /// lsDone (any state when force) becomes lsNeedUpdate.
  void SetInfoLoadStateNeedUpdate(bool force);
  TPlaylistInfoLoadState InfoLoadState() const { return FInfoLoadState; }
  int LastUpdatedTrackIdx() const { return FLastUpdatedTrackIdx; }
  /// The loader is running.
  bool InfoLoading() const { return FLoader != nullptr; }
  const QTimer& InfoLoadTimer() const { return FInfoLoadTimer; }
  /// The timer's work, for callers that cannot wait for it.
  void DoStartInfoLoad();
  void StopInfoLoad();

  IPlaylistOwner* Playback() const { return FPlayback; }
  /// Only stores the owner.
  void SetPlayback(IPlaylistOwner* playback) { FPlayback = playback; }
  int PlaylistId() const { return FPlaylistId; }
  /// ms since system start at the last change.
  uint64_t LastChanged() const { return FLastChanged; }
  int64_t RemainingPlaybackTime = 0;  // ms, the owner's

  // ---- Scheduled items, queue mode and hour markers ----

  /// stAll deletes every scheduled item; stPlayed deletes the played (or
  /// unplayable) items of the scheduler events whose items have all played,
  /// unless one of them is the current track. Adjusts the owner's
  /// last-started index. One change notification.
  TScheduleDelRes ClearScheduledTracks(TPlaylistScheduledTrackType type);
  /// Some item is scheduled and not yet played; rescans only after a change.
  bool CheckHasUnplayedScheduledTracks();
  const TPlaylistScheduleCheckData& ScheduleCheckData() const { return FScheduleCheck; }
  /// The item at start (-1: the current track; nothing without one) and the
  /// items after it with exactly the same expiry lose their expiry: the
  /// block has started.
  void ResetSchedulerExpires(int start);
  /// Queue mode: deletes the item the owner started before (with the
  /// skipped and comment items up to the current track) once it has played.
  /// True when it deleted anything.
  bool RemovePlayedTrack();

  bool QueueMode() const { return FQueueMode; }
  void SetQueueMode(bool value) { FQueueMode = value; }
  bool HourMarkers() const { return FHourMarkers; }
  /// Updates the markers.
  void SetHourMarkers(bool value);
  bool SkipUpdateHourMarkers() const { return FSkipUpdateHourMarkers; }
  /// Turning it off updates the markers.
  void SetSkipUpdateHourMarkers(bool value);
  /// Inserts marker items where the start times reach a new hour (or
  /// removes them all with HourMarkers off). Call after start times change.
  void UpdateHourMarkers();
  /// The markers sit exactly where the start times need them.
  [[nodiscard]] bool HourMarkersValid() const;
  /// ms, monotonic: the rate guard of the marker updates; tests replace it.
  std::function<uint64_t()> TickCount;

  /// Seeds the shuffle of InsertTracks (tests).
  void SetRandomSeed(uint32_t seed) { FRandom.seed(seed); }
  /// Hands text to the owner's debug log.
  void DebugLog(const QString& text);

  std::function<void()> OnPlaylistChange;   // the item list changed; must be set
  std::function<void()> OnPlaylistUpdated;  // texts or times changed, not the list
  std::function<void(TPlaylist*)> OnCurrentTrackChanged;
  std::function<void(int)> OnTrackInfoUpdated;  // index
  std::function<void(TPlaylist*)> OnTracksInfoLoaded;

private:
  void BeforeChange() { StopInfoLoad(); }
  void Changed(int changeId);
  void ScheduleInfoLoad();
  void OnInfoLoadTimer();
  std::unique_ptr<TPlaylistItem> MakeTrackItem(const QString& fn, const TPlaylistAddParams& params) const;
  /// Inserts the items at pos (clamped to the list) in one step.
  void InsertMany(int pos, TItems items);
  void CheckListIndex(int index) const;
  int FindCurrentIndex() const;
  bool RemoveHourMarkers();
  bool InsertHourMarkers();
  /// Where markers belong: (index among the items that are no markers,
  /// absolute hour) of every item that starts a new hour.
  std::vector<std::pair<int, int64_t>> WantedHourMarkers() const;
  /// The markers of the list stand exactly where wanted puts them.
  bool MarkersMatch(const std::vector<std::pair<int, int64_t>>& wanted) const;
  /// A marker for the hour (counted from the epoch of the start times).
  std::unique_ptr<TPlaylistItem> MakeHourMarker(int64_t hour) const;

  TItems FItems;
  IPlaylistOwner* FPlayback = nullptr;  // not owned
  int FCurrentId = -1;                  // ItemId of the current track; -1 none
  mutable int FCurrentIdx = -1;         // where it was last seen; a hint only
  int FUpdateCount = 0;
  std::deque<TItems> FUndo;             // newest first
  QTimer FInfoLoadTimer;
  bool FInInfoLoadTimer = false;
  THxThread* FLoader = nullptr;         // running loader; handed to the terminator when stopped
  TPlaylistInfoLoadState FInfoLoadState = lsDone;
  int FLastUpdatedTrackIdx = -1;
  uint64_t FLastChanged = 0;
  uint64_t FChangeSerial = 1;    // counts every change
  bool FDestroying = false;
  const int FPlaylistId;
  std::mt19937 FRandom;

  bool FQueueMode = false;
  bool FHourMarkers = false;
  bool FSkipUpdateHourMarkers = false;
  TPlaylistScheduleCheckData FScheduleCheck;
  uint64_t FHourMarkerTime = 0;  // ms of TickCount when the guard's window opened
  int FHourMarkerCalls = 0;      // calls within that window
};

/// Applies a saved playlist state (fn, read as the host's binary component
/// form) to count items of playlist from start on: cues, fades, mix and level,
/// Played with lfLoadPlayed, Scheduled with lfLoadScheduled. Nothing happens
/// unless the file holds exactly count items and the playlist at least
/// start + count; a missing, damaged or foreign file is skipped. Throws
/// EListError "Bounds error. LC=%d S=%d C=%d QC=%d" for a negative start.
void LoadPlaylistStateFile(const QString& fn, TPlaylist& playlist, int start,
                           TPlaylistStateLoadFlags flags, int count);

/// The live playlists, oldest first. Main thread.
const std::vector<TPlaylist*>& PlaylistRegistry();
/// The live playlist with that id; null when it is gone.
TPlaylist* FindPlaylistById(int id);
