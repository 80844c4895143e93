#include "audio/thrd_trackinfoload.h"

#include <QStringLiteral>
#include <chrono>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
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

/// The second thread: reads the tags of a batch's files in order, ahead of
/// the loader, which takes them one by one.
class TTrackInfoLoader::TReadAheadWorker {
public:
  explicit TReadAheadWorker(TTrackInfoIO::TReadAhead read) : FRead(std::move(read)), FThread([this] { Run(); }) {}
  TReadAheadWorker(const TReadAheadWorker&) = delete;
  TReadAheadWorker& operator=(const TReadAheadWorker&) = delete;
  ~TReadAheadWorker() {
    {
      std::lock_guard lock(FLock);
      FStop = true;
      FQueue.clear();
    }
    FWork.notify_one();
    FThread.join();
  }

  /// Reads these files next, in place of what was still to read.
  void Request(std::deque<QString> files) {
    bool wake = false;
    {
      std::lock_guard lock(FLock);
      FQueue = std::move(files);
      FDone.clear();
      wake = FIdle && !FQueue.empty();
    }
    if (wake) FWork.notify_one();
  }

  /// Drops what is still to read and what was read.
  void Clear() {
    std::lock_guard lock(FLock);
    FQueue.clear();
    FDone.clear();
  }

  /// fn's read-ahead, waiting while it is being read; null when it was not
  /// asked for or not started yet (it is then left to the caller).
  std::shared_ptr<const TTagReadAhead> Take(const QString& fn) {
    std::unique_lock lock(FLock);
    if (FBusy && FBusyName == fn) {
      FTaking = true;
      FDoneWake.wait(lock, [&] { return !FBusy; });
      FTaking = false;
    }
    // Files are taken in the order asked for: earlier ones were passed over.
    while (!FDone.empty()) {
      std::shared_ptr<const TTagReadAhead> front = std::move(FDone.front());
      FDone.pop_front();
      if (front && front->FileName() == fn) return front;
    }
    if (!FQueue.empty() && FQueue.front() == fn) FQueue.pop_front();
    return nullptr;
  }

private:
  void Run() {
    LowerThreadPriority();
    std::unique_lock lock(FLock);
    while (true) {
      FIdle = true;
      FWork.wait(lock, [&] { return FStop || !FQueue.empty(); });
      FIdle = false;
      if (FStop) return;
      FBusyName = std::move(FQueue.front());
      FQueue.pop_front();
      FBusy = true;
      lock.unlock();
      std::shared_ptr<const TTagReadAhead> done;
      if (!FBusyName.isEmpty()) {
        try {
          done = FRead(FBusyName);
        } catch (const std::exception&) {
          // The loader's own read of the file reports what is wrong with it.
        }
      }
      lock.lock();
      FDone.push_back(std::move(done));
      FBusy = false;
      if (FTaking) FDoneWake.notify_one();
    }
  }

  const TTrackInfoIO::TReadAhead FRead;
  std::mutex FLock;  // guards the fields below
  std::condition_variable FWork;      // files to read or the stop, while FIdle
  std::condition_variable FDoneWake;  // a read ended, while FTaking
  std::deque<QString> FQueue;         // still to read; an empty name is passed over
  std::deque<std::shared_ptr<const TTagReadAhead>> FDone;  // read, in order
  QString FBusyName;                  // being read while FBusy
  bool FBusy = false;
  bool FIdle = false;
  bool FTaking = false;
  bool FStop = false;
  std::thread FThread;  // last: starts once the fields exist
};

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
  std::optional<TReadAheadWorker> ahead;
  if (FIO.ReadAhead) ahead.emplace(FIO.ReadAhead);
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
    if (ahead && FAheadPause == 0) {
      std::deque<QString> files;
      // A track-list item's file is chosen only when its turn comes.
      for (const TJob& job : FJobs)
        files.push_back(job.SelectTrack || IsPlaylistFile(job.T.Filename) || IsCommandFile(job.T.Filename)
                            ? QString()
                            : job.T.Filename);
      ahead->Request(std::move(files));
    }
    size_t i = 0;
    while (i < FJobs.size() && !Terminated()) {
      if (!endRun && FIO.BeginReadRun) {
        endRun = FIO.BeginReadRun();
        runFirst = i;
        runStart = std::chrono::steady_clock::now();
      }
      LoadItem(FJobs[i], ahead ? &*ahead : nullptr);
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

void TTrackInfoLoader::LoadItem(TJob& job, TReadAheadWorker* ahead) {
  TPlaylistEntry& t = job.T;
  if (job.SelectTrack && FTrackList) t.Filename = FTrackList->GetNextTrack(t.Filename, false, true);
  if (Terminated()) return;
  // The read resets the record it fills: its name must not be read from it.
  const QString fn = t.Filename;
  std::shared_ptr<const TTagReadAhead> read;
  if (ahead) {
    if (FAheadPause > 0) --FAheadPause;
    read = ahead->Take(fn);
  }
  TTagEditResult res;
  try {
    OfferTagReadAhead(read);
    res = FIO.ReadTrackInfo(fn, t, kReadTagsAndInfo | kReadTakeLength, nullptr);
    if (read && !TagReadAheadTaken()) {
      // The cache knew the file: the files after it are likely known too.
      ahead->Clear();
      FAheadPause = kAheadPauseItems;
    }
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
    if (IsPlayingItem(item)) {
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
