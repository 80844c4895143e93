#include "audio/thrd_trackinfoload.h"

#include <QStringLiteral>
#include <cerrno>
#include <climits>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "audio/audio_playlist.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_utils.h"

namespace {

// One step below normal, as far as the system lets an unprivileged thread;
// Qt's thread priorities are ignored for ordinary threads on Linux.
void LowerThreadPriority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (now == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, tid, now + 1);
}

int32_t SaturatedMs(int64_t ms) {
  if (ms > INT32_MAX) return INT32_MAX;
  if (ms < 0) return 0;
  return static_cast<int32_t>(ms);
}

}  // namespace

TTrackInfoLoader::TTrackInfoLoader(TPlaylist& playlist, TTrackListBase* trackList)
    : THxThread(true, QStringLiteral("TrackInfoLoad")),
      FPlaylist(&playlist),
      FTrackList(trackList),
      FCount(playlist.Count()),
      FIO(TrackInfoIO()) {}

TTrackInfoLoader::~TTrackInfoLoader() { TerminateAndWait(); }

void TTrackInfoLoader::Install() {
  SetPlaylistInfoLoaderFactory([](TPlaylist& playlist, TTrackListBase* trackList) -> THxThread* {
    auto* loader = new TTrackInfoLoader(playlist, trackList);
    loader->Start();
    return loader;
  });
}

void TTrackInfoLoader::Execute() {
  LowerThreadPriority();
  // The store result of one item and the search for the next share one
  // round trip to the main thread. No fixed pause per item: the lower
  // priority and the short main-thread steps keep the window and the audio
  // responsive, and a long list is not held up by sleeps of its own.
  bool haveResult = false;
  while (!Terminated()) {
    bool done = false;
    const bool ran = SynchronizeCancellable([&] {
      if (Terminated()) return;
      if (haveResult) {
        StoreResult();
        ++FIndex;
        haveResult = false;
      }
      if (Terminated()) return;
      if (FIndex >= FCount) {
        done = true;
        return;
      }
      FindNextItem();
      if (FItemId == -1) done = true;
    });
    if (!ran || Terminated()) break;
    if (done) {
      SynchronizeCancellable([this] {
        if (!Terminated()) NotifyDone();
      });
      break;
    }
    LoadItem();
    haveResult = !Terminated();
  }
  Terminate();
}

void TTrackInfoLoader::LoadItem() {
  if (FSelectTrack && FTrackList) FT.Filename = FTrackList->GetNextTrack(FT.Filename, false, true);
  if (Terminated()) return;
  // A file whose tags cannot be read keeps the empty entry with its name.
  TTagEditResult res;
  // The read resets the record it fills: its name must not be read from it.
  const QString fn = FT.Filename;
  try {
    res = FIO.ReadTrackInfo(fn, FT, kReadTagsAndInfo, nullptr);
  } catch (const std::exception& e) {
    qWarning("Track information of an item could not be read: %s", e.what());
  }
  if (Terminated()) return;
  FT.Filename = fn;
  if (IsPlaylistFile(FT.Filename)) {
    FT.Duration = SaturatedMs(int64_t(FIO.GetPlaylistDuration(FT.Filename)) * 1000);
  } else if (IsCommandFile(FT.Filename)) {
    FT.Duration = 0;
  } else if (!(res & trLength)) {
    try {
      FT.Duration = SaturatedMs(FIO.GetMediaDuration(FT.Filename, FT.TrackId));
    } catch (const std::exception& e) {
      qWarning("Duration of an item could not be measured: %s", e.what());
    }
  }
}

bool TTrackInfoLoader::IsPlayingItem(const TPlaylistItem& item) const {
  const IPlaylistOwner* owner = FPlaylist->Playback();
  if (!owner) return false;
  const TPlaylistItem* next = owner->NextTrack();
  return next && next->ItemId == item.ItemId && FPlaylist->CurrentTrack() == &item;
}

QString TTrackInfoLoader::ResolveFileName(const TPlaylistItem& item) const {
  if (!FTrackList || !IsTrackListItem(item.FN)) return item.FN;
  if (FTrackList->TrackSelected(item.FN)) return FTrackList->GetNextTrack(item.FN, false, true);
  const IPlaylistOwner* owner = FPlaylist->Playback();
  const TPlaylistItem* next = owner ? owner->NextTrack() : nullptr;
  if (next && next->ItemId == item.ItemId) return QString::fromLatin1(kSelectTrackMarker);
  return FTrackList->GetAnyTrack(item.FN);
}

void TTrackInfoLoader::FindNextItem() {
  FItemId = -1;
  FSelectTrack = false;
  for (int i = FIndex; i < FCount && i < FPlaylist->Count() && !Terminated(); ++i) {
    TPlaylistItem& item = FPlaylist->Items(i);
    if (!item.InfoLoaded && !IsURL(item.FN) && item.Playable()) {
      if (IsPlayingItem(item)) item.FreeNextTrackT();
      FT = TPlaylistEntry();
      FT.Filename = ResolveFileName(item);
      if (FT.Filename == QLatin1String(kSelectTrackMarker)) {
        // The loader's own flag: the entry's SkipReport means "leave out of
        // play reports" and is stored with the item.
        FSelectTrack = true;
        FT.Filename = item.FN;
      }
      FItemId = item.ItemId;
      FIndex = i;
      return;
    }
    // URLs, comments, markers and loaded items are passed over for good.
    item.InfoLoaded = true;
  }
}

void TTrackInfoLoader::StoreResult() {
  // Every change of the playlist terminates the loader first, so the index
  // is inside the list and the id check only fails for an abandoned loader.
  VERIFY_OR_DEBUG_ASSERT(FIndex >= 0 && FIndex < FPlaylist->Count()) {
    Terminate();
    return;
  }
  TPlaylistItem& item = FPlaylist->Items(FIndex);
  if (item.ItemId != FItemId) {
    Terminate();
    return;
  }
  item.InfoLoaded = true;
  if (IsPlayingItem(item)) {
    if (!item.NextTrackT) item.NextTrackT = std::make_unique<TPlaylistEntry>();
    *item.NextTrackT = FT;
  } else {
    item.T = FT;
    TDateTime lastPlayed = 0;
    if (TryParseStoredDateTime(item.T.Ext().DateLastPlayed, lastPlayed)) item.LastPlayed = lastPlayed;
  }
  if (!Terminated()) FPlaylist->InfoLoadTrackUpdated(FIndex);
}

void TTrackInfoLoader::NotifyDone() { FPlaylist->InfoLoadTrackUpdated(-1); }
