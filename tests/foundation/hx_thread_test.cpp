#include "foundation/hx_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "foundation/BaseType.h"
#include "support/test_printers.h"

namespace {

using namespace std::chrono_literals;

TEST(HxQueue, KeepsNewestItemsOldestFirst) {
  THxQueue<int> q;
  q.SetSize(3);
  for (int v : {1, 2, 3, 4}) q.Add(v);
  ASSERT_EQ(q.Count(), 3);
  EXPECT_EQ(q[0], 2);
  EXPECT_EQ(q[1], 3);
  EXPECT_EQ(q[2], 4);
  q.SetItem(0, 9);
  EXPECT_EQ(q[0], 9);
}

TEST(HxQueue, ResizeKeepsOnlyForSameCapacity) {
  THxQueue<TBOListeners> q;
  q.SetSize(3);
  q.Add({7, 0.5});
  EXPECT_EQ(q.Count(), 1);
  q.SetSize(3);
  EXPECT_EQ(q.Count(), 1);
  EXPECT_EQ(q[0].L, 7);
  q.SetSize(5);
  EXPECT_EQ(q.Count(), 0);
}

TEST(HxQueue, ErrorsForZeroSizeAndBadIndex) {
  THxQueue<int> q;
  try {
    q.Add(1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Queue size is zero."));
  }
  EXPECT_THROW(q.GetItem(0), EListError);  // no division by a zero capacity
  q.SetSize(4);
  q.Add(1);
  try {
    q.GetItem(2);  // a stale slot past Count()
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Index out of range (2 2/0/4)"));
  }
}

/// Counts its runs and destruction; optionally synchronizes with the main thread.
class TProbeThread : public THxThread {
public:
  TProbeThread(bool suspended, std::atomic<int>* destroyed, bool syncWithMain = false)
      : THxThread(suspended, QStringLiteral("ProbeThreadWithALongName")),
        FDestroyed(destroyed), FSync(syncWithMain) {}
  ~TProbeThread() override {
    TerminateAndWait();
    if (FDestroyed) ++*FDestroyed;
  }
  std::atomic<bool> FRanOnMain{false};

protected:
  void Execute() override {
    if (FSync) Synchronize([this] { FRanOnMain = IsMainThread(); });
    while (!Terminated()) std::this_thread::sleep_for(1ms);
    SetReturnValue(42);
  }

private:
  std::atomic<int>* FDestroyed;
  bool FSync;
};

TEST(HxThread, LaunchStartsUnlessSuspendedAndWaitForSyncsWithoutDeadlock) {
  auto t = std::unique_ptr<TProbeThread>(THxThread::Launch<TProbeThread>(false, nullptr, true));
  EXPECT_TRUE(t->Started());
  // The worker's Synchronize must run while this (main) thread waits for it.
  std::this_thread::sleep_for(20ms);
  t->Terminate();
  EXPECT_EQ(t->WaitFor(), 42);
  EXPECT_TRUE(t->FRanOnMain);

  auto s = std::unique_ptr<TProbeThread>(THxThread::Launch<TProbeThread>(true, nullptr));
  EXPECT_FALSE(s->Started());
  EXPECT_TRUE(s->WasCreatedSuspended());
}

TEST(HxThread, RefusedStartReportsFlags) {
  TProbeThread t(true, nullptr);
  THxThread::SetStartFaultForTest(EAGAIN);
  try {
    t.Start();
    THxThread::SetStartFaultForTest(0);
    FAIL();
  } catch (const EThread& e) {
    THxThread::SetStartFaultForTest(0);
    EXPECT_EQ(e.Message(), QStringLiteral("Thread start failed (F=0 Ex=0 LE=11 H=0 SP=1 ST=0)"));
  }
  t.Start();
  EXPECT_THROW(t.Start(), EThread);  // a second start is refused too
}

TEST(HxThread, FatalExceptionIsKept) {
  class TThrower : public THxThread {
  protected:
    void Execute() override { throw EConvertError(QStringLiteral("bad value")); }
  } t;
  t.Start();
  t.WaitFor();
  EXPECT_EQ(t.FatalExceptionText(), QStringLiteral("bad value"));
}

TEST(HxThread, TerminateInBackgroundFreesOnceLater) {
  std::atomic<int> destroyed{0};
  // Self-freeing thread: taken over, so it is deleted exactly once.
  auto* t = THxThread::Launch<TProbeThread>(false, &destroyed);
  t->SetFreeOnTerminate(true);
  TerminateThreadInBackground(t, 0);
  EXPECT_TRUE(FinishBackgroundTerminators(10s));
  EXPECT_EQ(destroyed.load(), 1);

  auto* u = THxThread::Launch<TProbeThread>(false, &destroyed, true);
  TerminateThreadInBackground(u, 10000);  // waits; its Synchronize runs meanwhile
  EXPECT_EQ(destroyed.load(), 2);
  TerminateThreadInBackground(nullptr, 100);
}

namespace terminator_exit {
// Set while a background terminator is inside a wake of the main thread's
// waiters, which it holds for a while.
std::atomic<bool> gWaking{false};
void SlowWakeOnTerminator() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  if (std::string(name) != "ThreadBackgroun") return;  // the system's 15 bytes
  gWaking = true;
  std::this_thread::sleep_for(150ms);
  gWaking = false;
}
}  // namespace terminator_exit

TEST(HxThread, TheExitWaitReturnsOnlyWhenTheTerminatorsAreDoneWithSharedState) {
  // Once the exit wait returns the process may end and its static objects
  // go, the main thread's queue among them: no terminator may still use it.
  using terminator_exit::gWaking;
  SetMainThreadNotifyHookForTest(&terminator_exit::SlowWakeOnTerminator);
  for (bool onMain : {true, false}) {
    TerminateThreadInBackground(THxThread::Launch<TProbeThread>(false, nullptr), 0);
    bool finished = false, wakingAtReturn = true;
    auto wait = [&] {
      finished = FinishBackgroundTerminators(10s);
      // A little later, so a terminator that is only on its way there is seen.
      std::this_thread::sleep_for(20ms);
      wakingAtReturn = gWaking.load();
    };
    if (onMain) {
      wait();
    } else {
      std::thread waiter(wait);
      waiter.join();
    }
    EXPECT_TRUE(finished);
    EXPECT_FALSE(wakingAtReturn) << (onMain ? "main thread" : "worker") << ": a terminator still wakes the waiters";
    while (gWaking.load()) std::this_thread::sleep_for(1ms);
  }
  SetMainThreadNotifyHookForTest(nullptr);
}

TEST(HxThread, AnonymousThreadRunsAndFreesItself) {
  std::atomic<bool> ran{false};
  THxThread* t = THxThread::CreateAnonymousThread([&] { ran = true; }, QStringLiteral("Anon"));
  EXPECT_TRUE(t->FreeOnTerminate());
  t->Start();
  EXPECT_TRUE(WaitForMainThreadWork([&] { return ran.load(); }, 10s));
}

}  // namespace
