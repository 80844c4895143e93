/*
 * Keeps one process-wide queue of calls for the main thread, guarded by a single mutex and
 * condition variable. Enqueue appends an item, counts a notice, wakes every waiter and posts at
 * most one pending wake call to the Qt application, which drains the queue through
 * CheckSynchronize. A synchronous caller shares a state with the main thread, which marks it
 * Started before the call and Done after it, storing any exception for the waiter to rethrow. A
 * main thread blocked in WaitForMainThreadWork drains the queue itself between short waits.
 */
#include "foundation/hx_mainthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Shared by the waiter and the main thread, so it lives as long as either still needs it. Started
// and Cancelled are set under FLock and exclude each other: the main thread skips a cancelled
// item, and a started one can no longer be cancelled.
struct TSyncState {
  bool Done = false;
  bool Started = false;    // the main thread has taken the call
  bool Cancelled = false;  // the waiter gave up before it started
  std::exception_ptr Error;
};

struct TItem {
  TMainThreadProc Proc;
  std::shared_ptr<TSyncState> Sync;  // null for queued calls
};

// FLock guards FItems, the sync states' fields and FNotifyCount; FCond signals
// both finished synchronous calls (to workers) and new work (to a waiting
// main thread).
struct TQueueState {
  std::mutex FLock;
  std::condition_variable FCond;
  std::deque<TItem> FItems;
  // Counts every enqueue and every NotifyMainThreadWaiters call; a waiter compares it with an
  // earlier reading to tell whether a notice came in between.
  uint64_t FNotifyCount = 0;
  // True from posting a wake call until it runs, so a burst of enqueues posts only one.
  std::atomic<bool> FWakePosted{false};
  std::atomic<bool> FMainMarked{false};
  std::thread::id FMainId;
};

std::atomic<void (*)()> gNotifyHook{nullptr};

TQueueState& State() {
  static TQueueState state;
  return state;
}

void PostWake() {
  TQueueState& s = State();
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object nothing is posted; the items then wait for a main thread that
  // calls CheckSynchronize itself.
  if (app == nullptr) return;
  if (s.FWakePosted.exchange(true)) return;
  QMetaObject::invokeMethod(
      app,
      [] {
        // Cleared before the drain, so an item enqueued while it runs posts a new wake instead of
        // being missed.
        State().FWakePosted = false;
        CheckSynchronize();
      },
      Qt::QueuedConnection);
}

void Enqueue(TItem item) {
  TQueueState& s = State();
  {
    std::lock_guard<std::mutex> g(s.FLock);
    s.FItems.push_back(std::move(item));
    ++s.FNotifyCount;
  }
  s.FCond.notify_all();
  PostWake();
}

}  // namespace

void MarkMainThread() {
  TQueueState& s = State();
  s.FMainId = std::this_thread::get_id();
  s.FMainMarked = true;
}

bool IsMainThread() {
  TQueueState& s = State();
  if (s.FMainMarked) return std::this_thread::get_id() == s.FMainId;
  if (QCoreApplication* app = QCoreApplication::instance())
    return QThread::currentThread() == app->thread();
  // With neither a mark nor an application object, the first caller is marked and stays the main
  // thread.
  MarkMainThread();
  return true;
}

void Synchronize(TMainThreadProc proc) {
  if (IsMainThread()) {
    proc();
    return;
  }
  auto sync = std::make_shared<TSyncState>();
  Enqueue({std::move(proc), sync});
  TQueueState& s = State();
  std::unique_lock<std::mutex> g(s.FLock);
  // FCond also wakes for other items and notices; the predicate keeps waiting until this call is
  // Done.
  s.FCond.wait(g, [&] { return sync->Done; });
  if (sync->Error) std::rethrow_exception(sync->Error);
}

bool SynchronizeUnless(TMainThreadProc proc, const std::function<bool()>& cancelled) {
  auto appGone = [] {
    QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QCoreApplication::closingDown();
  };
  if (cancelled()) return false;
  if (IsMainThread()) {
    proc();
    return true;
  }
  if (appGone()) return false;
  auto sync = std::make_shared<TSyncState>();
  Enqueue({std::move(proc), sync});
  TQueueState& s = State();
  std::unique_lock<std::mutex> g(s.FLock);
  for (;;) {
    if (sync->Done) break;
    if (!sync->Started) {
      // cancelled() may take locks of its own: ask it without ours.
      g.unlock();
      const bool stop = cancelled() || appGone();
      g.lock();
      // Checked again under the lock: the main thread may have taken the call while the lock was
      // released.
      if (stop && !sync->Started && !sync->Done) {
        sync->Cancelled = true;
        return false;
      }
    }
    // The slice bounds the wait for an application that quits without a
    // notice; a cancel comes with one.
    s.FCond.wait_for(g, std::chrono::milliseconds(100));
  }
  if (sync->Error) std::rethrow_exception(sync->Error);
  return true;
}

void Queue(TMainThreadProc proc) {
  if (IsMainThread()) {
    proc();
    return;
  }
  Enqueue({std::move(proc), nullptr});
}

bool CheckSynchronize() {
  TQueueState& s = State();
  bool ranAny = false;
  for (;;) {
    TItem item;
    {
      std::lock_guard<std::mutex> g(s.FLock);
      if (s.FItems.empty()) break;
      item = std::move(s.FItems.front());
      s.FItems.pop_front();
      if (item.Sync) {
        // Its waiter has already returned false, so the item is dropped without running and
        // without touching ranAny.
        if (item.Sync->Cancelled) continue;
        item.Sync->Started = true;
      }
    }
    ranAny = true;
    std::exception_ptr error;
    try {
      item.Proc();
    } catch (...) {
      error = std::current_exception();
    }
    if (item.Sync) {
      {
        std::lock_guard<std::mutex> g(s.FLock);
        item.Sync->Error = error;
        // Error and Done are written under the same lock the waiter reads them with.
        item.Sync->Done = true;
      }
      s.FCond.notify_all();
    } else if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Unhandled error in a queued call: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "Unhandled error in a queued call\n");
      }
    }
  }
  return ranAny;
}

bool WaitForMainThreadWork(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  TQueueState& s = State();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    CheckSynchronize();
    // Read before done(): a notice that comes after done() looked is not
    // slept through.
    uint64_t seen;
    {
      std::lock_guard<std::mutex> g(s.FLock);
      seen = s.FNotifyCount;
    }
    if (done()) return true;
    std::unique_lock<std::mutex> g(s.FLock);
    // Items arrived after the drain above: drain again rather than sleep.
    if (!s.FItems.empty()) continue;
    // A short slice bounds the cost of a done() that changed without notice.
    const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    s.FCond.wait_until(g, slice, [&] { return s.FNotifyCount != seen; });
    // At the deadline, a last drain and one more look at done() decide the result.
    if (std::chrono::steady_clock::now() >= deadline) {
      g.unlock();
      CheckSynchronize();
      return done();
    }
  }
}

void SetMainThreadNotifyHookForTest(void (*hook)()) { gNotifyHook.store(hook); }

void NotifyMainThreadWaiters() {
  if (void (*hook)() = gNotifyHook.load()) hook();
  TQueueState& s = State();
  {
    std::lock_guard<std::mutex> g(s.FLock);
    // Counted under the lock, so a waiter between reading the count and sleeping cannot miss it.
    ++s.FNotifyCount;
  }
  s.FCond.notify_all();
}
