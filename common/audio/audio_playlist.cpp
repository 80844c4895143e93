/*
 * Keeps the ordered, owning list of items that a playback controller plays, and turns each edit
 * into one change notification. Every edit stops the track-information loader (BeforeChange),
 * changes FItems, then calls Changed. Changed counts the change and keeps the owner's last-started
 * index on the current item. Outside BeginUpdate/EndUpdate brackets it also notifies the callback
 * and the owner and re-arms a 100 ms timer, which starts a new loader through the installed
 * factory. The current track is held as an ItemId plus a cached index, so reordering and undo do
 * not lose it. Scheduled-item cleanup, queue-mode removal and hour-marker upkeep are built on the
 * same edit steps.
 */
#include "audio/audio_playlist.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QLocale>
#include <QTime>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <utility>

#include "audio/m3u_playlist.h"
#include "foundation/hx_assert.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_thread.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_utils.h"

namespace {

// Both counters only grow, so an id never names two objects in one run.
// The first id is 1: a zeroed field never names a live object.
std::atomic<int> gItemCounter{0};
std::atomic<int> gPlaylistCounter{0};

// The live playlists in construction order. It is a function-local static, so it exists before the
// first constructor pushes into it.
std::vector<TPlaylist*>& Registry() {
  static std::vector<TPlaylist*> registry;
  return registry;
}

// One loader factory shared by all playlists. It is empty until SetPlaylistInfoLoaderFactory
// installs one, and DoStartInfoLoad does nothing while it is empty.
TPlaylistInfoLoaderFactory& LoaderFactory() {
  static TPlaylistInfoLoaderFactory factory;
  return factory;
}

// Change ids; they only appear in the debug log.
enum : int {
  chAddItem = 1, chAddTrack, chMove, chRelocate, chRemove, chClear, chDelTrack, chEndUpdate,
  chExchange, chInsertItem, chSort, chUndo,
};

// Delay between a change and the loader start. Each change restarts the timer, so a burst of edits
// starts only one loader.
constexpr int kInfoLoadDelayMs = 100;
constexpr int chScheduled = 2;     // EndUpdate ids of the scheduler and marker updates
constexpr int chHourMarkers = 4;
// Rate guard of InsertHourMarkers: within one 250 ms window, more than 3 further calls are
// refused.
constexpr uint64_t kHourMarkerGuardMs = 250;
constexpr int kHourMarkerGuardCalls = 3;
constexpr int64_t kMsPerHour = 3600000;

// Hours counted from the epoch of the date-time value. Start times run on
// past 1.0 after midnight, so the hour keeps growing across days.
int64_t AbsoluteHour(TDateTime t) {
  const auto ms = static_cast<int64_t>(std::llround(t * 86400000.0));
  // Floor division, so times before the epoch fall in the lower hour. For example, t = 1.5 gives
  // 129600000 ms, which is hour 36, and ms = -1 gives hour -1, not 0.
  return ms >= 0 ? ms / kMsPerHour : -((-ms + kMsPerHour - 1) / kMsPerHour);
}

bool EndsWithNoCase(const QString& s, QLatin1StringView suffix) {
  return s.endsWith(suffix, Qt::CaseInsensitive);
}

/// On Linux a path is absolute when it starts with "/"; the host's drive and
/// network forms stay absolute as well.
bool IsRelativeUserPath(const QString& fn) {
  return IsRelativePlaylistPath(fn) && !fn.startsWith(u'/');
}

}  // namespace

// ---- TPlaylistItem ----

TPlaylistItem::TPlaylistItem() : ItemId(++gItemCounter) {
  T.Duration = -1;
}

// Built through the public constructor, so the copy gets the next ItemId. Start times, played
// marks, event data, expiry and flags start fresh.
std::unique_ptr<TPlaylistItem> TPlaylistItem::Clone() const {
  auto c = std::make_unique<TPlaylistItem>();
  c->T = T;
  c->FN = FN;
  c->InfoLoaded = InfoLoaded;
  c->TrackTitle = TrackTitle;
  c->LastPlayed = LastPlayed;
  c->Scheduled = Scheduled;
  c->BroadcastTitle = BroadcastTitle;
  c->CueIn = CueIn;
  c->CueOut = CueOut;
  c->FadeIn = FadeIn;
  c->FadeOut = FadeOut;
  c->Mix = Mix;
  c->Level = Level;
  c->Kind = Kind;
  c->DurationLimit = DurationLimit;
  return c;
}

std::unique_ptr<TPlaylistItem> TPlaylistItem::CopyForUndo() const {
  // Skips the counter: a snapshot is copied twice (taken, then restored) and
  // only the restored copy needs an id of its own.
  std::unique_ptr<TPlaylistItem> c(new TPlaylistItem(TNoId{}));
  c->T = T;
  c->FN = FN;
  // Keeps the source's id, so an item restored by Undo is still found by FCurrentId and by
  // (PlaylistId, ItemId) pairs held elsewhere.
  c->ItemId = ItemId;
  c->InfoLoaded = InfoLoaded;
  c->TrackTitle = TrackTitle;
  c->StartTime = StartTime;
  c->KeepStartTime = KeepStartTime;
  c->TempStartTime = TempStartTime;
  c->LastPlayed = LastPlayed;
  c->Listeners = Listeners;
  c->Played = Played;
  c->Scheduled = Scheduled;
  c->EventId = EventId;
  c->EventName = EventName;
  c->EventArtworkOverride = EventArtworkOverride;
  c->EventArtworkOverrideFN = EventArtworkOverrideFN;
  c->DurationLimit = DurationLimit;
  c->DTMFExit = DTMFExit;
  c->BroadcastTitle = BroadcastTitle;
  c->Expires = Expires;
  c->ExpireAction = ExpireAction;
  c->CueIn = CueIn;
  c->FadeIn = FadeIn;
  c->FadeOut = FadeOut;
  c->CueOut = CueOut;
  c->Mix = Mix;
  c->FadeInFixed = FadeInFixed;
  c->FadeOutFixed = FadeOutFixed;
  c->Level = Level;
  c->ItemFlags = ItemFlags;
  c->Kind = Kind;
  c->User = User;
  c->TimeStretchPercent = TimeStretchPercent;
  return c;
}

int TPlaylistItem::GetTrackStartPos() const {
  if (CueIn >= 0) return CueIn;
  if (T.CueIn >= 0) return T.CueIn;
  return 0;
}

int TPlaylistItem::GetTrackEndPos() const {
  if (CueOut >= 0) return CueOut;
  if (T.CueOut >= 0) return T.CueOut;
  return T.Duration;
}

int64_t TPlaylistItem::GetDuration() const {
  // URL and pause items take their length from their text, not from cue points.
  if (IsURL(FN) || IsPauseItem(FN)) return GetItemDurationSuffix(FN);
  // Widened to 64 bits before subtracting. Example: CueIn -1, T.CueIn 500, no cue-out and
  // T.Duration 180000 give 179500 ms.
  return static_cast<int64_t>(GetTrackEndPos()) - GetTrackStartPos();
}

QString TPlaylistItem::GetFilename() const {
  return NextTrackT ? NextTrackT->Filename : FN;
}

bool TPlaylistItem::HasCustomCrossfade() const {
  return FadeIn >= 0 || FadeOut >= 0 || CueIn >= 0 || CueOut >= 0 || Mix >= 0 || Level != 0;
}

int TPlaylistItem::FileTypeIndex() const {
  // A container item is typed by its text alone, with no title or extension to match.
  if (IsContainerItem(FN)) return GetItemFileType(FN, QString(), QString(), 1);
  return GetItemFileType(T.Filename, TrackTitle, T.Ext().Identifier, 1);
}

// ---- Loader factory and registry ----

void SetPlaylistInfoLoaderFactory(TPlaylistInfoLoaderFactory factory) {
  LoaderFactory() = std::move(factory);
}

const std::vector<TPlaylist*>& PlaylistRegistry() { return Registry(); }

TPlaylist* FindPlaylistById(int id) {
  for (TPlaylist* p : Registry())
    if (p->PlaylistId() == id) return p;
  return nullptr;
}

// ---- TPlaylist ----

TPlaylist::TPlaylist() : FPlaylistId(++gPlaylistCounter), FRandom(std::random_device{}()) {
  // TickCount is a replaceable member, so tests can drive the hour-marker rate guard.
  TickCount = [] { return TickCount64(); };
  FInfoLoadTimer.setInterval(kInfoLoadDelayMs);
  // The timer itself is the connection's context object, so the connection ends when the timer
  // member is destroyed.
  QObject::connect(&FInfoLoadTimer, &QTimer::timeout, &FInfoLoadTimer, [this] { OnInfoLoadTimer(); });
  Registry().push_back(this);
}

TPlaylist::~TPlaylist() {
  // Set first, so DebugLog and ScheduleInfoLoad stay silent for the rest of destruction, including
  // StopInfoLoad's log line.
  FDestroying = true;
  StopInfoLoad();
  auto& r = Registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

TPlaylistItem& TPlaylist::Items(int index) const {
  // Throws a different exception type from CheckListIndex, which the edit methods use.
  if (index < 0 || index >= Count())
    throw EArgumentOutOfRangeException(
        QStringLiteral("Argument out of range (%1/%2).").arg(index).arg(Count()));
  return *FItems[static_cast<size_t>(index)];
}

void TPlaylist::CheckListIndex(int index) const {
  if (index < 0 || index >= Count())
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

int TPlaylist::IndexOf(const TPlaylistItem* item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int>(i);
  return -1;
}

TPlaylistItem* TPlaylist::GetItemById(int id) const {
  for (const auto& item : FItems)
    if (item->ItemId == id) return item.get();
  return nullptr;
}

void TPlaylist::DebugLog(const QString& text) {
  // Nothing is logged without an owner or once destruction has begun.
  if (FDestroying || !FPlayback) return;
  FPlayback->DebugLog(text);
}

void TPlaylist::Changed(int changeId) {
  // Stamps and counts every change, even inside an update bracket. CheckHasUnplayedScheduledTracks
  // keys its cache on this serial.
  FLastChanged = TickCount64();
  ++FChangeSerial;
  // Keeps the owner's last-started index on the current item's new place, even inside brackets.
  // For example, after two inserts above a playing item at 4, the owner is told 6.
  if (FPlayback && FPlayback->IsCurrentPlaylist(*this) && FCurrentId >= 0) {
    const int idx = CurrentTrackIndex();
    if (idx >= 0) FPlayback->SetLastStartedIndex(idx);
  }
  // Inside a bracket only the stamp and serial change, and EndUpdate sends one notification later.
  // During shutdown nothing is notified.
  if (FUpdateCount > 0 || (FPlayback && FPlayback->IsShuttingDown())) return;
  DEBUG_ASSERT(OnPlaylistChange);
  if (OnPlaylistChange) OnPlaylistChange();
  DebugLog(QStringLiteral("PlaylistChanged; Id=%1").arg(changeId));
  if (FPlayback) {
    FPlayback->PlaylistChanged(*this);
    FPlayback->CleanupQueue();
  }
  ScheduleInfoLoad();
}

void TPlaylist::EndUpdate(int changeId, bool changed) {
  // The count never drops below 0, so an EndUpdate with no open bracket still notifies when
  // changed is true.
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount == 0 && changed) {
    DebugLog(QStringLiteral("PlaylistEndUpdate; Id=%1").arg(changeId));
    // The notification itself carries chEndUpdate; changeId appears only in the log line above.
    Changed(chEndUpdate);
  }
}

void TPlaylist::AddItem(std::unique_ptr<TPlaylistItem> item) {
  VERIFY_OR_DEBUG_ASSERT(item) { return; }
  BeforeChange();
  FItems.push_back(std::move(item));
  Changed(chAddItem);
}

void TPlaylist::InsertItem(std::unique_ptr<TPlaylistItem> item, int pos) {
  VERIFY_OR_DEBUG_ASSERT(item) { return; }
  // Unlike AddTrack, pos == Count is accepted, and a position outside 0..Count throws instead of
  // appending.
  if (pos < 0 || pos > Count())
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(pos));
  BeforeChange();
  FItems.insert(FItems.begin() + pos, std::move(item));
  Changed(chInsertItem);
}

std::unique_ptr<TPlaylistItem> TPlaylist::MakeTrackItem(const QString& fn,
                                                        const TPlaylistAddParams& params) const {
  auto item = std::make_unique<TPlaylistItem>();
  item->FN = fn;
  item->T.Filename = fn;
  // Display text comes from the bare file name. InfoLoadTrackUpdated rebuilds it once the loader
  // has filled T.
  item->TrackTitle = GetItemDisplayText(item->T, QString(), false);
  item->Scheduled = params.Scheduled;
  item->BroadcastTitle = params.BroadcastTitle;
  item->EventId = params.EventId;
  item->EventName = params.EventName;
  item->EventArtworkOverride = params.EventArtworkOverride;
  item->EventArtworkOverrideFN = params.EventArtworkOverrideFN;
  item->DTMFExit = params.DTMFExit;
  item->Expires = params.Expires;
  item->ExpireAction = params.ExpireAction;
  item->DurationLimit = params.DurationLimit;
  // The kind comes from the suffix alone, so "Break.COMMENT" becomes a comment item.
  if (EndsWithNoCase(fn, QLatin1StringView(".comment")))
    item->Kind = ikComment;
  else if (EndsWithNoCase(fn, QLatin1StringView(".hourmarker")))
    item->Kind = ikHourMarker;
  return item;
}

void TPlaylist::AddTrack(const QString& fn, const TPlaylistAddParams& params) {
  // The loader is stopped before the list changes, so it never reads a list mid-edit.
  BeforeChange();
  auto item = MakeTrackItem(fn, params);
  // Any position outside the list appends; a negative one must never
  // reach the vector.
  if (params.Position >= 0 && params.Position < Count())
    FItems.insert(FItems.begin() + params.Position, std::move(item));
  else
    FItems.push_back(std::move(item));
  Changed(chAddTrack);
}

void TPlaylist::InsertMany(int pos, TItems items) {
  // Example: pos 9 in a list of 4 appends, and a negative pos inserts at the front.
  pos = std::clamp(pos, 0, Count());
  FItems.insert(FItems.begin() + pos, std::make_move_iterator(items.begin()),
                std::make_move_iterator(items.end()));
}

int TPlaylist::InsertTracks(const QString& fnIn, const TPlaylistAddParams& params) {
  BeforeChange();
  BeginUpdate();
  // The guard closes the bracket on every exit, including the -1 return and exceptions, always
  // with changed true, so even a failed read sends one notification.
  struct TEnd {
    TPlaylist& P;
    ~TEnd() { P.EndUpdate(chMove, true); }
  } end{*this};

  QString fn = fnIn;
  if (!params.PlaylistDirectInput && !params.UserDir.isEmpty() && !IsURL(fn) &&
      IsRelativeUserPath(fn)) {
    // A single leading backslash is dropped so that folder and file end up with one separator
    // between them.
    if (fn.size() > 1 && fn.startsWith(u'\\')) fn.remove(0, 1);
    // The host joins without a delimiter; its user folders end with one.
    // A folder without one would name another file, so one is put between.
    const QChar last = params.UserDir.back();
    // Example: UserDir "/home/u/lists" with "a.m3u" gives "/home/u/lists/a.m3u". With
    // "/home/u/lists/", no second slash is added.
    if (last == u'/' || last == u'\\')
      fn = params.UserDir + fn;
    else
      fn = params.UserDir + u'/' + fn;
  }

  TPlaylistEntryArr entries;
  bool shuffle = params.Shuffle;
  if (params.IsFolder) {
    ListFolderTracks(fn, entries);
    // The host's marker for a shuffled folder.
    if (fn.size() > 1 && fn.endsWith(u'/')) shuffle = true;
  } else if (ParsePlaylist(fn, entries, params.PlaylistDirectInput) < 0) {
    // Nothing has been inserted, and the bracket guard still ends the update.
    return -1;
  }

  if (shuffle) {
    // Fisher–Yates shuffle on FRandom, so a fixed SetRandomSeed repeats the order. With 3 entries,
    // slot 2 swaps with one of 0..2, then slot 1 with one of 0..1.
    for (qsizetype n = entries.size() - 1; n >= 1; --n) {
      std::uniform_int_distribution<qsizetype> pick(0, n);
      std::swap(entries[n], entries[pick(FRandom)]);
    }
  }

  // Example: Position 7 with 3 items gives 3, an append, and any negative Position appends.
  const int start = params.Position < 0 ? Count() : std::min(params.Position, Count());
  TItems items;
  items.reserve(static_cast<size_t>(entries.size()));
  TPlaylistAddParams p = params;
  for (const TPlaylistEntry& e : std::as_const(entries)) {
    // p is reused across entries, so the title is reset each time and one entry's title never
    // carries to the next.
    p.BroadcastTitle = params.BroadcastTitle;
    // With no caller title, pause, URL, line-in and teaser entries of a playlist file announce
    // their own entry title.
    if (p.BroadcastTitle.isEmpty() && !params.IsFolder &&
        (IsPauseItem(e.Filename) || IsURL(e.Filename) || IsLineIn(e.Filename) ||
         IsTeaserItem(e.Filename)))
      p.BroadcastTitle = e.Title;
    items.push_back(MakeTrackItem(e.Filename, p));
  }
  // One insert for the whole list: item by item at a position would move the
  // tail once per entry.
  InsertMany(start, std::move(items));
  // The parsed entry count, which is also the count the state file must match.
  const int result = static_cast<int>(entries.size());
  // A playlist text has no file beside which a state could lie.
  if (!params.IsFolder && !params.PlaylistDirectInput)
    LoadPlaylistStateFile(fn + QStringLiteral(".state"), *this, start, params.LoadFlags, result);
  return result;
}

void TPlaylist::DelTrack(int index) {
  CheckListIndex(index);
  BeforeChange();
  // The check goes by id, so a current track elsewhere in the list is kept.
  if (FItems[static_cast<size_t>(index)]->ItemId == FCurrentId) SetCurrentTrack(nullptr);
  FItems.erase(FItems.begin() + index);
  Changed(chDelTrack);
}

int TPlaylist::Remove(const TPlaylistItem* item) {
  const int idx = IndexOf(item);
  // An absent item changes nothing and sends no notification.
  if (idx < 0) return -1;
  BeforeChange();
  // Unlike DelTrack, this leaves the current id as is. CurrentTrack then finds no item and returns
  // null.
  FItems.erase(FItems.begin() + idx);
  Changed(chRemove);
  return idx;
}

void TPlaylist::Move(int curIndex, int newIndex) {
  CheckListIndex(curIndex);
  CheckListIndex(newIndex);
  BeforeChange();
  if (curIndex != newIndex) {
    // Erases, then inserts into the shortened list: moving 0 to 2 in [a,b,c] gives [b,c,a].
    // Changed fires even when both indexes are equal.
    auto item = std::move(FItems[static_cast<size_t>(curIndex)]);
    FItems.erase(FItems.begin() + curIndex);
    FItems.insert(FItems.begin() + newIndex, std::move(item));
  }
  Changed(chMove);
}

void TPlaylist::Exchange(int index1, int index2) {
  CheckListIndex(index1);
  CheckListIndex(index2);
  BeforeChange();
  std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
  Changed(chExchange);
}

void TPlaylist::Relocate(const std::vector<int>& indexes, int delta) {
  // Every rejected input returns before BeforeChange, so nothing is stopped or notified.
  if (indexes.empty()) return;
  const int count = Count();
  for (size_t i = 0; i < indexes.size(); ++i) {
    const int idx = indexes[i];
    // Both ends must lie in the list, and a repeated index would take one
    // item out twice.
    if (idx < 0 || idx >= count) return;
    const int64_t to = static_cast<int64_t>(idx) + delta;
    if (to < 0 || to >= count) return;
    if (i > 0 && idx <= indexes[i - 1]) return;
  }
  BeforeChange();
  TItems taken(indexes.size());
  // Items are taken out from the last index down, so the earlier indexes stay valid, then put back
  // in ascending order at index + delta. Example: [a,b,c,d,e] with {1,2} and delta 1 becomes
  // [a,d,e], then [a,d,b,c,e].
  for (size_t i = indexes.size(); i-- > 0;) {
    taken[i] = std::move(FItems[static_cast<size_t>(indexes[i])]);
    FItems.erase(FItems.begin() + indexes[i]);
  }
  for (size_t i = 0; i < indexes.size(); ++i)
    FItems.insert(FItems.begin() + (indexes[i] + delta), std::move(taken[i]));
  Changed(chRelocate);
}

void TPlaylist::ClearPlaylist(TPlaylistClearFlag flag) {
  BeforeChange();
  // cfAll also drops the current track. The partial flags keep it; without a current track they
  // delete nothing but still notify.
  if (flag == cfAll) {
    FItems.clear();
    SetCurrentTrack(nullptr);
  } else {
    const int cur = CurrentTrackIndex();
    if (cur >= 0) {
      // cfAbove leaves the current item at index 0; any other partial flag removes everything
      // after it.
      if (flag == cfAbove)
        FItems.erase(FItems.begin(), FItems.begin() + cur);
      else
        FItems.erase(FItems.begin() + cur + 1, FItems.end());
    }
  }
  if (FPlayback) {
    // -2 tells the owner to go on from the start, because the old index may no longer name the
    // same item.
    if (FPlayback->IsCurrentPlaylist(*this) && FPlayback->LastStartedIndex() != -1)
      FPlayback->SetLastStartedIndex(-2);
    FPlayback->CleanupQueue();
  }
  Changed(chClear);
}

void TPlaylist::SortList(int column, int direction, const TPlaylistSortComparer& comparer) {
  BeforeChange();
  // The snapshot is taken before the sort, so Undo restores the earlier order.
  AddUndo();
  // A merge sort stays inside the list even when the comparer contradicts
  // itself; an introsort may not.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [&](const std::unique_ptr<TPlaylistItem>& a, const std::unique_ptr<TPlaylistItem>& b) {
                     // direction -1 flips the sign for a descending order. Equal items keep their
                     // relative order.
                     return comparer(column, *a, *b) * direction < 0;
                   });
  Changed(chSort);
}

void TPlaylist::AddUndo() {
  TItems snapshot;
  snapshot.reserve(FItems.size());
  // Copies, not moves: the list keeps its items, and the copies keep their ids for Undo.
  for (const auto& item : FItems) snapshot.push_back(item->CopyForUndo());
  FUndo.push_front(std::move(snapshot));
  while (FUndo.size() > static_cast<size_t>(kUndoDepth)) FUndo.pop_back();
}

void TPlaylist::Undo() {
  if (FUndo.empty()) return;
  // The loader must not be running while the items it reads are freed by the assignment below.
  StopInfoLoad();
  TItems restored = std::move(FUndo.front());
  FUndo.pop_front();
  // The snapshot's ids: the playing item, the queue and the next item
  // refer to them.
  FItems = std::move(restored);
  // The current track survives when the snapshot holds an item with its id; otherwise it is
  // cleared.
  const TPlaylistItem* current = FCurrentId >= 0 ? GetItemById(FCurrentId) : nullptr;
  SetCurrentTrack(current);
  Changed(chUndo);
}

int TPlaylist::FindCurrentIndex() const {
  if (FCurrentId < 0) return -1;
  const int n = Count();
  // Search outwards from where the item was last seen: after a single edit
  // it is at most a few places away, so notifying stays O(1) per edit.
  const int hint = std::clamp(FCurrentIdx, 0, std::max(n - 1, 0));
  for (int d = 0; d < n; ++d) {
    const int a = hint + d, b = hint - d;
    if (a >= n && b < 0) break;
    if (a < n && FItems[static_cast<size_t>(a)]->ItemId == FCurrentId) return a;
    if (d > 0 && b >= 0 && FItems[static_cast<size_t>(b)]->ItemId == FCurrentId) return b;
  }
  return -1;
}

int TPlaylist::CurrentTrackIndex() const {
  if (FCurrentId < 0) return -1;
  // Fast path when the cached index still holds the item. FCurrentIdx is mutable, so this const
  // lookup can refresh the hint.
  if (FCurrentIdx >= 0 && FCurrentIdx < Count() &&
      FItems[static_cast<size_t>(FCurrentIdx)]->ItemId == FCurrentId)
    return FCurrentIdx;
  const int idx = FindCurrentIndex();
  if (idx >= 0) FCurrentIdx = idx;
  return idx;
}

TPlaylistItem* TPlaylist::CurrentTrack() const {
  const int idx = CurrentTrackIndex();
  return idx >= 0 ? FItems[static_cast<size_t>(idx)].get() : nullptr;
}

void TPlaylist::SetCurrentTrack(const TPlaylistItem* item) {
  FCurrentId = item ? item->ItemId : -1;
  // Found by pointer. An item outside this list sets the id but leaves the hint at -1, so later
  // lookups search and return -1.
  FCurrentIdx = item ? IndexOf(item) : -1;
  if (OnCurrentTrackChanged) OnCurrentTrackChanged(this);
}

int TPlaylist::GetNextPlayableIndex(int idx, int delta) {
  int out = 0;
  return FindNextPlayable(idx, delta, out);
}

int TPlaylist::FindNextPlayable(int idx, int delta, int& outIdx) {
  outIdx = idx;
  if (delta == 0) return -1;  // would never leave idx
  const TPlaylistItem* cur = FPlayback ? FPlayback->CurrentTrack() : nullptr;
  // The skip rules apply only when stepping forward from the owner's playing item itself.
  const bool fromCurrent = delta == 1 && cur && idx >= 0 && idx < Count() &&
                           FItems[static_cast<size_t>(idx)]->ItemId == cur->ItemId;
  for (;;) {
    idx += delta;
    outIdx = idx;
    if (idx < 0 || idx >= Count()) return -1;
    TPlaylistItem& item = *FItems[static_cast<size_t>(idx)];
    // Comments, skip tracks and hour markers are stepped over.
    if (!item.Playable()) continue;
    // The skip rules only count when going on from the playing item.
    if (fromCurrent && ItemIsSkipped(idx)) {
      // The mark lets RemovePlayedTrack delete the skipped item together with the played one.
      item.ItemFlags |= ifSkippedOnNext;
      continue;
    }
    // A mark left by an earlier search is cleared once the item is chosen.
    item.ItemFlags &= ~ifSkippedOnNext;
    return idx;
  }
}

bool TPlaylist::ItemIsSkipped(int index) {
  if (!FPlayback || index < 0 || index >= Count()) return false;
  const TPlaylistItem* cur = FPlayback->CurrentTrack();
  const TFileTypesArray* types = FPlayback->FileTypes();
  if (!cur || !types || types->Count() == 0) return false;
  // The profile's index may lie past the owner's own list (Blendry keeps
  // only two types): such an item counts as the general type.
  auto typeOf = [types](const TPlaylistItem& item) {
    const int ft = item.FileTypeIndex();
    return ft >= 0 && ft < types->Count() ? ft : 1;
  };
  // Checked before any lookup, because typeOf falls back to index 1, which must exist.
  if (types->Count() < 2) return false;
  const TPlaylistItem& item = *FItems[static_cast<size_t>(index)];
  const int curFT = typeOf(*cur);
  const int itemFT = typeOf(item);
  const TPlFileType& ft = (*types)[itemFT];
  // A scheduled current track skips unscheduled items whose type has SkipAfterScheduled set.
  if (cur->Scheduled && ft.SkipAfterScheduled && !item.Scheduled) {
    DebugLog(QStringLiteral("ItemIsSkipped = 1 (scheduled)"));
    return true;
  }
  const bool repeat = FPlayback->RepeatTrack();
  // Current types 0 and 1 never trigger this rule, and track repeat turns it off. Example: a
  // type-3 current track named in the item type's SkipFTList skips the item.
  if (ft.SkipAfterFileTypes && curFT > 1 && ft.SkipFTList.IndexOf((*types)[curFT].Name) >= 0 &&
      !repeat) {
    DebugLog(QStringLiteral("ItemIsSkipped = 1 (after FT)"));
    return true;
  }
  // Looks one item ahead: the item is skipped when the following item's type is named in its
  // type's SkipBeforeFTList.
  if (ft.SkipBeforeFileTypes && index + 1 < Count()) {
    const int nextFT = typeOf(*FItems[static_cast<size_t>(index + 1)]);
    if (nextFT > 1 && ft.SkipBeforeFTList.IndexOf((*types)[nextFT].Name) >= 0 && !repeat) {
      DebugLog(QStringLiteral("ItemIsSkipped = 1 (before FT)"));
      return true;
    }
  }
  return false;
}

// ---- Track-information loading ----

void TPlaylist::ScheduleInfoLoad() {
  if (FDestroying) return;
  // start() restarts a running timer, so each change pushes the load back another 100 ms.
  FInfoLoadTimer.start();
}

void TPlaylist::OnInfoLoadTimer() {
  // A re-entered call returns at once.
  if (FInInfoLoadTimer) return;
  FInInfoLoadTimer = true;
  // Stopped here, so each scheduling fires the timer only once.
  FInfoLoadTimer.stop();
  // Nothing may leave a timer handler: the event loop cannot carry it.
  try {
    DoStartInfoLoad();
  } catch (const std::exception& e) {
    qWarning("Playlist information load: %s", e.what());
  }
  FInInfoLoadTimer = false;
}

void TPlaylist::DoStartInfoLoad() {
  DebugLog(QStringLiteral("DoStartInfoLoad[PLid=%1]").arg(FPlaylistId));
  if (FDestroying || (FPlayback && FPlayback->IsShuttingDown())) return;
  // Any earlier loader is stopped first, so at most one runs per playlist.
  StopInfoLoad();
  const TPlaylistInfoLoaderFactory& factory = LoaderFactory();
  // Without a factory, the state is left as it was and no loader starts.
  if (!factory) return;
  FInfoLoadState = lsLoading;
  FLoader = factory(*this, FPlayback ? FPlayback->TrackList() : nullptr);
}

void TPlaylist::StopInfoLoad() {
  FInfoLoadTimer.stop();
  if (!FLoader) return;
  DebugLog(QStringLiteral("StopInfoLoad[PLid=%1]").arg(FPlaylistId));
  // FLoader is cleared before the hand-off, so InfoLoading is false from here on.
  THxThread* loader = std::exchange(FLoader, nullptr);
  // Not waited for; the thread is finished in the background.
  TerminateThreadInBackground(loader, 0);
}

void TPlaylist::InfoLoadTrackUpdated(int index) {
  if (QCoreApplication::closingDown() || FDestroying || (FPlayback && FPlayback->IsShuttingDown()))
    return;
  // -1 is the loader's end signal, not an index.
  if (index == -1) {
    FInfoLoadState = lsLoaded;
    FLastUpdatedTrackIdx = -1;
    // The loader has ended its run; it frees itself once handed over.
    if (FLoader) TerminateThreadInBackground(std::exchange(FLoader, nullptr), 0);
    if (OnTracksInfoLoaded) OnTracksInfoLoaded(this);
    return;
  }
  if (index < 0 || index >= Count()) return;
  FLastUpdatedTrackIdx = index;
  TPlaylistItem& item = *FItems[static_cast<size_t>(index)];
  // Rebuilt from T, which the loader has just filled.
  item.TrackTitle = GetItemDisplayText(item.T, QString(), false);
  if (OnTrackInfoUpdated) OnTrackInfoUpdated(index);
  if (FPlayback) {
    const TPlaylistItem* next = FPlayback->NextTrack();
    // Compared by ItemId, so the owner is told only when this item is the one chosen to play next.
    if (next && next->ItemId == item.ItemId) {
      DebugLog(QStringLiteral("NextTrack Info Update[%1,%2]").arg(FPlaylistId).arg(index));
      FPlayback->NextTrackInfoUpdated();
    }
  }
}

void TPlaylist::SetInfoLoadStateDone(bool always) {
  // Without always, only lsLoaded advances; lsLoading, for example, stays as it is.
  if (always || FInfoLoadState == lsLoaded) FInfoLoadState = lsDone;
}

void TPlaylist::SetInfoLoadStateNeedUpdate(bool force) {
  if (force || FInfoLoadState == lsDone) FInfoLoadState = lsNeedUpdate;
}

// ---- Saved state ----

void LoadPlaylistStateFile(const QString& fn, TPlaylist& playlist, int start,
                           TPlaylistStateLoadFlags flags, int count) {
  TPlaylistState state;
  // Missing, damaged and foreign files are skipped (the reader logs why).
  if (!state.LoadFromFile(fn)) return;
  // Example: 5 entries at start 2 need 5 state items and at least 7 playlist items; otherwise the
  // state is skipped silently.
  if (state.FC.Count() != count || static_cast<int64_t>(start) + count > playlist.Count()) return;
  // Reached only after the count check, so a negative start with a mismatched file returns quietly
  // instead of throwing.
  if (start < 0)
    throw EListError(QStringLiteral("Bounds error. LC=%1 S=%2 C=%3 QC=%4")
                         .arg(playlist.Count()).arg(start).arg(count).arg(state.FC.Count()));
  for (int i = 0; i < count; ++i) {
    const TPlaylistStateItem& s = state.FC[i];
    TPlaylistItem& item = playlist.Items(start + i);
    item.FadeIn = s.FFadeIn;
    item.FadeOut = s.FFadeOut;
    item.CueIn = s.FCueIn;
    item.CueOut = s.FCueOut;
    item.Mix = s.FMix;
    item.Level = s.FLevel;
    // Played and Scheduled are applied only when requested; cues, fades, mix and level always are.
    if (flags & lfLoadPlayed) item.Played = s.FPlayed;
    if (flags & lfLoadScheduled) item.Scheduled = s.FScheduled;
  }
}

// ---- Scheduled items ----

TScheduleDelRes TPlaylist::ClearScheduledTracks(TPlaylistScheduledTrackType type) {
  TScheduleDelRes res;
  int deleted = 0;
  BeginUpdate();
  // Copied first, because DelTrack clears FCurrentId when it removes the current track.
  const int currentId = FCurrentId;
  auto deleteAt = [&](int i) {
    if (FItems[size_t(i)]->ItemId == currentId && currentId >= 0) {
      res.DeletedBeforePlaying = deleted;
      res.PlayingDeleted = true;
    }
    // Keeps the owner's last-started index on the same item: a deletion at or before it moves it
    // up by one, so 5 becomes 4 when index 3 goes.
    if (FPlayback && FPlayback->LastStartedIndex() >= i) FPlayback->SetLastStartedIndex(FPlayback->LastStartedIndex() - 1);
    DelTrack(i);
    ++deleted;
  };
  auto done = [](const TPlaylistItem& it) { return it.Played || !it.Playable(); };

  if (type == stAll) {
    // i is not advanced after a delete, because the next item has moved into slot i.
    for (int i = 0; i < Count();)
      if (FItems[size_t(i)]->Scheduled)
        deleteAt(i);
      else
        ++i;
  } else {
    // An event is finished while every item of it seen is done and none
    // is playing; one unplayed or playing item keeps the whole event.
    QHash<int, bool> finished;
    for (const auto& it : FItems) {
      if (!it->Scheduled) continue;
      // The current track never counts as done, so its whole event is kept.
      const bool itemDone = done(*it) && it->ItemId != currentId;
      auto f = finished.find(it->EventId);
      if (f == finished.end())
        finished.insert(it->EventId, itemDone);
      else if (!itemDone)
        *f = false;
    }
    bool any = false;
    // When no event is finished, the second pass is skipped.
    for (bool f : std::as_const(finished)) any = any || f;
    if (any)
      for (int i = 0; i < Count();) {
        const TPlaylistItem& it = *FItems[size_t(i)];
        // Example: event 7 with A played and B unplayed keeps both; once B has played too, both
        // go. Unscheduled items are never touched.
        if (it.Scheduled && done(it) && finished.value(it.EventId, false))
          deleteAt(i);
        else
          ++i;
      }
  }
  // One notification for all deletions, and none when nothing was deleted.
  EndUpdate(chScheduled, deleted > 0);
  return res;
}

bool TPlaylist::CheckHasUnplayedScheduledTracks() {
  // Keyed by a change count, not LastChanged: two changes within one
  // millisecond would share a time stamp and keep a stale answer.
  if (FScheduleCheck.TS != 0 && FScheduleCheck.TS == FChangeSerial) return FScheduleCheck.HasScheduledTracks;
  TPlaylistScheduleCheckData d;
  for (const auto& it : FItems) {
    if (it->Scheduled && !it->Played) d.HasScheduledTracks = true;
    if (it->Scheduled) d.HasAnyScheduledTracks = true;
    if (it->Expires != 0) d.HasExpirationTracks = true;
    if (d.HasScheduledTracks && d.HasAnyScheduledTracks && d.HasExpirationTracks) break;
  }
  d.TS = FChangeSerial;
  FScheduleCheck = d;
  return d.HasScheduledTracks;
}

void TPlaylist::ResetSchedulerExpires(int start) {
  if (start == -1) start = CurrentTrackIndex();
  if (start < 0 || start >= Count()) return;
  const TDateTime expires = FItems[size_t(start)]->Expires;
  if (expires <= 0) return;
  // Only the unbroken run from start with exactly that expiry is cleared; the first different
  // expiry ends it.
  for (int i = start; i < Count() && FItems[size_t(i)]->Expires == expires; ++i) FItems[size_t(i)]->Expires = 0;
}

bool TPlaylist::RemovePlayedTrack() {
  // Works only in queue mode, only with an owner, and never while the whole list repeats.
  if (!FQueueMode || !FPlayback || FPlayback->RepeatList()) return false;
  IPlaylistOwner::TStartedRef ref;
  if (!FPlayback->QueueModeReference(ref) || ref.OriginalItemId < 0) return false;
  int idx = ref.OriginalIndex;
  // The stored index is only a hint; when it no longer holds that id, the item is searched for by
  // id.
  if (idx < 0 || idx >= Count() || FItems[size_t(idx)]->ItemId != ref.OriginalItemId) {
    idx = -1;
    for (int i = 0; i < Count(); ++i)
      if (FItems[size_t(i)]->ItemId == ref.OriginalItemId) {
        idx = i;
        break;
      }
  }
  if (idx < 0) return false;
  const TPlaylistItem& played = *FItems[size_t(idx)];
  // An unplayed item, the current track and the item chosen next all stay.
  if (!played.Played || played.ItemId == FCurrentId || played.ItemId == ref.NextItemId) return false;

  const bool shuffle = FPlayback->Shuffle();
  int from = idx;
  if (!shuffle) {
    // Without a current track there is nothing to count back from.
    const int cur = CurrentTrackIndex();
    if (cur < 0) return false;
    // Without shuffle, the range runs from just before the current track down to the played item.
    // With played at 2 and current at 5, indexes 4, 3 and 2 are examined.
    from = std::clamp(cur - 1, -1, Count() - 1);
    if (from == -1) return false;
  }
  // With shuffle, or when the current track comes before the played item, only the played item
  // itself is examined.
  from = std::max(from, idx);
  bool deleted = false;
  BeginUpdate();
  // Runs downwards, so each deletion leaves the lower indexes still to visit in place.
  for (int i = from; i >= idx; --i) {
    const TPlaylistItem& it = *FItems[size_t(i)];
    // Items in the owner's queue are kept, the played item included.
    if (FPlayback->IsQueued(*this, it)) continue;
    // Between the two ends, only items marked by FindNextPlayable and, without shuffle, comment
    // items are deleted.
    if (i == idx || (it.ItemFlags & ifSkippedOnNext) || (!shuffle && it.Kind == ikComment)) {
      DelTrack(i);
      deleted = true;
    }
  }
  EndUpdate(chDelTrack, deleted);
  return deleted;
}

// ---- Hour markers ----

void TPlaylist::SetHourMarkers(bool value) {
  FHourMarkers = value;
  UpdateHourMarkers();
}

void TPlaylist::SetSkipUpdateHourMarkers(bool value) {
  FSkipUpdateHourMarkers = value;
  // Turning the skip off catches up on the marker changes left out meanwhile.
  if (!value) UpdateHourMarkers();
}

void TPlaylist::UpdateHourMarkers() {
  if (FSkipUpdateHourMarkers) return;
  // The bracket folds the inner Changed call into one notification carrying chHourMarkers.
  BeginUpdate();
  const bool changed = FHourMarkers ? InsertHourMarkers() : RemoveHourMarkers();
  EndUpdate(chHourMarkers, changed);
}

bool TPlaylist::RemoveHourMarkers() {
  const auto isMarker = [](const std::unique_ptr<TPlaylistItem>& it) { return it->Kind == ikHourMarker; };
  // With nothing to remove, the loader keeps running and nothing is notified.
  if (std::none_of(FItems.begin(), FItems.end(), isMarker)) return false;
  BeforeChange();
  if (FCurrentId >= 0) {
    const TPlaylistItem* cur = CurrentTrack();
    // A marker that is the current track is cleared before it is freed.
    if (cur && cur->Kind == ikHourMarker) SetCurrentTrack(nullptr);
  }
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(), isMarker), FItems.end());
  Changed(chDelTrack);
  return true;
}

std::vector<std::pair<int, int64_t>> TPlaylist::WantedHourMarkers() const {
  std::vector<std::pair<int, int64_t>> wanted;
  bool haveHour = false;
  int64_t h = 0;
  int n = 0;
  for (const auto& it : FItems) {
    // Markers count neither in n nor in the hour scan, so n indexes the other items only.
    if (it->Kind == ikHourMarker) continue;
    // Items without a computed start time still count in n but never set or change the hour.
    if (it->StartTime >= 0) {
      const int64_t hour = AbsoluteHour(it->StartTime);
      // The first timed item sets the starting hour and gets no marker.
      if (!haveHour) {
        haveHour = true;
        h = hour;
      } else if (hour > h || (hour < h && h % 24 == 23)) {
        // A later hour; or, where a time of day began again at midnight,
        // the first hour of the new day.
        h = hour;
        // Example: start hours 10, 10, 11 give one entry (2, 11), a marker before the third
        // non-marker item.
        wanted.emplace_back(n, hour);
      }
    }
    ++n;
  }
  return wanted;
}

bool TPlaylist::HourMarkersValid() const { return MarkersMatch(WantedHourMarkers()); }

bool TPlaylist::MarkersMatch(const std::vector<std::pair<int, int64_t>>& wanted) const {
  size_t w = 0;
  int n = 0;
  for (const auto& it : FItems) {
    if (it->Kind != ikHourMarker) {
      ++n;
      continue;
    }
    // Each marker must stand right before its wanted index and hold that hour of the day; an extra
    // marker or a wrong hour fails.
    if (w >= wanted.size() || wanted[w].first != n || it->User != wanted[w].second % 24) return false;
    ++w;
  }
  // Also fails when wanted markers are missing after the last item.
  return w == wanted.size();
}

std::unique_ptr<TPlaylistItem> TPlaylist::MakeHourMarker(int64_t hour) const {
  // Normalized to 0..23 even before the epoch: hour -1 gives 23.
  const int hourOfDay = static_cast<int>(((hour % 24) + 24) % 24);
  const QString caption = FPlayback ? FPlayback->HourMarkerCaption() : QStringLiteral("Hour Marker");
  // The ".hourmarker" suffix follows the same rule MakeTrackItem uses to recognize markers. The
  // time is shown in the current locale's short form.
  const QString text = QStringLiteral("%1 %2.hourmarker")
                           .arg(caption, QLocale().toString(QTime(hourOfDay, 0), QLocale::ShortFormat));
  auto item = std::make_unique<TPlaylistItem>();
  item->FN = text;
  item->T.Filename = text;
  item->TrackTitle = GetItemDisplayText(item->T, QString(), false);
  item->Kind = ikHourMarker;
  item->User = hourOfDay;
  return item;
}

bool TPlaylist::InsertHourMarkers() {
  const uint64_t now = TickCount();
  // Calls within 250 ms of the window start count up; a later call opens a new window. Calls at 0,
  // 100, 200 and 240 ms run, and a fifth at 245 ms is refused.
  if (now - FHourMarkerTime < kHourMarkerGuardMs) {
    ++FHourMarkerCalls;
  } else {
    FHourMarkerCalls = 0;
    FHourMarkerTime = now;
  }
  if (FHourMarkerCalls > kHourMarkerGuardCalls) {
    DebugLog(QStringLiteral("Hour marker update called too many times"));
    return false;
  }
  const auto wanted = WantedHourMarkers();
  // When the markers are already right, nothing changes and nothing is notified.
  if (MarkersMatch(wanted)) return false;
  DebugLog(QStringLiteral("Hour marker update"));
  BeforeChange();
  // One pass: the items without their old markers, the new ones put in
  // (a vector erase per marker would make this quadratic).
  TItems rebuilt;
  rebuilt.reserve(FItems.size() + wanted.size());
  size_t w = 0;
  int n = 0;
  bool removedCurrent = false;
  for (auto& it : FItems) {
    if (it->Kind == ikHourMarker) {
      if (it->ItemId == FCurrentId) removedCurrent = true;
      continue;
    }
    // A wanted marker goes in front of the non-marker item whose index it names.
    if (w < wanted.size() && wanted[w].first == n) {
      rebuilt.push_back(MakeHourMarker(wanted[w].second));
      ++w;
    }
    rebuilt.push_back(std::move(it));
    ++n;
  }
  FItems = std::move(rebuilt);
  // Cleared after the rebuild when the current track was an old marker, which is freed with the
  // old vector.
  if (removedCurrent) SetCurrentTrack(nullptr);
  Changed(chInsertItem);
  return true;
}
