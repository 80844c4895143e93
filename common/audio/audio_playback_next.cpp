// TPlayback: the choice of the next item (options, queue, shuffle, repeat,
// expansion of folder, playlist and command items), the start-failure cap,
// and the controller's side of the mark, scan and start-time computations.

#include <QFileInfo>
#include <algorithm>
#include <vector>

#include "audio/audio_playback_ctl.h"
#include "foundation/hx_errors.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_utils.h"
#include "store/kv_container.h"

namespace {

// The next item to play is chosen here. PeekNextTrack takes the head of the active queue or walks
// the current playlist under the repeat, shuffle and scheduling rules. EvaluateNextTrack stores
// that choice as ids, expands folder and playlist items in place, and asks the track list for its
// next file before notifying listeners. InvalidateNextTrack clears the stored id and restarts a
// timer whose handler evaluates again, guarded against re-entry. Before a start,
// ResolveCurrentItem expands the current item and runs permitted command items, StartFailed caps
// runs of failed starts, and the mark, scan and start-time calls forward a snapshot of controller
// state to free functions.
constexpr int kMaxNextTrackDepth = 20;   // nested expansions at the next-track stage
// Each pass of ResolveCurrentItem allows ten expansions. On the eleventh, the counter check sees
// 10 and reports a circular reference.
constexpr int kMaxPlayExpansions = 10;   // expansions in a row when an item starts
// These characters are cut from the end of a command file's name, and what remains is the command
// text given to GetCommandType and ExecCmd.
constexpr int kCommandSuffixLen = 8;     // ".command"

// Command codes (GetCommandType) the controller itself acts on.
constexpr int kCmdStop = 1;
// When the host is not secondary, kCmdNext and kCmdPlay are refused in playlists even if they
// appear in AllowedCommands.
constexpr int kCmdNext = 2;
constexpr int kCmdPlay = 6;
constexpr int kCmdGetRandomPlaylist = 13;
constexpr int kCmdFadeOut = 14;
constexpr int kCmdPlayRequestedSong = 29;
constexpr int kCmdGetFile = 30;

// URLs go through GetDisplayURL before they reach a log or event text, while file paths pass
// unchanged.
QString ShownText(const QString& fn) { return IsURL(fn) ? GetDisplayURL(fn, true) : fn; }

bool ValidIndex(const TPlaylist& p, int i) { return i >= 0 && i < p.Count(); }

}  // namespace

// ---- Next track ----

void TPlayback::InvalidateNextTrack() {
  // With no current playlist, both the stored id and the timer are left as they are.
  if (!CurrentPlaylist()) return;
  DebugLog(QStringLiteral("InvalidateNextTrack"));
  FNextItemId = -1;
  FEvalTimer.start();
}

void TPlayback::OnEvalNextTrackTimer() {
  Guard("next-track evaluation", [this] {
    FEvalTimer.stop();
    // The flag blocks nested evaluation. The TReset destructor clears it on every exit from the
    // lambda, including an exception thrown inside it.
    if (FInEvalTimer) return;
    FInEvalTimer = true;
    struct TReset {
      bool& F;
      ~TReset() { F = false; }
    } reset{FInEvalTimer};
    DebugLog(QStringLiteral("OnEvalNextTrackTimer"));
    // Evaluation happens only when no next track is set, so a choice made directly since the timer
    // started is kept.
    if (!GetNextTrack()) EvaluateNextTrack(0);
  });
}

void TPlayback::PlaybackQueueChanged() {
  DebugLog(QStringLiteral("OnPlaybackQueueChangeHandler"));
  InvalidateNextTrack();
  // Several queued items can share a playlist, and this list makes sure each playlist is notified
  // once.
  std::vector<TPlaylist*> told;
  for (int i = 0; i < FPlaybackQueue.Count(); ++i) {
    TPlaylist* p = FPlaybackQueue.Items(i).Playlist();
    if (!p || std::find(told.begin(), told.end(), p) != told.end()) continue;
    told.push_back(p);
    if (p->OnPlaylistUpdated) p->OnPlaylistUpdated();
  }
  if (OnPlaybackQueueChange) OnPlaybackQueueChange();
}

void TPlayback::PeekNextTrack(TPlaylistItem*& item, TPlaylist*& playlist) {
  DebugLog(QStringLiteral("PeekNextTrack"));
  item = nullptr;
  playlist = CurrentPlaylist();
  FPlaybackQueue.Cleanup();
  // ManualNext is consumed here: it is read once and cleared, so only this look-ahead sees a
  // manual next.
  const bool manualNext = FOptions.ManualNext;
  FOptions.ManualNext = false;

  // An active queue wins over every playlist rule. When its first entry has no item, the search
  // falls through to the current playlist.
  if (FPlaybackQueue.ActiveQueue()) {
    const TPlaybackQueueItem& first = FPlaybackQueue.Items(0);
    if (TPlaylistItem* queued = first.Item()) {
      playlist = first.Playlist();
      item = queued;
      return;
    }
  }
  TPlaylist* p = playlist;
  if (!p) return;

  int a = p->CurrentTrackIndex();
  const bool curSched = ValidIndex(*p, a) && p->Items(a).Scheduled;
  int o = a;
  // o is the search's end position. Further down, o at or beyond Count means the search ran past
  // the last item.
  const int b = p->FindNextPlayable(a, 1, o);
  const bool nextSched = ValidIndex(*p, b) && p->Items(b).Scheduled;
  // Repeat-track is ignored when the user asked for the next track.
  bool rt = FOptions.RepeatTrack() && !manualNext;

  // With no current item, the search resumes from the last started index, where -2 means none is
  // recorded. Stepping back one playable item lets the forward search below land on whatever now
  // stands at that index, for example after the started item was deleted.
  if (a == -1) {
    const int last = FLastStarted.Index;
    a = last == -2 ? -1 : last;
    if (!(FOptions.Break() && manualNext) && last >= 0 && !p->CurrentTrack() && !rt) a = p->GetNextPlayableIndex(a, -1);
    o = a;
  }
  if (rt) {
    const TPlaylistItem* cur = p->CurrentTrack();
    // Command items are never repeated, since repeating one would run the command again.
    if (cur && IsCommand(cur->FN)) rt = false;
  }
  // With repeat-track active and a current index, a is left unchanged, so the same item is chosen
  // again.
  if (!rt || a == -1) a = p->FindNextPlayable(a, 1, o);
  if (FOptions.RepeatList() && o >= p->Count()) a = p->FindNextPlayable(-1, 1, o);
  // Shuffle applies only without repeat modes and when the next item in order is not scheduled.
  // After a scheduled current item, order continues instead, wrapping to the first playable item
  // at the end.
  if (FOptions.Shuffle() && !rt && !FOptions.RepeatList() && p->Count() > 0 && !nextSched) {
    if (!curSched)
      a = SelectRandomIndex();
    else if (o >= p->Count())
      a = p->GetNextPlayableIndex(-1, 1);  // the first playable item, never a comment at 0
    FRandomTrack.Index = a;
  }
  if (ValidIndex(*p, a)) {
    item = &p->Items(a);
    FRandomTrack.ItemId = item->ItemId;
  }
}

int TPlayback::SelectRandomIndex() {
  TPlaylist* p = CurrentPlaylist();
  if (!p) return -1;
  return FRandomTrack.SelectIndex(*p, FGetCurrentTime());
}

void TPlayback::EvaluateNextTrack(int depth) {
  DebugLog(QStringLiteral("EvaluateNextTrack-In"));
  FEvalTimer.stop();
  // With Break set and no manual next, the previous choice stays, which may be -1 after
  // InvalidateNextTrack.
  if (!(FOptions.Break() && !FOptions.ManualNext)) {
    TPlaylistItem* item = nullptr;
    TPlaylist* list = nullptr;
    PeekNextTrack(item, list);
    FNextItemId = item ? item->ItemId : -1;
    FNextPlaylistId = list ? list->PlaylistId() : -1;
  }
  bool pending = false;
  TPlaylistItem* next = GetNextTrack();
  if (next) {
    // A folder or playlist chosen as next is replaced by its contents and the choice is made
    // again. Past 20 levels the item is reported and pmNextTrack is posted instead. Neither branch
    // calls DoOnNextTrackUpdate itself.
    if (IsFolderOrPlaylistItem(next->FN)) {
      if (depth < kMaxNextTrackDepth) {
        TPlaylist* list = NextPlaylist();
        DoExpandPlaylistItem(*list, list->IndexOf(next), QString());
        EvaluateNextTrack(depth + 1);
      } else {
        DoReportEvent(QStringLiteral("Possible circular playlist reference detected. Moving to next track."), 0);
        PostMessage(Wnd(), pmNextTrack, 0, 0);
      }
      return;
    }
    if (next != CurrentTrack()) next->T.Filename = next->FN;
    // A track-list item whose serial number differs from the list's current one is invalidated
    // before it is used.
    if (FTrackList && FTrackList->GetTLSerialNumber(next->FN) != FTrackList->GetSerialNumber())
      FTrackList->InvalidateTL(next->FN);
    if (FTrackList && IsTrackListItem(next->FN)) {
      if (next != CurrentTrack()) next->TrackTitle.clear();
      // In mix-down mode the next file is fetched synchronously. Otherwise a thread is asked for
      // it, and DoOnNextTrackUpdate is skipped here while that request is pending.
      if (MixDownMode) {
        (void)FTrackList->GetNextTrack(next->FN, false, true);
      } else {
        FTrackList->GetNextTrackThrd(Wnd(), next->FN, false, true);
        pending = true;
      }
    }
  }
  DebugLog(QStringLiteral("Next track update: %1 (%2)")
               .arg(next ? next->ItemId : -1)
               .arg(next ? ShownText(next->FN) : QString()));
  if (!pending) {
    DebugLog(QStringLiteral("EvaluateNextTrack-Out(2)"));
    DoOnNextTrackUpdate();
  }
}

// This gives the item after the chosen next one. With a queue it is the second entry, and with
// shuffle it is always null. Otherwise it is the ordered successor of the next item, wrapping
// under repeat-list, or the next item itself under repeat-track unless the current item is a
// command.
TPlaylistItem* TPlayback::NextTrack2() {
  DebugLog(QStringLiteral("GetNextTrack2"));
  TPlaylist* list = NextPlaylist();
  TPlaylistItem* next = GetNextTrack();
  if (!list || !next) return nullptr;
  FPlaybackQueue.Cleanup();
  if (FPlaybackQueue.ActiveQueue()) return FPlaybackQueue.Count() > 1 ? FPlaybackQueue.Items(1).Item() : nullptr;
  if (FOptions.Shuffle()) return nullptr;
  int a = list->IndexOf(next);
  int o = a;
  bool rt = FOptions.RepeatTrack();
  if (const TPlaylistItem* cur = CurrentTrack(); rt && cur && IsCommand(cur->FN)) rt = false;
  if (!rt) a = list->FindNextPlayable(a, 1, o);
  if (FOptions.RepeatList() && o >= list->Count()) a = list->FindNextPlayable(-1, 1, o);
  return ValidIndex(*list, a) ? &list->Items(a) : nullptr;
}

// A .m3u or .m3u8 name counts by its suffix alone, without checking that the file exists. Any
// other name counts only if it names an existing directory, and an empty name or a URL never
// counts.
bool TPlayback::IsFolderOrPlaylistItem(const QString& text) {
  if (IsURL(text)) return false;
  if (text.endsWith(QStringLiteral(".m3u"), Qt::CaseInsensitive) ||
      text.endsWith(QStringLiteral(".m3u8"), Qt::CaseInsensitive))
    return true;
  return !text.isEmpty() && QFileInfo(text).isDir();
}

// The item at index is replaced by the tracks read from fn, or from the item's own name when fn is
// empty. Each inserted track gets the item's scheduling and event fields through params. An index
// out of range throws. The result is the inserted count, which can be 0 or less.
int TPlayback::DoExpandPlaylistItem(TPlaylist& playlist, int index, const QString& fn) {
  if (!ValidIndex(playlist, index))
    throw EArgumentOutOfRangeException(QString::asprintf("Argument out of range (%d/%d).", index, playlist.Count()));
  const TPlaylistItem& item = playlist.Items(index);
  const QString f = fn.isEmpty() ? item.FN : fn;
  const bool queued = FPlaybackQueue.Queued(playlist, item);
  TPlaylistAddParams params;
  params.Init();
  params.BroadcastTitle = item.BroadcastTitle;
  params.Scheduled = item.Scheduled;
  params.Expires = item.Expires;
  params.ExpireAction = item.ExpireAction;
  params.EventId = item.EventId;
  params.EventName = item.EventName;
  params.DurationLimit = item.DurationLimit;
  params.DTMFExit = item.DTMFExit;
  const QFileInfo info(f);
  params.IsFolder = info.isDir();
  params.Position = index;

  playlist.DelTrack(index);
  DoReportEvent((params.IsFolder ? QStringLiteral("Inserting from folder: ") : QStringLiteral("Inserting playlist: ")) +
                    ShownText(f),
                2);
  const int n = playlist.InsertTracks(f, params);
  DoReportEvent(QString::asprintf("Inserted %d tracks.", std::max(n, 0)), 2);
  if (!info.exists()) DoReportEvent(QStringLiteral("Playlist/folder does not exist: %1").arg(ShownText(f)), 0);
  // If the replaced item was queued, inserted items after the first are queued too. For example, n
  // = 3 at index 5 queues items 6 and 7.
  if (queued && n > 0 && FPlaybackQueue.Count() > 0)
    for (int i = index + 1; i <= index + n - 1 && i < playlist.Count(); ++i)
      FPlaybackQueue.Add(playlist, playlist.Items(i));
  return n;
}

// The return codes are as follows. 0 comes with fn set, unless there is no current item. 1 follows
// a stop or fade-out command or the loss of the current item. 2 follows a circular reference, a
// refused or unknown command, or an empty command result. A second pass runs only after a get-file
// command returns a playlist file.
int TPlayback::ResolveCurrentItem(QString& fn) {
  TPlaylist* p = CurrentPlaylist();
  if (!p || !p->CurrentTrack()) return 0;
  QString text = p->CurrentTrack()->FN;
  for (int pass = 0; pass < 2; ++pass) {
    int expansions = 0;
    while (IsFolderOrPlaylistItem(text)) {
      if (expansions++ == kMaxPlayExpansions) {
        DoReportEvent(QStringLiteral("Possible circular playlist reference detected."), 0);
        return 2;
      }
      if (ExternalProcs.GetFileAllowDelete) ExternalProcs.GetFileAllowDelete(text);
      const int index = p->CurrentTrackIndex();
      if (index < 0) return 1;
      const int n = DoExpandPlaylistItem(*p, index, text);
      // The expansion inserted nothing. If the item was the last one, or an item exists before it,
      // the search restarts at index. Otherwise the result is 1, for example at index 0 of a list
      // that still has items.
      if (n <= 0) {
        if (index == p->Count() || ValidIndex(*p, index - 1)) {
          // The next-item search steps back from here and finds what now
          // stands at index; index - 1 would start the item before again.
          FLastStarted.Index = index;
          return 2;
        }
        return 1;
      }
      if (!ValidIndex(*p, index)) {
        p->SetCurrentTrack(nullptr);
        return 1;
      }
      p->SetCurrentTrack(&p->Items(index));
      text = p->Items(index).FN;
    }
    fn = text;

    const TPlaylistItem* cur = p->CurrentTrack();
    // A plain file, or a command with no ExecCmd hook, is returned for playing with fn already
    // set.
    if (!cur || !IsCommandFile(cur->FN) || !ExternalProcs.ExecCmd) return 0;
    const QString command = cur->FN.left(cur->FN.size() - kCommandSuffixLen);
    const int type = GetCommandType(command);
    if (type == 0) return 0;
    DoReportEvent(QStringLiteral("Command: ") + MaskUrlCredentials(command), 3);
    // The text comes from a playlist file: only the commands the host
    // allowed reach its hook.
    if (((type == kCmdNext || type == kCmdPlay) && !ExternalProcs.IsSecondary) ||
        !ExternalProcs.AllowedCommands.contains(type)) {
      DoReportEvent(QStringLiteral("This command is not supported in the playlist."), 0);
      return 2;
    }
    // With AutoRemoveStop set, a stop item deletes itself from the playlist before it runs.
    if (type == kCmdStop && ProfileSettings && ProfileSettings->AutoRemoveStop) p->DelTrack(p->CurrentTrackIndex());
    const TScheduleCmdRes res = ExternalProcs.ExecCmd(command, -1);
    if (!res.ErrMsg.isEmpty()) DoReportEvent(res.ErrMsg, 0);
    switch (type) {
      case kCmdStop:
      case kCmdFadeOut:
        return 1;
      case kCmdGetRandomPlaylist:
      case kCmdPlayRequestedSong:
      case kCmdGetFile:
        if (res.StrRes.isEmpty()) return 2;
        fn = res.StrRes;
        // A returned name that is not a playlist is played directly. A playlist replaces the
        // command item at the current index on the second pass.
        if (!IsPlaylistFile(fn)) return 0;
        if (!p->CurrentTrack()) return 1;
        text = fn;  // the next pass expands it
        break;
      default:
        return 2;
    }
  }
  return 0;
}

// A container yields its first item, and a name that is not a URL has its file mask expanded. A
// track-list name gives the list's next file, or an empty string when no track is selected.
QString TPlayback::ResolveItemFileName(const QString& text, bool forPreload) const {
  QString f = IsContainerItem(text) ? ContainerGetFirstItem(text) : text;
  if (!IsURL(f)) f = ExpandFileMask(f, false, forPreload, 0);
  if (FTrackList && IsTrackListItem(f))
    return FTrackList->TrackSelected(f) ? FTrackList->GetNextTrack(f, false, true) : QString();
  return f;
}

void TPlayback::ResetPlaylists() {
  DebugLog(QStringLiteral("ResetPlaylists"));
  FCurrentPlaylistId = -1;
  FNextPlaylistId = -1;
  FNextItemId = -1;
}

// Failures are counted until kMaxFailedStarts, with each one skipping to the next item. At the
// cap, the counter is reset and playback stops.
void TPlayback::StartFailed() {
  ++FFailedStarts;
  if (FFailedStarts < kMaxFailedStarts) {
    PostMessage(Wnd(), pmNextTrack, 0, 0);
    return;
  }
  // Every item failing (missing files with the list repeating) would
  // otherwise be retried and reported every 50 ms for ever.
  const QString text =
      QString::asprintf("Playback stopped: %d tracks in a row could not be played.", FFailedStarts);
  DebugLog(text);
  DoReportEvent(text, 0);
  FFailedStarts = 0;
  Stop(0);
}

// ---- Marks, scans and start times ----

TMixFadeContext TPlayback::MixFadeContext() {
  // The context holds pointers into the controller and lambdas that capture this, so it must not
  // outlive the controller. DelayTrackStart is passed by address so the free functions can change
  // it.
  TMixFadeContext ctx;
  ctx.PlayerSettings = &EnginePlayerSettings();
  ctx.ProfileSettings = ProfileSettings;
  ctx.FileTypes = FileTypesList;
  ctx.TrackData = FTrackData.get();
  ctx.CurrentPlaylist = CurrentPlaylist();
  ctx.NextPlaylist = NextPlaylist();
  ctx.NextTrack = GetNextTrack();
  ctx.MainEngine = MainStream();
  ctx.LastStartedItem = FLastStarted.Item.get();
  ctx.CurrentFileType = FCurrentFileType;
  ctx.Shuffle = FOptions.Shuffle();
  ctx.RepeatTrack = FOptions.RepeatTrack();
  ctx.ActiveQueue = FPlaybackQueue.ActiveQueue();
  ctx.DelayTrackStart = &FDelayTrackStart;
  ctx.GetCurrentTime = FGetCurrentTime;
  ctx.DebugLog = [this](const QString& text) { DebugLog(text); };
  ctx.UpdateHourMarkers = [](TPlaylist& pl) { pl.UpdateHourMarkers(); };
  ctx.PreloadedEntry = [this](const TPlaylistItem& next, TPlaylistEntry& entry) {
    // The preloaded entry is used only when a preload engine exists and matches the next item's
    // resolved file name. Its duration comes from that engine.
    if (!FPreloaded.E || !FPreloaded.Check(ResolveItemFileName(next.FN, true))) return false;
    entry = FPreloaded.T;
    entry.Duration = FPreloaded.E->GetPlaybackLen();
    return true;
  };
  ctx.ReadTags = [this](const QString& fn, TPlaylistEntry& entry) {
    return FIO.ReadTrackInfo(fn, entry, kReadTags, nullptr);
  };
  return ctx;
}

void TPlayback::UpdateCurrentTrackMixFade(bool rescan) {
  TMixFadeContext ctx = MixFadeContext();
  ::UpdateCurrentTrackMixFade(ctx, rescan);
  // Only this call copies CurrentFileType back. The other forwarding calls discard any change the
  // free functions make to their context.
  FCurrentFileType = ctx.CurrentFileType;
}

void TPlayback::UpdateStartTime(TPlaylist* playlist, int startTrack, bool updateCurrent) {
  ::UpdateStartTime(MixFadeContext(), playlist, startTrack, updateCurrent);
}

void TPlayback::ResetStartTime(TPlaylist* playlist, bool resetAll) {
  ::ResetStartTime(MixFadeContext(), playlist, resetAll);
}

int TPlayback::GetItemDuration(TPlaylist& playlist, int index) {
  return ::GetItemDuration(MixFadeContext(), playlist, index);
}
