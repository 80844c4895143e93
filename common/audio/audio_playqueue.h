#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/hx_datetime.h"
#include "store/kv_trackselector.h"

class TPlaylist;
class TPlaylistItem;

/// The play options of a controller. Every setter stores the value, writes
/// its line to the owner's debug log and invalidates the owner's next track,
/// so the next item is chosen anew. Owned by the controller; main thread.
class TPlaybackOptions {
public:
  using TDebugLog = std::function<void(const QString& text)>;
  using TInvalidate = std::function<void()>;

  TPlaybackOptions(TDebugLog debugLog, TInvalidate invalidateNextTrack);

  bool RepeatTrack() const { return FRepeatTrack; }
  bool Shuffle() const { return FShuffle; }
  bool RepeatList() const { return FRepeatList; }
  bool Break() const { return FBreak; }
  void SetRepeatTrack(bool value);
  void SetShuffle(bool value);
  void SetRepeatList(bool value);
  void SetBreak(bool value);
  /// All four at once, with one log line and one invalidation.
  void SetOptions(bool repeatTrack, bool shuffle, bool repeatList, bool brk);

  /// Set by the controller's Next, cleared by every next-track peek; no log,
  /// no invalidation.
  bool ManualNext = false;

private:
  void Changed(const char* text);

  TDebugLog FDebugLog;
  TInvalidate FInvalidate;
  bool FRepeatTrack = false;
  bool FShuffle = false;
  bool FRepeatList = false;
  bool FBreak = false;
};

/// One queued item, kept by ids: its playlist or item may be freed while it
/// waits, and the ids never come back. PlaylistId -1: the empty entry.
struct TPlaybackQueueItem {
  int PlaylistId = -1;
  int ItemId = -1;
  bool Scheduled = false;  // put there by the scheduler

  bool IsEmpty() const { return PlaylistId == -1; }
  /// The live playlist; null when it is gone or the entry is empty.
  TPlaylist* Playlist() const;
  /// The item in its live playlist; null when either is gone.
  TPlaylistItem* Item() const;
  bool operator==(const TPlaybackQueueItem&) const = default;
};

/// The owner's items to play before the playlist order, first entry next. A
/// paused queue is ignored by the next-track choice and accepts no scheduled
/// entries. Every change fires OnChange (the controller's handler). Owned by
/// the controller; main thread.
class TPlaybackQueue {
public:
  using TPlaylistList = std::vector<TPlaylist*>;

  TPlaybackQueue() = default;
  TPlaybackQueue(const TPlaybackQueue&) = delete;
  TPlaybackQueue& operator=(const TPlaybackQueue&) = delete;

  /// Appends (playlist, item), not scheduled.
  void Add(const TPlaylist& playlist, const TPlaylistItem& item);
  /// Inserts (playlist, item) at the front, not scheduled.
  void AddFirst(const TPlaylist& playlist, const TPlaylistItem& item);
  /// Puts playlist's item at index (alone with onlyFirst, else with the items
  /// right after it that carry the same EventId) as scheduled entries at the
  /// front, or after the leading scheduled entries with afterScheduled.
  /// Nothing for an index outside the playlist or while paused.
  void AddScheduled(const TPlaylist& playlist, int index, bool afterScheduled, bool onlyFirst);
  /// EListError "List index out of bounds (%d)" outside 0 .. Count.
  void Insert(int index, const TPlaybackQueueItem& value);
  /// The entry at index, removed with remove; the empty entry outside the
  /// queue or while paused.
  TPlaybackQueueItem Get(bool remove, int index);
  /// EListError "List index out of bounds (%d)" outside 0 .. Count-1.
  const TPlaybackQueueItem& Items(int index) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  bool Queued(const TPlaylist& playlist, const TPlaylistItem& item) const;
  /// Not empty, and every entry scheduled.
  bool QueuedScheduledOnly() const;
  /// Not empty and not paused.
  bool ActiveQueue() const { return !FItems.empty() && !FPause; }
  /// Removes the first entry of playlist with item (with any item when item
  /// is null); OnChange only when one was removed.
  void Delete(const TPlaylist& playlist, const TPlaylistItem* item);
  /// EListError outside the queue.
  void Delete(int index);
  void Clear();
  /// Drops entries whose playlist is not among OnGetPlaylistList's live
  /// playlists or whose item left its playlist. Nothing without the event.
  void Cleanup();

  bool Pause() const { return FPause; }
  void SetPause(bool value);

  /// The live playlists, for Cleanup.
  std::function<TPlaylistList()> OnGetPlaylistList;
  std::function<void()> OnChange;

private:
  void Changed();
  void CheckIndex(int index, int count) const;

  std::vector<TPlaybackQueueItem> FItems;
  bool FPause = false;
};

/// The shuffle choice a controller remembers until an item starts, and the
/// weighted selector it draws with. A field of the controller, which owns
/// the selector through it. Main thread.
struct TSelectedRandomTrack {
  int Index = -1;       // the remembered choice; -1 none
  int ItemId = -1;      // ItemId of the item chosen
  std::unique_ptr<TTrackSelector> Selector;  // made on first use
  int PlaylistId = -1;  // the playlist the selector was sized for

  /// Makes the weighted selector when there is none and sizes it for
  /// playlist: a new count, or another playlist, resets its history.
  void InitSelector(const TPlaylist& playlist);
  /// The remembered choice while its index still holds that item; otherwise
  /// a weighted pick among the playable items of playlist at now. Only a
  /// playable index comes back (the first playable one when the selector
  /// falls back to a forbidden index); -1 when there is none.
  int SelectIndex(TPlaylist& playlist, TDateTime now);
  /// Forgets the choice (every start of an item).
  void Forget() { Index = -1; }
};
