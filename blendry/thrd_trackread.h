#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "clipsmith/peak_read.h"
#include "foundation/hx_thread.h"

namespace blendry {

/// The self-posted done call of a lane read: once per read, for its generation.
constexpr uint32_t MSG_LANES_READY = 0x8190;
/// How long StopTrackReadThreads waits for each reader, ms.
constexpr int kStopReaderWaitMs = 500;

/// The reader of one lane: decodes its whole file from the start and keeps
/// the peaks as the lane's own array. Created suspended, started by its
/// owner; runs on its own thread and touches only its part of the set.
class TTrackReadThrd : public THxThread {
public:
  TTrackReadThrd(const QString& fileName, int lane, std::shared_ptr<TPeakReadSet> set);
  ~TTrackReadThrd() override;

protected:
  void Execute() override;

private:
  // Const after construction.
  const QString FN;
  const int FLane;
  const std::shared_ptr<TPeakReadSet> FSet;
};

/// Blendry's lane reads: one reader per track, all in parallel. Owned by
/// the transition window; main thread only.
class TLaneReads : public QObject {
  Q_OBJECT
public:
  explicit TLaneReads(QObject* parent = nullptr);
  ~TLaneReads() override;

  /// StopTrackReadThreads, then one reader per file; returns the read's
  /// generation. An empty list starts nothing.
  uint64_t StartRead(const QStringList& files);
  /// Tells every reader to terminate and hands it to the background
  /// terminator, waiting up to 500 ms for each; the read sends nothing.
  void StopTrackReadThreads();
  uint64_t Generation() const noexcept { return FGeneration; }

  /// MSG_LANES_READY of the current read: one result per file, in order.
  std::function<void(std::vector<TPeakReadResult>&& lanes)> OnLanesReady;

private:
  void Join(uint64_t generation);

  uint64_t FGeneration = 0;
  std::shared_ptr<TPeakReadSet> FSet;
  std::vector<std::unique_ptr<TTrackReadThrd>> FReaders;
};

}  // namespace blendry
