#pragma once

#include <QString>
#include <vector>

#include "audio/audio_trackinfo_io.h"
#include "foundation/BaseType.h"
#include "foundation/hx_thread.h"

class TPlaylist;
class TPlaylistItem;

/// Fills the items of one playlist with their tags, per-track information
/// and duration, one item at a time in playlist order, up to the number of
/// items the playlist had when the loader was made.
///
/// Made and started by the playlist (through the factory Install puts in
/// place), at the lower thread priority; abandoned to the background
/// terminator before every change of the playlist. Threads: the slow work
/// (tag read, duration, the track list's choice) runs on the loader; every
/// look at the playlist runs on the main thread inside one cancellable
/// synchronized step that first checks the stop flag, so a loader that was
/// abandoned, or that waits while the application quits, never touches the
/// playlist again and never holds up its terminator.
class TTrackInfoLoader final : public THxThread {
public:
  /// Created suspended; the playlist starts it. trackList may be null.
  TTrackInfoLoader(TPlaylist& playlist, TTrackListBase* trackList);
  ~TTrackInfoLoader() override;

  /// Makes playlists start this loader. Once at start-up (main thread).
  static void Install();
  /// The text a track-list item resolves to while the choice of its track
  /// is left to the loader thread.
  static constexpr const char* kSelectTrackMarker = "?TL_Select_Track";

protected:
  void Execute() override;

private:
  /// One item found to load, handed from the main thread to the loader and back.
  struct TJob {
    int Index = 0;             // where the item was found
    int ItemId = -1;
    TPlaylistEntry T;          // work record
    bool SelectTrack = false;  // T.Filename is a track-list text the loader resolves
    bool Loaded = false;       // the loader has done its work
  };

  // Main thread, inside a synchronized step.
  void FindNextItems();
  /// False when the playlist changed under the loader (it then ends).
  bool StoreResults();
  void NotifyDone();
  QString ResolveFileName(const TPlaylistItem& item) const;
  bool IsPlayingItem(const TPlaylistItem& item) const;
  // Loader thread.
  void LoadItem(TJob& job);

  /// Items found in one step: one round trip to the main thread serves
  /// them all, and their results go back together unless reading them
  /// takes longer than kBatchMs.
  static constexpr int kBatchItems = 64;
  static constexpr int kBatchMs = 100;
  /// How long reads may share one database transaction: the run holds the
  /// store's locks, which other threads wait for meanwhile.
  static constexpr int kRunMs = 15;

  // Const after construction.
  TPlaylist* const FPlaylist;        // not owned; touched on the main thread only, and only before Terminate
  TTrackListBase* const FTrackList;  // the controller's; may be null
  const int FCount;                  // items when created; nothing beyond is looked at
  const TTrackInfoIO FIO;

  // Handed between the loader and the synchronized steps, which never overlap.
  int FIndex = 0;                    // next index to examine
  std::vector<TJob> FJobs;
};
