/*
 * Splits a file list into per-thread slices, hands their indexes out without locks, and runs
 * worker threads that process each index and count it in two process-wide atomics.
 * TBatchRun::Start builds the slices, one shared TSliceHandout and one factory-made thread per
 * slice, sets the total, then starts the threads. Each thread's Execute pulls indexes until none
 * remain and reports throws through the sink on the main thread. Stop detaches the sink and hands
 * the threads off without waiting.
 */
#include "thrd_process.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "foundation/hx_math.h"

namespace {

std::atomic<int32_t> gProcessed{0};
std::atomic<int32_t> gTotal{0};

}  // namespace

std::vector<TFileSlice> SliceFiles(int count, int threads) {
  threads = std::max(threads, 1);
  count = std::max(count, 0);
  std::vector<TFileSlice> slices;
  slices.reserve(static_cast<size_t>(threads));
  int i = 0;
  for (int k = 1; k <= threads; ++k) {
    // Example, 10 files over 4 threads: count/threads is 2, so the slices are 0..2, 3..5, 6..8 and
    // 9..9.
    int last = k == threads ? count - 1 : i + count / threads;
    last = std::min(last, count - 1);
    slices.push_back({i, last});
    // Once the list is used up, i stays at count and later slices come out empty (First = count,
    // Last = count-1); with count 0 every slice is {0,-1}.
    i = std::max(i, last + 1);
  }
  return slices;
}

namespace {

// Front and end share one word, so a single compare-exchange sees both the owner's front claim and
// a taker's end claim, and a slice's last file goes to only one of them.
constexpr uint64_t Pack(uint32_t front, uint32_t end) { return uint64_t(end) << 32 | front; }
constexpr uint32_t FrontOf(uint64_t v) { return uint32_t(v); }
constexpr uint32_t EndOf(uint64_t v) { return uint32_t(v >> 32); }

}  // namespace

TSliceHandout::TSliceHandout(const std::vector<TFileSlice>& slices)
    : FCount(static_cast<int>(slices.size())), FLeft(std::make_unique<TLeft[]>(slices.size())) {
  // Empty slices keep the zero word, where front equals end, which Next reads as nothing left.
  for (size_t k = 0; k < slices.size(); ++k)
    if (slices[k].Count() > 0)
      FLeft[k].V.store(Pack(uint32_t(slices[k].First), uint32_t(slices[k].Last + 1)));
}

int TSliceHandout::Next(int slice) {
  if (slice >= 0 && slice < FCount) {
    std::atomic<uint64_t>& own = FLeft[slice].V;
    // A failed exchange reloads v, so the loop retries until it claims the front or finds the
    // slice emptied by takers.
    for (uint64_t v = own.load(); FrontOf(v) < EndOf(v);)
      if (own.compare_exchange_weak(v, Pack(FrontOf(v) + 1, EndOf(v)))) return int(FrontOf(v));
  }
  for (;;) {
    int most = -1;
    uint64_t mostV = 0;
    for (int k = 0; k < FCount; ++k) {
      const uint64_t v = FLeft[k].V.load();
      // mostV starts at zero, so the first slice with any file left wins and a later one only when
      // it has strictly more; ties keep the lower index.
      if (EndOf(v) - FrontOf(v) > EndOf(mostV) - FrontOf(mostV) && FrontOf(v) < EndOf(v)) {
        most = k;
        mostV = v;
      }
    }
    if (most < 0) return -1;
    // If the chosen slice changed since the scan, the exchange fails and the whole scan is redone.
    if (FLeft[most].V.compare_exchange_strong(mostV, Pack(FrontOf(mostV), EndOf(mostV) - 1)))
      return int(EndOf(mostV) - 1);
  }
}

int LogicalProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int BatchThreadCount(int fileCount) { return fileCount < 50 ? 1 : LogicalProcessorCount(); }

void ResetBatchProgress(int32_t total) {
  gProcessed = 0;
  gTotal = total;
}
void SetBatchTotal(int32_t total) { gTotal = total; }
void IncrementBatchProcessed() { gProcessed.fetch_add(1); }
int32_t BatchProcessed() { return gProcessed.load(); }
int32_t BatchTotal() { return gTotal.load(); }

TScanThreadBase::TScanThreadBase(const QString& debugName, QStringList files, bool skipAlready, bool remove,
                                 std::shared_ptr<TScanErrorSink> onError)
    : THxThread(true, debugName),
      FL(std::move(files)),
      FDebugName(debugName),
      FSkipAlready(skipAlready),
      FRemove(remove),
      FOnError(std::move(onError)) {}

TScanThreadBase::~TScanThreadBase() { TerminateAndWait(); }

bool TScanThreadBase::StopTest(void* thread) { return static_cast<TScanThreadBase*>(thread)->Terminated(); }

void TScanThreadBase::ShareSlices(std::shared_ptr<TSliceHandout> handout, int slice) {
  FHandout = std::move(handout);
  FSlice = slice;
}

void TScanThreadBase::Execute() {
  // Our decode streams never touch a sound device and need no per-thread
  // set-up, so there is no device to choose here.
  int next = 0;
  auto take = [&] { return FHandout ? FHandout->Next(FSlice) : next < FL.size() ? next++ : -1; };
  for (int i; !Terminated() && (i = take()) >= 0 && i < FL.size();) {
    try {
      ProcessFile(i);
    } catch (const std::exception& e) {
      // Counted all the same: a run whose count never reaches the total
      // would never finish.
      ReportError(false, FL[i], QString::fromUtf8(e.what()));
    } catch (...) {
      ReportError(false, FL[i], QStringLiteral("unknown error"));
    }
    // A thread told to terminate leaves its last file uncounted, so a stopped run's threads cannot
    // move the counters of the next run.
    if (!Terminated()) IncrementBatchProcessed();
  }
}

void TScanThreadBase::ReportError(bool success, const QString& fileName, const QString& text) {
  if (success || !FOnError || Terminated()) return;
  // The copy keeps the sink alive inside the queued call even if the run drops its own pointer
  // meanwhile.
  std::shared_ptr<TScanErrorSink> sink = FOnError;
  Synchronize([this, sink, fileName, text] {
    if (!Terminated()) sink->Deliver(this, fileName, text);
  });
}

// ------------------------------------------------------------ the run

TBatchRun::~TBatchRun() { Stop(); }

int TBatchRun::Start(const QStringList& files, const TFactory& factory, int threads) {
  Stop();
  FErrors.clear();
  const int n = static_cast<int>(files.size());
  if (threads < 1) threads = BatchThreadCount(n);
  ResetBatchProgress(0);
  // The handler writes FErrors directly, which holds because Deliver runs on the main thread, like
  // every TBatchRun call.
  FSink = std::make_shared<TScanErrorSink>([this](TScanThreadBase*, const QString& fn, const QString& text) {
    FErrors.push_back({fn, text});
  });
  auto handout = std::make_shared<TSliceHandout>(SliceFiles(n, threads));
  for (int k = 0; k < handout->SliceCount(); ++k) {
    TScanThreadBase* t = factory(files, FSink);
    // A slice without a thread is still processed as long as another thread exists, since that
    // thread takes its files through the handout.
    VERIFY_OR_DEBUG_ASSERT(t) { continue; }
    t->ShareSlices(handout, k);
    FThrds.push_back(t);
  }
  // The total goes in before any thread runs, so no poll sees a run done
  // that has not begun.
  SetBatchTotal(n);
  for (TScanThreadBase* t : FThrds) t->Start();
  return ThreadCount();
}

void TBatchRun::Stop() {
  if (FSink) FSink->Detach();
  FSink.reset();
  // Told here, not by the terminator later: no file may begin after a stop.
  for (TScanThreadBase* t : FThrds) t->Terminate();
  for (TScanThreadBase* t : FThrds) TerminateThreadInBackground(t, 0);
  FThrds.clear();
}

QString BatchScanningText(int32_t processed, int32_t total) {
  if (total == 0) return QString();
  // Example: 2 of 3 gives 66.67, shown as 67.
  const int32_t percent = DelphiRound32(double(processed) * 100.0 / double(total));
  return QStringLiteral("Scanning file %1 of %2 (%3%)").arg(processed).arg(total).arg(percent);
}

QString BatchCompletionText(int32_t total, int errorCount) {
  // Without errors the last argument is empty, so the text ends with a blank after "processed.".
  const QString errors = errorCount > 0 ? QStringLiteral("%1 errors.").arg(errorCount) : QString();
  return QStringLiteral("Operation completed. %1 files processed. %2").arg(total).arg(errors);
}
