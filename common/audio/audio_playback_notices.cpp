// The playback controller's network-stream notices and its part in the
// queue mode and hour markers of its playlists.

#include "audio/audio_playback_ctl.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_utils.h"
#include "foundation/hx_utils.h"

namespace {

// This code supplies the playback controller's reference point for queue mode, removes the last
// played track, and handles network-stream status messages. QueueModeReference prefers the last
// started record and falls back to the previous record with a fresh look-ahead. HandleNetStatus
// looks for the network-stream engine whose item id is in the message, first among the running
// streams and then in the preload slot. Depending on the message code, it titles the playlist item
// from the stream's status or song data, starts the checker and fades in when the stream is ready,
// or reports an error. Default-constructed profile settings stand in when the controller has none.
const TProfileSettings& DefaultProfileSettings() {
  static const TProfileSettings settings;
  return settings;
}

}  // namespace

// ---- Queue mode and hour markers ----

bool TPlayback::QueueModeReference(TStartedRef& ref) const {
  // The last started record wins. Its next id comes from the stored next-track choice.
  if (FLastStarted.Item) {
    ref.OriginalIndex = FLastStarted.OriginalIndex;
    ref.OriginalItemId = FLastStarted.OriginalItemId;
    const TPlaylistItem* next = GetNextTrack();
    ref.NextItemId = next ? next->ItemId : -1;
    return true;
  }
  if (FPrevTrack2.Item) {
    ref.OriginalIndex = FPrevTrack2.OriginalIndex;
    ref.OriginalItemId = FPrevTrack2.OriginalItemId;
    // The look-ahead chooses without storing anything.
    TPlaylistItem* next = nullptr;
    TPlaylist* list = nullptr;
    // This call still runs PeekNextTrack in full, so it clears ManualNext and updates the
    // random-track record.
    const_cast<TPlayback*>(this)->PeekNextTrack(next, list);
    ref.NextItemId = next ? next->ItemId : -1;
    return true;
  }
  return false;
}

void TPlayback::RemoveLastPlayedTrack() {
  // The records keep their playlist by id: a playlist freed meanwhile
  // resolves to null and is passed over.
  if (TPlaylist* p = FLastStarted.Playlist())
    p->RemovePlayedTrack();
  else if (TPlaylist* p2 = FPrevTrack2.Playlist())
    p2->RemovePlayedTrack();
}

bool TPlayback::IsQueued(const TPlaylist& playlist, const TPlaylistItem& item) const {
  return FPlaybackQueue.Queued(playlist, item);
}

QString TPlayback::HourMarkerCaption() const { return EnginePlayerSettings().StrHourMarker; }

// ---- Network-stream notices ----

void TPlayback::HandleNetStatus(const TMessage& m) {
  // Every notice resets the silence detector, whatever its code.
  if (SilenceDetector) SilenceDetector->Reset();
  // LParam carries the item id and WParam the notice code. Codes 2 and above 4 are ignored.
  const int itemId = static_cast<int>(m.LParam);
  auto netInfo = [](TPlaybackEngine* e) -> INetStreamInfo* {
    return e && e->Kind() == pkNetworkStream ? dynamic_cast<INetStreamInfo*>(e) : nullptr;
  };
  TPlaybackEngine* engine = nullptr;
  bool preloaded = false;
  for (const auto& s : FStreamManager->List()) {
    auto* e = dynamic_cast<TPlaybackEngine*>(s.get());
    if (netInfo(e) && e->ItemId() == itemId) {
      engine = e;
      break;
    }
  }
  // The preloaded engine is checked only when no running stream matched the id.
  if (!engine && netInfo(FPreloaded.E.get()) && FPreloaded.E->ItemId() == itemId) {
    engine = FPreloaded.E.get();
    preloaded = true;
  }
  if (!engine) return;
  INetStreamInfo& ns = *netInfo(engine);
  const TProfileSettings& profile = ProfileSettings ? *ProfileSettings : DefaultProfileSettings();
  TPlaylist* p = CurrentPlaylist();
  TPlaylistItem* item = p ? p->GetItemById(itemId) : nullptr;
  auto updated = [p] {
    if (p && p->OnPlaylistUpdated) p->OnPlaylistUpdated();
  };

  switch (m.WParam) {
    case 0: {
      if (!item) break;
      const QString status = ns.NSStatus();
      // The address may carry a user and password: never shown in the clear.
      const QString url = profile.HideStreamURL ? EnginePlayerSettings().StrStreamHideURL : GetDisplayURL(item->FN, true);
      item->TrackTitle = status.isEmpty() ? url : QStringLiteral("[%1] %2").arg(status, url);
      updated();
      break;
    }
    case 1:
      ns.StartChecker();
      // A preloaded stream is not faded in. If the ready stream is the chosen next track,
      // listeners are told again so they see it as ready.
      if (!preloaded) engine->FadeIn();
      if (OnNetStreamReady) OnNetStreamReady(this);
      if (const TPlaylistItem* n = GetNextTrack(); n && n->ItemId == itemId) {
        DebugLog(QStringLiteral("NETSTATUS_READY-NextTrack"));
        DoOnNextTrackUpdate();
      }
      break;
    case 3: {
      const QString song = ns.NSSongTitle();
      QString title;
      if (profile.IncludeStreamNameInTitle)
        title = song.trimmed().isEmpty() ? ns.NSStreamName() : QStringLiteral("%1 (%2)").arg(song, ns.NSStreamName());
      else
        title = song;
      const bool isCurrent = item && item == CurrentTrack();
      if ((isCurrent || preloaded) && item && !item->BroadcastTitle.isEmpty()) title = item->BroadcastTitle;
      if (item) item->TrackTitle = title;
      if (preloaded) {
        // For a preloaded stream, the title is kept and flagged to be sent later.
        FPreloaded.NeedSendTitle = true;
        FPreloaded.StreamTitle = title;
      }
      updated();
      // The title callback fires only for the main stream, never for a preloaded one.
      if (!preloaded && engine == MainStream() && OnPlayingTitleUpdate) OnPlayingTitleUpdate(this);
      break;
    }
    case 4: {
      const int code = ns.NSErrCode();
      DoReportEvent(QString::asprintf("Unable to play! Error code %d (%s).", code,
                                      qUtf8Printable(GetAudioErrorText(code, false))),
                    0);
      break;
    }
    default:
      break;
  }
}
