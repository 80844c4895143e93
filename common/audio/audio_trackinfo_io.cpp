/*
 * Keeps the installed store calls behind a mutex. TrackInfoIO returns a copy, filling each empty
 * member from the store's own functions built by StoreIO. The store's BeginReadRun is supplied
 * only when ReadTrackInfo is also the store's.
 */
#include "audio/audio_trackinfo_io.h"

#include <mutex>

#include "audio/m3u_playlist.h"
#include "store/media_duration.h"

namespace {

std::mutex gLock;  // guards gIO
TTrackInfoIO gIO;

TTrackInfoIO StoreIO() {
  TTrackInfoIO io;
  io.ReadTrackInfo = [](const QString& fn, TPlaylistEntry& e, uint8_t flags, QIODevice* artwork) {
    return ::ReadTrackInfo(fn, e, flags, artwork);
  };
  io.WriteTrackInfo = [](const QString& fn, const TPlaylistEntry& e, uint8_t flags) {
    return ::WriteTrackInfo(fn, e, flags);
  };
  io.GetMediaDuration = [](const QString& fn, int64_t trackId) { return ::GetMediaDuration(fn, trackId); };
  io.GetPlaylistDuration = [](const QString& fn) { return ::GetPlaylistDuration(fn); };
  io.BeginReadRun = []() -> std::function<bool()> {
    auto run = std::make_shared<TTagReadRun>();
    // The returned function shares ownership of the run, which lives until that function is
    // destroyed; calling it returns End's result.
    return [run] { return run->End(); };
  };
  return io;
}

}  // namespace

TTrackInfoIO TrackInfoIO() {
  TTrackInfoIO io;
  {
    std::lock_guard g(gLock);
    // Copied under the lock; a later SetTrackInfoIO does not change what this caller holds.
    io = gIO;
  }
  const TTrackInfoIO store = StoreIO();
  // A run of another reader's calls has nothing to share with the store's.
  if (!io.BeginReadRun && !io.ReadTrackInfo) io.BeginReadRun = store.BeginReadRun;
  if (!io.ReadTrackInfo) io.ReadTrackInfo = store.ReadTrackInfo;
  if (!io.WriteTrackInfo) io.WriteTrackInfo = store.WriteTrackInfo;
  if (!io.GetMediaDuration) io.GetMediaDuration = store.GetMediaDuration;
  if (!io.GetPlaylistDuration) io.GetPlaylistDuration = store.GetPlaylistDuration;
  return io;
}

void SetTrackInfoIO(TTrackInfoIO io) {
  std::lock_guard g(gLock);
  // An empty argument leaves every member empty, so TrackInfoIO then gives only the store's calls.
  gIO = std::move(io);
}
