#pragma once

// The worker side of a batch run: the slicing of a file list over several
// threads, the process-wide progress counters and the base of every batch
// analysis thread. No widgets: the batch frames and the library update use
// it.

#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/hx_thread.h"

/// One thread's share of a file list: indexes First..Last, inclusive; empty
/// when Last < First.
struct TFileSlice {
  int First = 0;
  int Last = -1;

  [[nodiscard]] int Count() const noexcept { return Last < First ? 0 : Last - First + 1; }
};

/// The slices of count files over threads threads, in list order: every
/// slice but the last ends count div threads after its start (so holds
/// count div threads + 1 files, fewer at the end of the list), the last
/// takes the rest. Slices may be empty; threads < 1 counts as 1.
[[nodiscard]] std::vector<TFileSlice> SliceFiles(int count, int threads);

/// The files of a run's slices, handed to its threads one at a time. Each
/// thread takes its own slice's files from the front, in list order; a
/// thread whose slice is used up takes the last file left of the slice with
/// the most left, so that long files in one slice never leave the other
/// threads idle while it still has a queue. Every file is handed out once.
/// Any thread.
class TSliceHandout {
public:
  explicit TSliceHandout(const std::vector<TFileSlice>& slices);

  /// The index of the next file for the thread of slice, or -1 when no
  /// slice has a file left.
  [[nodiscard]] int Next(int slice);
  [[nodiscard]] int SliceCount() const noexcept { return FCount; }

private:
  // The files not yet handed out of one slice: [front, end), the front in
  // the low half, so that the owner's and a taker's claims meet in one word.
  struct alignas(64) TLeft {
    std::atomic<uint64_t> V{0};
  };
  int FCount = 0;
  std::unique_ptr<TLeft[]> FLeft;
};

/// The logical processors this process may run on (at least 1).
[[nodiscard]] int LogicalProcessorCount();
/// The threads of a batch run over fileCount files: the logical
/// processors, or 1 under 50 files.
[[nodiscard]] int BatchThreadCount(int fileCount);

/// The progress of the batch run in progress: one pair for the whole
/// program, so only one run at a time shows a meaningful figure. Any
/// thread.
void ResetBatchProgress(int32_t total);
void SetBatchTotal(int32_t total);
void IncrementBatchProcessed();
[[nodiscard]] int32_t BatchProcessed();
[[nodiscard]] int32_t BatchTotal();

class TScanThreadBase;

/// Where a run's threads report failed files. The owning frame creates one
/// per run and detaches it when it stops the run; a report that reaches a
/// detached sink, or comes from a thread told to terminate, is dropped, so
/// a thread still finishing its file after a stop never touches a frame
/// that went away. Attach, Detach and the handler: main thread.
class TScanErrorSink {
public:
  using THandler = std::function<void(TScanThreadBase* thread, const QString& fileName, const QString& text)>;

  explicit TScanErrorSink(THandler handler) : FHandler(std::move(handler)) {}
  void Detach() { FHandler = nullptr; }
  [[nodiscard]] bool Attached() const { return static_cast<bool>(FHandler); }
  /// Runs the handler when still attached. Main thread.
  void Deliver(TScanThreadBase* thread, const QString& fileName, const QString& text) {
    if (FHandler) FHandler(thread, fileName, text);
  }

private:
  THandler FHandler;  // main thread only
};

/// Base of the batch analysis threads: runs ProcessFile over its files
/// (FL in order, or those a shared handout gives it) until told to
/// terminate, counting every file it finished in the process-wide progress. Created suspended by a frame's factory; the frame
/// starts it and, to stop it, hands it to the background terminator.
class TScanThreadBase : public THxThread {
public:
  /// debugName is the thread's name ("TScanThread-NR" and so on).
  TScanThreadBase(const QString& debugName, QStringList files, bool skipAlready, bool remove,
                  std::shared_ptr<TScanErrorSink> onError);
  ~TScanThreadBase() override;

  [[nodiscard]] const QStringList& Files() const noexcept { return FL; }
  [[nodiscard]] const QString& DebugName() const noexcept { return FDebugName; }
  [[nodiscard]] bool SkipAlready() const noexcept { return FSkipAlready; }
  [[nodiscard]] bool Remove() const noexcept { return FRemove; }

  /// The stop test handed to the measurements: the thread's Terminated().
  static bool StopTest(void* thread);

  /// Before Start: the thread takes its files from handout, beginning with
  /// slice, instead of going through FL itself; FL is then the whole run's
  /// list the handout's indexes point into.
  void ShareSlices(std::shared_ptr<TSliceHandout> handout, int slice);

protected:
  void Execute() override;
  /// Measures and stores file index of FL. A throw is reported as that
  /// file's error and the run goes on.
  virtual void ProcessFile(int index) = 0;
  /// With success false, the error reaches the frame on the main thread
  /// before this returns (unless the thread was told to terminate).
  void ReportError(bool success, const QString& fileName, const QString& text);

  // Const after construction.
  const QStringList FL;          // this thread's files, in list order
  const QString FDebugName;
  const bool FSkipAlready;       // leave files whose value is set alone
  const bool FRemove;            // reset the value instead of measuring
  const std::shared_ptr<TScanErrorSink> FOnError;  // may be null

private:
  std::shared_ptr<TSliceHandout> FHandout;  // null: FL in order
  int FSlice = 0;
};

/// One failed file of a run.
struct TErrorItem {
  QString FN;   // file name
  QString Err;  // "read error", "write error"
};

/// The run of one analysis over a file list: the threads over the slices,
/// the process-wide progress and the error list. Owned by a frame; every
/// call on the main thread.
///
/// Order: Start (stops a run still going first), then Done() polled until
/// true, or Stop. Stop and the destructor never wait for the threads: they
/// go to the background terminator, and a file they are still on is not
/// counted and reports nothing.
class TBatchRun {
public:
  /// Makes one analysis thread, created suspended, for its files.
  using TFactory = std::function<TScanThreadBase*(QStringList files, std::shared_ptr<TScanErrorSink> onError)>;

  TBatchRun() = default;
  ~TBatchRun();
  TBatchRun(const TBatchRun&) = delete;
  TBatchRun& operator=(const TBatchRun&) = delete;

  /// Clears the errors, resets the progress, makes a thread per slice
  /// (threads < 1: BatchThreadCount) and starts them all. Each thread is
  /// made with the whole list and begins on its slice; one that is done
  /// takes files left in the others (TSliceHandout). The number of threads
  /// made.
  int Start(const QStringList& files, const TFactory& factory, int threads = 0);
  /// Tells every thread to terminate and hands it to the background
  /// terminator; reports still on their way are dropped.
  void Stop();
  /// Threads of the current run (none after Stop).
  [[nodiscard]] int ThreadCount() const { return static_cast<int>(FThrds.size()); }
  /// Every file counted: processed = total (at once for an empty list).
  [[nodiscard]] static bool Done() { return BatchProcessed() == BatchTotal(); }
  [[nodiscard]] const QVector<TErrorItem>& Errors() const { return FErrors; }

private:
  std::vector<TScanThreadBase*> FThrds;  // not owned once started: a stop hands them on
  std::shared_ptr<TScanErrorSink> FSink;
  QVector<TErrorItem> FErrors;           // in the order the reports came
};

/// "Scanning file %d of %d (%d%%)", the percentage rounded; empty when
/// total is 0.
[[nodiscard]] QString BatchScanningText(int32_t processed, int32_t total);
/// "Operation completed. %d files processed. %s" with "%d errors." as the
/// last part when there were errors.
[[nodiscard]] QString BatchCompletionText(int32_t total, int errorCount);
