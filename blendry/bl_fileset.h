#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "blendry/Blfade_calc.h"
#include "blendry/bl_exchange.h"
#include "blendry/thrd_trackread.h"
#include "foundation/hx_thread.h"

namespace blendry {

/// A file set once everything of it is read: the tracks with their options
/// and detected cue points, and one peak result per lane.
struct TFileSetResult {
  uint64_t Generation = 0;
  int Count = 0;
  std::array<TTrack, kMaxTracks> Tracks;
  std::vector<TPeakReadResult> Lanes;  // Count entries
};

/// One set's track-information readers: their tracks beside the countdown
/// that tells the owner when the last one is done.
class TTrackInfoSet : public TReadCountdown {
public:
  using TReadCountdown::TReadCountdown;
  /// Written by reader i before ReaderDone; the owner reads it after the done call.
  TTrack& Track(int i) { return FTracks[size_t(i)]; }

private:
  std::array<TTrack, kMaxTracks> FTracks;
};

/// Reads one track's tags and per-track information, completes them with
/// the set's options and scans the file for silence where a cue in or cue
/// out is missing. Its own thread; touches only its track of the set.
class TTrackInfoThrd : public THxThread {
public:
  TTrackInfoThrd(const QString& fileName, int track, TReadOptions options, std::shared_ptr<TTrackInfoSet> set);

protected:
  void Execute() override;

private:
  /// A negative cue in or cue out from the file's silence.
  void ScanSilence(TPlaylistEntry& t);

  // Const after construction.
  const QString FN;
  const int FTrack;
  const TReadOptions FOptions;
  const std::shared_ptr<TTrackInfoSet> FSet;
};

/// The reading of a file set: for each track, its information and its peaks
/// on workers of their own, all in parallel, so the host's message returns
/// at once. OnReady gets the set once both are in, in the order the sets
/// were started; a set replaced before it was ready is never delivered.
/// Owned by the transition window; main thread only.
class TFileSetRead : public QObject {
  Q_OBJECT
public:
  explicit TFileSetRead(QObject* parent = nullptr);
  ~TFileSetRead() override;

  /// Stops the set before, then starts reading count files; the generation.
  uint64_t Start(const std::array<QString, kMaxTracks>& files, int count, const TReadOptions& options);
  /// The current set is dropped; its readers end in the background.
  void Stop();
  uint64_t Generation() const noexcept { return FGeneration; }
  bool Busy() const noexcept { return FInfo != nullptr; }

  std::function<void(TFileSetResult&&)> OnReady;

private:
  void InfoDone(uint64_t generation);
  void PeaksDone(std::vector<TPeakReadResult>&& lanes);
  void DeliverWhenComplete();

  uint64_t FGeneration = 0;
  int FCount = 0;
  TLaneReads FLaneReads;
  uint64_t FLaneGeneration = 0;
  std::shared_ptr<TTrackInfoSet> FInfo;
  std::vector<TTrackInfoThrd*> FInfoReaders;  // started, handed to the terminator when stopped
  bool FInfoDone = false;
  bool FPeaksDone = false;
  std::vector<TPeakReadResult> FPeaks;
};

}  // namespace blendry
