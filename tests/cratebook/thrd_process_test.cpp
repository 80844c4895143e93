// The batch run: slicing, progress, errors and stopping, on a fake analysis.
#include "thrd_process.h"

#include <gtest/gtest.h>

#include <QSet>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/hx_mainthread.h"
#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Each slice holds ceil(count / threads) files in list order and the last takes what is left: 50
// over 4 gives 13, 13, 13, 11; 50 over 16 gives twelve 4s, a 2 and three empty slices; 0 threads
// counts as 1.
TEST(SliceFiles, EveryFileOnceInOrderWithThePinnedSliceLengths) {
  struct TCase {
    int Count, Threads;
    std::vector<int> Lengths;
  };
  const TCase cases[] = {
      {50, 4, {13, 13, 13, 11}},
      {49, 1, {49}},
      {0, 4, {0, 0, 0, 0}},
      {3, 4, {1, 1, 1, 0}},
      {50, 16, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 0, 0, 0}},
      {1000, 7, {143, 143, 143, 143, 143, 143, 142}},
      {5, 0, {5}},
  };
  for (const TCase& c : cases) {
    const std::vector<TFileSlice> slices = SliceFiles(c.Count, c.Threads);
    std::vector<int> lengths;
    int next = 0;
    for (const TFileSlice& s : slices) {
      lengths.push_back(s.Count());
      // Empty slices have no First to check; every other slice must begin right after the one
      // before, and the last must end at Count - 1.
      if (s.Count() > 0) {
        EXPECT_EQ(s.First, next) << c.Count << " over " << c.Threads;
        next = s.Last + 1;
      }
    }
    EXPECT_EQ(lengths, c.Lengths) << c.Count << " over " << c.Threads;
    EXPECT_EQ(next, c.Count);
  }
}

// A slice's own thread goes front to back; a thread with nothing left takes
// from the back of the slice with the most left.
TEST(SliceHandout, OwnFilesInOrderThenTheLastOfTheLongestSlice) {
  // Slices are given as First, Last, and {7, 6} is empty. Slice 2 starts by taking 4, the back of
  // slice 0, which has 5 left against slice 1's 2. Once its own 5 and 6 are gone, slice 1 takes 3;
  // then slice 2 takes 2 and 1, and nothing is left.
  TSliceHandout h({{0, 4}, {5, 6}, {7, 6}});
  std::vector<int> got;
  for (int slice : {2, 1, 0, 1, 1, 2, 2, 0, 1, 2})
    got.push_back(h.Next(slice));
  EXPECT_EQ(got, (std::vector<int>{4, 5, 0, 6, 3, 2, 1, -1, -1, -1}));
  EXPECT_EQ(h.Next(0), -1);
  EXPECT_EQ(h.Next(7), -1) << "no such slice, nothing left";
}

TEST(SliceHandout, ThreadsTakingAtOnceGetEveryFileExactlyOnce) {
  constexpr int kFiles = 20000;
  const std::vector<TFileSlice> slices = SliceFiles(kFiles, 8);
  TSliceHandout h(slices);
  // One counter per file; after all threads join, every counter must be exactly 1.
  std::vector<std::atomic<int>> taken(kFiles);
  std::vector<std::thread> pool;
  std::atomic<bool> ordered{true};
  for (int k = 0; k < 8; ++k)
    pool.emplace_back([&, k] {
      int lastOwn = -1;
      for (int i; (i = h.Next(k)) >= 0;) {
        taken[size_t(i)].fetch_add(1);
        // Only the files from a thread's own slice must ascend; files taken from other slices come
        // from their back.
        if (i >= slices[size_t(k)].First && i <= slices[size_t(k)].Last) {
          if (i < lastOwn) ordered = false;
          lastOwn = i;
        }
        // Uneven work, so that threads run out at different times.
        if (k == 0) std::this_thread::yield();
      }
    });
  for (auto& t : pool) t.join();
  int wrong = 0;
  for (const auto& t : taken) wrong += t.load() != 1;
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(ordered) << "a thread's own files come in list order";
}

TEST(BatchThreadCount, OneThreadUnderFiftyFiles) {
  EXPECT_EQ(BatchThreadCount(0), 1);
  EXPECT_EQ(BatchThreadCount(49), 1);
  EXPECT_EQ(BatchThreadCount(50), LogicalProcessorCount());
}

TEST(BatchTexts, ProgressIsRoundedAndErrorsAreCounted) {
  // 1 of 3 is 33.3 % and 2 of 3 is 66.7 %, rounded to 33 and 67; 1 of 8 is exactly 12.5, which
  // rounds to the even 12.
  EXPECT_EQ(BatchScanningText(1, 3), u"Scanning file 1 of 3 (33%)"_s);
  EXPECT_EQ(BatchScanningText(2, 3), u"Scanning file 2 of 3 (67%)"_s);
  EXPECT_EQ(BatchScanningText(1, 8), u"Scanning file 1 of 8 (12%)"_s) << "halves to even";
  EXPECT_EQ(BatchScanningText(0, 0), QString());
  // With no errors the completion text ends in a space where the error count would go.
  EXPECT_EQ(BatchCompletionText(0, 0), u"Operation completed. 0 files processed. "_s);
  EXPECT_EQ(BatchCompletionText(12, 2), u"Operation completed. 12 files processed. 2 errors."_s);
}

/// What the fake analyses share with the test.
struct TFakeLog {
  // Fake threads touch the fields below only under this lock; Cond wakes a thread held on Block
  // once Released is set.
  std::mutex Lock;
  std::condition_variable Cond;
  QStringList Processed;     // every file begun
  QSet<QString> Fail;        // report an error for these
  QSet<QString> Throw;       // throw on these
  QString Block;             // wait on this one until Release
  bool Released = false;
  QSet<QString> ThreadNames;

  // Released is set under the lock so a waiting thread cannot miss it; the notification follows
  // outside the lock.
  void Release() {
    {
      std::lock_guard<std::mutex> g(Lock);
      Released = true;
    }
    Cond.notify_all();
  }
  bool Began(const QString& fn) {
    std::lock_guard<std::mutex> g(Lock);
    return Processed.contains(fn);
  }
};

class TFakeThread final : public TScanThreadBase {
public:
  TFakeThread(TFakeLog& log, QStringList files, std::shared_ptr<TScanErrorSink> sink)
      : TScanThreadBase(u"TScanThread-FK"_s, std::move(files), false, false, std::move(sink)), FLog(log) {}

protected:
  void ProcessFile(int index) override {
    const QString& fn = FL[index];
    {
      std::unique_lock<std::mutex> g(FLog.Lock);
      FLog.Processed << fn;
      FLog.ThreadNames << Name();
      // wait gives up the lock while it blocks, so Release can take it; the thread stays on this
      // file until then.
      if (fn == FLog.Block) FLog.Cond.wait(g, [&] { return FLog.Released; });
    }
    // A throw becomes this file's error with the exception's message, as the first run test
    // checks.
    if (FLog.Throw.contains(fn)) throw EListError(u"list index out of bounds"_s);
    // The first argument is true for files not in Fail, and those leave no entry in the run's
    // errors.
    ReportError(!FLog.Fail.contains(fn), fn, u"read error"_s);
  }

private:
  TFakeLog& FLog;
};

QStringList Files(int n) {
  QStringList l;
  // Three-digit zero-padded names, so sorting the strings restores list order.
  for (int i = 0; i < n; ++i) l << u"/music/%1.mp3"_s.arg(i, 3, 10, QChar(u'0'));
  return l;
}

TBatchRun::TFactory Fake(TFakeLog& log) {
  return [&log](QStringList files, std::shared_ptr<TScanErrorSink> sink) {
    return new TFakeThread(log, std::move(files), std::move(sink));
  };
}

bool WaitDone() { return WaitForMainThreadWork([] { return TBatchRun::Done(); }, 10s); }

class BatchRunTest : public ::testing::Test {
protected:
  // Releases any thread still held on Block, then expects the background terminators to finish
  // within 10 s.
  void TearDown() override {
    FLog.Release();
    EXPECT_TRUE(FinishBackgroundTerminators(10s));
  }
  TFakeLog FLog;
};

TEST_F(BatchRunTest, EveryFileIsCountedAndTheErrorsComeInTheirOrder) {
  FLog.Fail = {u"/music/003.mp3"_s, u"/music/017.mp3"_s};
  FLog.Throw = {u"/music/009.mp3"_s};
  TBatchRun run;
  // 20 files are under 50, so the default count is one thread and files run in list order.
  EXPECT_EQ(run.Start(Files(20), Fake(FLog)), 1) << "under 50 files one thread";
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(BatchProcessed(), 20);
  EXPECT_EQ(BatchTotal(), 20);
  EXPECT_EQ(FLog.Processed, Files(20));
  EXPECT_EQ(FLog.ThreadNames, QSet<QString>{u"TScanThread-FK"_s});
  ASSERT_EQ(run.Errors().size(), 3);
  EXPECT_EQ(run.Errors()[0].FN, u"/music/003.mp3"_s);
  EXPECT_EQ(run.Errors()[0].Err, u"read error"_s);
  EXPECT_EQ(run.Errors()[1].FN, u"/music/009.mp3"_s);
  EXPECT_EQ(run.Errors()[1].Err, u"list index out of bounds"_s) << "a throw is the file's error, the run goes on";
  EXPECT_EQ(run.Errors()[2].FN, u"/music/017.mp3"_s);
}

TEST_F(BatchRunTest, ManyFilesRunOnSeveralThreadsEachFileOnce) {
  TBatchRun run;
  EXPECT_EQ(run.Start(Files(50), Fake(FLog), 4), 4);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(BatchProcessed(), 50);
  QStringList seen = FLog.Processed;
  seen.sort();
  EXPECT_EQ(seen, Files(50));
}

TEST_F(BatchRunTest, AThreadHeldOnOneFileLeavesTheRestOfItsSliceToTheOthers) {
  FLog.Block = u"/music/000.mp3"_s;
  TBatchRun run;
  // 60 files over 3 threads make slices of 20, and the held first file blocks its thread, so the
  // others must finish its slice; 59 processed counts every file but the held one.
  ASSERT_EQ(run.Start(Files(60), Fake(FLog), 3), 3);
  // The first slice holds files 0 to 20; the other two threads do 1 to 20.
  // The held file's thread may start last on a loaded machine, so wait for
  // it to begin as well.
  EXPECT_TRUE(WaitForMainThreadWork(
      [&] { return BatchProcessed() == 59 && FLog.Began(u"/music/000.mp3"_s); }, 10s));
  {
    std::lock_guard<std::mutex> g(FLog.Lock);
    EXPECT_EQ(FLog.Processed.size(), 60) << "each file begun once";
  }
  FLog.Release();
  ASSERT_TRUE(WaitDone());
  QStringList seen = FLog.Processed;
  seen.sort();
  EXPECT_EQ(seen, Files(60));
}

TEST_F(BatchRunTest, AnEmptyListIsDoneAtOnce) {
  TBatchRun run;
  run.Start({}, Fake(FLog));
  // With no files the run is done at once, with no main-thread work to wait for.
  EXPECT_TRUE(TBatchRun::Done());
  EXPECT_EQ(BatchTotal(), 0);
  EXPECT_TRUE(run.Errors().isEmpty());
}

TEST_F(BatchRunTest, StopEndsTheRunWithinAFileAndTheNextStartCountsFromZero) {
  FLog.Block = u"/music/002.mp3"_s;
  FLog.Fail = {FLog.Block};
  TBatchRun run;
  run.Start(Files(10), Fake(FLog));
  ASSERT_TRUE(WaitForMainThreadWork([&] { return FLog.Began(FLog.Block); }, 10s));
  // Files 000 and 001 are counted, while 002 is held.
  EXPECT_EQ(BatchProcessed(), 2);
  run.Stop();
  EXPECT_EQ(run.ThreadCount(), 0);
  FLog.Release();  // the file in progress ends and reports its failure
  // Waits for the stopped thread to finish its file; CheckSynchronize then runs the pending
  // main-thread work, so any late report arrives before the checks below.
  ASSERT_TRUE(FinishBackgroundTerminators(10s));
  CheckSynchronize();
  EXPECT_EQ(BatchProcessed(), 2) << "the stopped file is not counted";
  EXPECT_FALSE(TBatchRun::Done());
  EXPECT_TRUE(run.Errors().isEmpty()) << "a stopped thread's report is dropped";
  EXPECT_EQ(FLog.Processed.size(), 3) << "no file begun after the stop";

  FLog.Processed.clear();
  FLog.Block.clear();
  run.Start(Files(4), Fake(FLog));
  // The new run may already be under way, but its count starts from zero and never passes its 4
  // files.
  EXPECT_LE(BatchProcessed(), 4);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(BatchProcessed(), 4);
  EXPECT_EQ(BatchTotal(), 4);
}

TEST_F(BatchRunTest, DestroyingARunningRunLeavesNoReportBehind) {
  FLog.Block = u"/music/000.mp3"_s;
  FLog.Fail = {FLog.Block};
  {
    TBatchRun run;
    run.Start(Files(3), Fake(FLog));
    ASSERT_TRUE(WaitForMainThreadWork([&] { return FLog.Began(FLog.Block); }, 10s));
  }
  FLog.Release();
  EXPECT_TRUE(FinishBackgroundTerminators(10s));
  CheckSynchronize();  // would reach the destroyed run's error list
  // Only the held file was begun: destroying the run stopped the thread before it took another.
  EXPECT_EQ(FLog.Processed.size(), 1);
}

}  // namespace
