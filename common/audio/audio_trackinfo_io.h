#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "foundation/BaseType.h"
#include "store/TagEdit.h"

class QIODevice;

/// The store calls through which the playback controller and the
/// track-information loader reach tags, per-track information and
/// durations. By default they are the store's own; tests install fakes that
/// record, fail or block. Every call may come from any thread (the loader
/// runs them on its own), so an installed function must be thread-safe.
struct TTrackInfoIO {
  std::function<TTagEditResult(const QString& fn, TPlaylistEntry& entry, uint8_t flags, QIODevice* artwork)>
      ReadTrackInfo;
  std::function<TTagEditResult(const QString& fn, const TPlaylistEntry& entry, uint8_t flags)> WriteTrackInfo;
  std::function<int64_t(const QString& fn, int64_t trackId)> GetMediaDuration;  // ms, 0 unknown
  std::function<int(const QString& fn)> GetPlaylistDuration;                   // s of an extended M3U
  /// Opens a run of ReadTrackInfo calls on the calling thread that may share
  /// one database transaction; the function it returns ends the run and
  /// tells whether what the run stored was kept (false: it was rolled back,
  /// and the run's files are to be read again one by one). The store's runs
  /// hold its locks: end them within milliseconds. Left empty when
  /// installed, the store's is used only with the store's ReadTrackInfo.
  std::function<std::function<bool()>()> BeginReadRun;
};

/// The installed calls; a member left empty when installed is the store's.
/// The copy is taken by each user when it starts its work.
[[nodiscard]] TTrackInfoIO TrackInfoIO();
/// Main thread, while no loader runs (start-up, a test's set-up). An empty
/// argument restores the store's calls.
void SetTrackInfoIO(TTrackInfoIO io);
