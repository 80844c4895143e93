/*
 * Keeps a controller's play options, its queue of items to play before the playlist order, and its
 * remembered shuffle pick. Each option setter stores its flag and then calls Changed, which logs a
 * short tag and invalidates the next track. The queue stores ids rather than pointers and resolves
 * them through FindPlaylistById when asked. Every queue change ends in Changed so OnChange sees
 * it, and Cleanup drops entries against the playlists OnGetPlaylistList reports. SelectIndex
 * reuses a remembered index while it still holds the same item; otherwise it sizes the weighted
 * selector, hands it playability checks through UserData and checks its answer.
 */
#include "audio/audio_playqueue.h"

#include <algorithm>

#include "audio/audio_playlist.h"
#include "foundation/hx_errors.h"

// ------------------------------------------------------------- options

TPlaybackOptions::TPlaybackOptions(TDebugLog debugLog, TInvalidate invalidateNextTrack)
    : FDebugLog(std::move(debugLog)), FInvalidate(std::move(invalidateNextTrack)) {}

// Both callbacks are optional and an empty one is skipped, so options built without a log or
// invalidator still store their values.
void TPlaybackOptions::Changed(const char* text) {
  if (FDebugLog) FDebugLog(QString::fromLatin1(text));
  if (FInvalidate) FInvalidate();
}

void TPlaybackOptions::SetRepeatTrack(bool value) {
  FRepeatTrack = value;
  Changed("Opt:Rpt");
}

void TPlaybackOptions::SetShuffle(bool value) {
  FShuffle = value;
  Changed("Opt:Shf");
}

void TPlaybackOptions::SetRepeatList(bool value) {
  FRepeatList = value;
  Changed("Opt:Rpl");
}

void TPlaybackOptions::SetBreak(bool value) {
  FBreak = value;
  Changed("Opt:Brk");
}

// All four fields are written before the single Changed, so the invalidation already sees every
// new value.
void TPlaybackOptions::SetOptions(bool repeatTrack, bool shuffle, bool repeatList, bool brk) {
  FRepeatTrack = repeatTrack;
  FShuffle = shuffle;
  FRepeatList = repeatList;
  FBreak = brk;
  Changed("Opt:All");
}

// --------------------------------------------------------------- queue

TPlaylist* TPlaybackQueueItem::Playlist() const {
  // The -1 test keeps the empty entry from reaching the lookup at all.
  return PlaylistId == -1 ? nullptr : FindPlaylistById(PlaylistId);
}

TPlaylistItem* TPlaybackQueueItem::Item() const {
  TPlaylist* pl = Playlist();
  return pl ? pl->GetItemById(ItemId) : nullptr;
}

namespace {

TPlaybackQueueItem Entry(const TPlaylist& playlist, const TPlaylistItem& item, bool scheduled) {
  return TPlaybackQueueItem{playlist.PlaylistId(), item.ItemId, scheduled};
}

}  // namespace

void TPlaybackQueue::Changed() {
  if (OnChange) OnChange();
}

void TPlaybackQueue::CheckIndex(int index, int count) const {
  if (index < 0 || index >= count) throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

void TPlaybackQueue::Add(const TPlaylist& playlist, const TPlaylistItem& item) {
  FItems.push_back(Entry(playlist, item, false));
  Changed();
}

void TPlaybackQueue::AddFirst(const TPlaylist& playlist, const TPlaylistItem& item) {
  FItems.insert(FItems.begin(), Entry(playlist, item, false));
  Changed();
}

void TPlaybackQueue::AddScheduled(const TPlaylist& playlist, int index, bool afterScheduled, bool onlyFirst) {
  // Bad input returns silently rather than throwing, unlike Insert and Delete(int).
  if (index < 0 || index >= playlist.Count() || FPause) return;
  size_t at = 0;
  // With afterScheduled, the loop moves past the leading run of scheduled entries: for a queue
  // [S,S,U], at becomes 2, so the new block goes after both S entries and before U.
  if (afterScheduled)
    while (at < FItems.size() && FItems[at].Scheduled) ++at;
  const int eventId = playlist.Items(index).EventId;
  std::vector<TPlaybackQueueItem> add{Entry(playlist, playlist.Items(index), true)};
  // Following items join only while they are contiguous and share the EventId. For EventIds
  // 5,5,7,5 from index 0, two entries are added, because the 7 ends the run.
  if (!onlyFirst)
    for (int i = index + 1; i < playlist.Count() && playlist.Items(i).EventId == eventId; ++i)
      add.push_back(Entry(playlist, playlist.Items(i), true));
  // The whole block goes in with one insert, which keeps its order and fires Changed once.
  FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
  Changed();
}

void TPlaybackQueue::Insert(int index, const TPlaybackQueueItem& value) {
  // The bound is Count()+1, so index == Count is allowed and appends.
  CheckIndex(index, Count() + 1);
  FItems.insert(FItems.begin() + index, value);
  Changed();
}

TPlaybackQueueItem TPlaybackQueue::Get(bool remove, int index) {
  // While paused, even a valid index yields the empty entry and nothing is removed.
  if (index < 0 || index >= Count() || FPause) return {};
  const TPlaybackQueueItem result = FItems[static_cast<size_t>(index)];
  if (remove) {
    FItems.erase(FItems.begin() + index);
    Changed();
  }
  return result;
}

const TPlaybackQueueItem& TPlaybackQueue::Items(int index) const {
  CheckIndex(index, Count());
  return FItems[static_cast<size_t>(index)];
}

bool TPlaybackQueue::Queued(const TPlaylist& playlist, const TPlaylistItem& item) const {
  return std::any_of(FItems.begin(), FItems.end(), [&](const TPlaybackQueueItem& e) {
    return e.PlaylistId == playlist.PlaylistId() && e.ItemId == item.ItemId;
  });
}

bool TPlaybackQueue::QueuedScheduledOnly() const {
  return !FItems.empty() &&
         std::all_of(FItems.begin(), FItems.end(), [](const TPlaybackQueueItem& e) { return e.Scheduled; });
}

void TPlaybackQueue::Delete(const TPlaylist& playlist, const TPlaylistItem* item) {
  const auto it = std::find_if(FItems.begin(), FItems.end(), [&](const TPlaybackQueueItem& e) {
    // A null item matches any entry of the playlist; only the first match is erased.
    return e.PlaylistId == playlist.PlaylistId() && (!item || e.ItemId == item->ItemId);
  });
  if (it == FItems.end()) return;
  FItems.erase(it);
  Changed();
}

void TPlaybackQueue::Delete(int index) {
  CheckIndex(index, Count());
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TPlaybackQueue::Clear() {
  FItems.clear();
  Changed();
}

void TPlaybackQueue::SetPause(bool value) {
  FPause = value;
  Changed();
}

void TPlaybackQueue::Cleanup() {
  if (FItems.empty() || !OnGetPlaylistList) return;
  const TPlaylistList live = OnGetPlaylistList();
  const size_t before = FItems.size();
  // Walking backward means erasing at i shifts only entries already visited; the i-- > 0 form
  // stops after 0 without size_t wrapping.
  for (size_t i = FItems.size(); i-- > 0;) {
    const TPlaybackQueueItem& e = FItems[i];
    const auto pl = std::find_if(live.begin(), live.end(),
                                 [&](const TPlaylist* p) { return p && p->PlaylistId() == e.PlaylistId; });
    // A null pointer in the live list never matches, so its entries count as gone.
    if (pl == live.end() || !(*pl)->GetItemById(e.ItemId)) FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // OnChange fires only when at least one entry was dropped.
  if (FItems.size() != before) Changed();
}

// -------------------------------------------------------- random choice

void TSelectedRandomTrack::InitSelector(const TPlaylist& playlist) {
  if (!Selector) Selector = std::make_unique<TTrackSelector>(stWeighted);
  // The selector is resized only on a new count or playlist, which keeps its history across picks
  // from the same list.
  if (Selector->TrackCount() != playlist.Count() || PlaylistId != playlist.PlaylistId())
    Selector->SetTrackCount(playlist.Count());
  PlaylistId = playlist.PlaylistId();
}

int TSelectedRandomTrack::SelectIndex(TPlaylist& playlist, TDateTime now) {
  const int count = playlist.Count();
  // The remembered index counts only while it still holds the same ItemId and that item is
  // playable; a moved, deleted or disabled item forces a new pick.
  if (Index >= 0 && Index < count) {
    const TPlaylistItem& kept = playlist.Items(Index);
    if (kept.ItemId == ItemId && kept.Playable()) return Index;
  }
  if (count == 0) return -1;
  int firstPlayable = -1;
  // firstPlayable shows whether anything can play at all and also serves as the fallback answer.
  for (int i = 0; i < count && firstPlayable < 0; ++i)
    if (playlist.Items(i).Playable()) firstPlayable = i;
  if (firstPlayable < 0) return -1;

  InitSelector(playlist);
  TTrackSelector& sel = *Selector;
  // UserData lets the capture-free callbacks reach the playlist; it is cleared after SelectTrack
  // so the selector keeps no pointer past this call.
  sel.UserData = &playlist;
  sel.OnCheckTrack = [](TTrackSelector* s, int index, bool& allowed) {
    const auto* pl = static_cast<const TPlaylist*>(s->UserData);
    allowed = index >= 0 && index < pl->Count() && pl->Items(index).Playable();
  };
  // One pass over the list instead of a call per index.
  // Items can change between picks, so every index is asked; only changed
  // flags are written.
  sel.OnCheckAllTracks = [](TTrackSelector* s, TTrackSelector::TUseTracks& tracks) {
    const auto* pl = static_cast<const TPlaylist*>(s->UserData);
    for (int i = 0; i < tracks.Count(); ++i) {
      const bool use = i < pl->Count() && pl->Items(i).Playable();
      // A flag is written only when tracks is fresh or the flag differs from the playlist's
      // current state.
      if (tracks.Fresh() || tracks.Get(i) != use) tracks.Set(i, use);
    }
    return false;
  };
  const int picked = sel.SelectTrack(now);
  sel.UserData = nullptr;
  // The selector falls back to any index when its checks forbid all or its
  // random draws run out; a comment or marker must never be "played".
  if (picked >= 0 && picked < count && playlist.Items(picked).Playable()) return picked;
  return firstPlayable;
}
