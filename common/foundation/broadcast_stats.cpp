#include "foundation/broadcast_stats.h"

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "foundation/hx_mainthread.h"
#include "foundation/hx_thread.h"

namespace {

// gLock (created at start-up) guards gListenerCount. gStatsThread is main
// thread only.
std::unique_ptr<std::shared_mutex> gLock;
int gListenerCount = 0;
THxThread* gStatsThread = nullptr;

constexpr auto kStopWait = std::chrono::milliseconds(250);

}  // namespace

int GetListenerCount() {
  // Outside start-up .. shut-down there is no lock and no writer.
  if (!gLock) return 0;
  std::shared_lock lock(*gLock);
  return gListenerCount;
}

void SetStatsThread(THxThread* thread) {
  // Freed here or by the terminator: a self-freeing thread would be freed twice.
  VERIFY_OR_DEBUG_ASSERT(!thread || !thread->FreeOnTerminate()) { return; }
  if (gStatsThread && gStatsThread != thread) StopStatsThread();
  gStatsThread = thread;
}

void StopStatsThread() {
  THxThread* thread = gStatsThread;
  if (!thread) return;
  gStatsThread = nullptr;
  thread->Terminate();
  // Queued main-thread calls keep running meanwhile, so a thread blocked in
  // Synchronize can still finish within the wait.
  const auto finished = [thread] { return thread->Finished(); };
  if (IsMainThread()) {
    WaitForMainThreadWork(finished, kStopWait);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (!finished() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (thread->Finished()) {
    thread->WaitFor();
    delete thread;
  } else {
    TerminateThreadInBackground(thread, 0);
  }
}

void InitBroadcastStats() {
  if (!gLock) gLock = std::make_unique<std::shared_mutex>();
}

void FinalizeBroadcastStats() {
  StopStatsThread();
  gLock.reset();
}
