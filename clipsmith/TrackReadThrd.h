#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "clipsmith/peak_read.h"
#include "foundation/hx_thread.h"

namespace clipsmith {

/// The self-posted done call of a read: once per read, for its generation.
constexpr uint32_t MSG_PEAKS_READY = 0x80CD;
/// Readers a file is split into.
constexpr int kTrackReadThreads = 4;

/// How much less than its header states a file must decode to count as
/// damaged: more than both. Sound files fall a little short of their
/// header: an Opus file by its pre-skip, a WMA file by about 0.4 %.
constexpr double kShortfallMinSeconds = 1.0;
constexpr double kShortfallMinFraction = 0.01;

/// Where a file decodes less than its header states (a damaged or cut
/// MP3 whose Xing frame counts the whole), the joined read ends where the
/// audio does: FileLen and the peaks are cut there and StatedLen keeps the
/// header's figure, as it does for a file counted for stating more than it
/// holds. A file that decodes nothing, or falls short by no more than the
/// bounds above, is left as it is.
void KeepDecodedAudio(TPeakReadSet& set, TPeakReadResult& joined);

/// One of the readers of a file: decodes its part (RS .. RE of the float
/// stream, after 0.1 s of pre-roll so that the decoder has settled) with a
/// decoder of its own and writes the part's peaks straight into its slice
/// of the read's array. Created suspended and started by its owner; runs on
/// its own thread and touches only its part of the set.
class TTrackReadThrd : public THxThread {
public:
  TTrackReadThrd(const QString& fileName, double rs, double re, int part, std::shared_ptr<TPeakReadSet> set);
  ~TTrackReadThrd() override;

protected:
  void Execute() override;

private:
  // Const after construction.
  const double RS;  // start of the part, a fraction of the stream's length
  const double RE;  // end of the part
  const QString FN;
  const int FPart;
  const std::shared_ptr<TPeakReadSet> FSet;
};

/// Clipsmith's waveform reads, one file after another. Owned by the main
/// window; main thread only.
///
/// A new read or Stop cancels the read in progress: its readers are told to
/// terminate and finish in the background, and it is never joined, so only
/// the newest file's peaks reach OnPeaksReady.
class TTrackReads : public QObject {
  Q_OBJECT
public:
  explicit TTrackReads(QObject* parent = nullptr);
  ~TTrackReads() override;

  /// Starts the four readers of fileName; returns the read's generation.
  /// The owner resets the waveform first (ResetForRead).
  uint64_t StartWaveformRead(const QString& fileName);
  /// Tells the current readers to terminate; the read sends nothing.
  void Stop();
  /// Waits up to timeoutMs for the current readers to end, running queued
  /// calls meanwhile; true when none is left running.
  bool WaitForReaders(int timeoutMs);
  uint64_t Generation() const noexcept { return FGeneration; }

  /// The join of the current read (MSG_PEAKS_READY): the four parts in
  /// order, the largest maximum, reader 0's length and bytes per second.
  /// The window then fits the zoom, sets the data ready and enables Next
  /// and Prev.
  std::function<void(TPeakReadResult&& result)> OnPeaksReady;

private:
  void Join(uint64_t generation);
  void Release();

  uint64_t FGeneration = 0;
  std::shared_ptr<TPeakReadSet> FSet;
  std::vector<std::unique_ptr<TTrackReadThrd>> FReaders;
};

}  // namespace clipsmith
