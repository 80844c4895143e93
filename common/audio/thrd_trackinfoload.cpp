#include "audio/thrd_trackinfoload.h"

#include <QStringLiteral>
#include <chrono>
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
  // One round trip to the main thread stores the results of a batch and
  // finds the next one. No fixed pause per item: the lower priority and the
  // short main-thread steps keep the window and the audio responsive, and a
  // long list is not held up by sleeps of its own.
  while (!Terminated()) {
    bool done = false;
    const bool ran = SynchronizeCancellable([&] {
      if (Terminated() || !StoreResults()) return;
      if (FIndex >= FCount) {
        done = true;
        return;
      }
      FindNextItems();
      if (FJobs.empty()) done = true;
    });
    if (!ran || Terminated()) break;
    if (done) {
      SynchronizeCancellable([this] {
        if (!Terminated()) NotifyDone();
      });
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    // Files read in a row share a transaction for up to kRunMs.
    std::function<bool()> endRun;
    size_t runFirst = 0;
    auto runStart = start;
    const auto closeRun = [&](size_t end) {
      if (!endRun) return;
      const bool kept = endRun();
      endRun = nullptr;
      if (kept) return;
      // Rolled back: the ids the run made are gone, so its items would
      // carry ids of no track. Read them again, each on its own.
      for (size_t k = runFirst; k < end && !Terminated(); ++k) {
        FJobs[k].SelectTrack = false;  // the choice is in T.Filename already
        LoadItem(FJobs[k]);
        FJobs[k].Loaded = !Terminated();
      }
    };
    size_t i = 0;
    while (i < FJobs.size() && !Terminated()) {
      if (!endRun && FIO.BeginReadRun) {
        endRun = FIO.BeginReadRun();
        runFirst = i;
        runStart = std::chrono::steady_clock::now();
      }
      LoadItem(FJobs[i]);
      FJobs[i].Loaded = !Terminated();
      ++i;
      const auto now = std::chrono::steady_clock::now();
      if (now - runStart > std::chrono::milliseconds(kRunMs)) closeRun(i);
      // Titles keep arriving while slow files are read.
      if (now - start > std::chrono::milliseconds(kBatchMs)) break;
    }
    closeRun(i);
  }
  Terminate();
}

void TTrackInfoLoader::LoadItem(TJob& job) {
  TPlaylistEntry& t = job.T;
  if (job.SelectTrack && FTrackList) t.Filename = FTrackList->GetNextTrack(t.Filename, false, true);
  if (Terminated()) return;
  // The read resets the record it fills: its name must not be read from it.
  const QString fn = t.Filename;
  TTagEditResult res;
  try {
    res = FIO.ReadTrackInfo(fn, t, kReadTagsAndInfo | kReadTakeLength, nullptr);
  } catch (const std::exception& e) {
    // A file whose tags cannot be read keeps the empty entry with its name.
    qWarning("Track information of an item could not be read: %s", e.what());
  }
  if (Terminated()) return;
  t.Filename = fn;
  if (IsPlaylistFile(fn)) {
    t.Duration = SaturatedMs(int64_t(FIO.GetPlaylistDuration(fn)) * 1000);
  } else if (IsCommandFile(fn)) {
    t.Duration = 0;
  } else if (!(res & trLength)) {
    try {
      t.Duration = SaturatedMs(FIO.GetMediaDuration(fn, t.TrackId));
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

void TTrackInfoLoader::FindNextItems() {
  FJobs.clear();
  int i = FIndex;
  for (; i < FCount && i < FPlaylist->Count() && !Terminated() && int(FJobs.size()) < kBatchItems; ++i) {
    TPlaylistItem& item = FPlaylist->Items(i);
    if (!item.InfoLoaded && !IsURL(item.FN) && item.Playable()) {
      if (IsPlayingItem(item)) item.FreeNextTrackT();
      TJob job;
      job.Index = i;
      job.ItemId = item.ItemId;
      job.T.Filename = ResolveFileName(item);
      if (job.T.Filename == QLatin1String(kSelectTrackMarker)) {
        // The loader's own flag: the entry's SkipReport means "leave out of
        // play reports" and is stored with the item.
        job.SelectTrack = true;
        job.T.Filename = item.FN;
      }
      FJobs.push_back(std::move(job));
      continue;
    }
    // URLs, comments, markers and loaded items are passed over for good.
    item.InfoLoaded = true;
  }
  FIndex = FJobs.empty() ? i : FJobs.front().Index;
}

bool TTrackInfoLoader::StoreResults() {
  for (TJob& job : FJobs) {
    if (!job.Loaded) break;  // left for the next batch
    // Every change of the playlist terminates the loader first, so the
    // index is inside the list and the id check only fails for an
    // abandoned loader.
    VERIFY_OR_DEBUG_ASSERT(job.Index >= 0 && job.Index < FPlaylist->Count()) {
      Terminate();
      return false;
    }
    TPlaylistItem& item = FPlaylist->Items(job.Index);
    if (item.ItemId != job.ItemId) {
      Terminate();
      return false;
    }
    item.InfoLoaded = true;
    // An item that started while it was read has had its start write the
    // entry (play count, length): the read is older than that.
    if (IsPlayingItem(item) || FPlaylist->CurrentTrack() == &item) {
      if (!item.NextTrackT) item.NextTrackT = std::make_unique<TPlaylistEntry>();
      *item.NextTrackT = job.T;
    } else {
      item.T = job.T;
      TDateTime lastPlayed = 0;
      if (TryParseStoredDateTime(item.T.Ext().DateLastPlayed, lastPlayed)) item.LastPlayed = lastPlayed;
    }
    FIndex = job.Index + 1;
    if (Terminated()) return false;
    FPlaylist->InfoLoadTrackUpdated(job.Index);
    if (Terminated()) return false;
  }
  FJobs.clear();
  return true;
}

void TTrackInfoLoader::NotifyDone() { FPlaylist->InfoLoadTrackUpdated(-1); }
