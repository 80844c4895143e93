/*
 * Checks the broadcast-statistics thread slot. Stopping with no thread set does nothing. A thread
 * that honours the stop request is freed by StopStatsThread. A thread that ignores the request is
 * handed to a background terminator, which frees it once it ends.
 */
#include "foundation/broadcast_stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/hx_thread.h"

namespace {

/// Counts its own destruction, so the test sees who freed it.
class TStatsThread : public THxThread {
public:
  // With ignoreStop set, Execute keeps looping after termination is requested, until Release is
  // set.
  TStatsThread(std::atomic<bool>& freed, bool ignoreStop)
      : THxThread(true, QStringLiteral("StatsTest")), FFreed(freed), FIgnoreStop(ignoreStop) {}
  ~TStatsThread() override {
    TerminateAndWait();
    FFreed = true;
  }
  std::atomic<bool> Release{false};

protected:
  void Execute() override {
    while (!(Terminated() && !FIgnoreStop) && !Release)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

private:
  std::atomic<bool>& FFreed;
  const bool FIgnoreStop;
};

TEST(BroadcastStats, CountIsZeroAndStoppingWithoutThreadDoesNothing) {
  EXPECT_EQ(GetListenerCount(), 0);
  InitBroadcastStats();
  EXPECT_EQ(GetListenerCount(), 0);
  StopStatsThread();
  StopStatsThread();
  FinalizeBroadcastStats();
  EXPECT_EQ(GetListenerCount(), 0);
}

TEST(BroadcastStats, StoppedThreadIsFreedAndAStuckOneHandedOn) {
  InitBroadcastStats();
  std::atomic<bool> freed{false};
  auto* t = new TStatsThread(freed, false);
  t->Start();
  SetStatsThread(t);
  StopStatsThread();
  EXPECT_TRUE(freed);

  std::atomic<bool> stuckFreed{false};
  auto* stuck = new TStatsThread(stuckFreed, true);
  stuck->Start();
  SetStatsThread(stuck);
  FinalizeBroadcastStats();  // stops it: 250 ms, then the terminator owns it
  // It is still running, so it is not yet freed; setting Release lets it end so the terminator can
  // destroy it within the five-second wait.
  EXPECT_FALSE(stuckFreed);
  stuck->Release = true;
  EXPECT_TRUE(FinishBackgroundTerminators(std::chrono::seconds(5)));
  EXPECT_TRUE(stuckFreed);
}

}  // namespace
