#pragma once

#include <chrono>
#include <functional>

/// The process-wide queue of calls that must run on the main thread.
///
/// Workers hand calls in with Synchronize (blocking) or Queue (fire and
/// forget). The queue is drained by CheckSynchronize on the main thread: the
/// Qt event loop does it through a posted call, and a main thread that waits
/// for a worker does it while it waits (WaitForMainThreadWork), so a worker
/// blocked in Synchronize can never deadlock against it.
/// Never use Qt::BlockingQueuedConnection for this.

using TMainThreadProc = std::function<void()>;

/// Makes the calling thread the main thread. Called once at start-up, before
/// any worker exists; before that, the thread of the Qt application object
/// (or, without one, the first thread that asks) counts as the main thread.
void MarkMainThread();
[[nodiscard]] bool IsMainThread();

/// On the main thread runs proc at once; elsewhere runs it on the main thread
/// and blocks until it has run. An exception thrown by proc is rethrown in
/// the calling thread.
void Synchronize(TMainThreadProc proc);

/// Synchronize that gives up: cancelled() is asked before the call and
/// whenever waiters are woken (NotifyMainThreadWaiters, which THxThread's
/// Terminate calls); once it is true, or the application object is going
/// away, a call that has not begun is dropped and false is returned at once.
/// A call that the main thread has begun is waited for (it is short). True
/// when proc ran; its exception is rethrown. A worker blocked here therefore
/// never holds up a terminator at exit, when the main loop no longer runs.
/// On the main thread proc runs at once unless cancelled() is true.
bool SynchronizeUnless(TMainThreadProc proc, const std::function<bool()>& cancelled);

/// On the main thread runs proc at once; elsewhere appends it to the queue and
/// returns. Queued calls run in the order they were queued.
void Queue(TMainThreadProc proc);

/// Main thread only: runs every call queued so far. Returns true when at
/// least one ran. An exception escaping a queued call is reported on stderr
/// and dropped (the event loop cannot carry it).
bool CheckSynchronize();

/// Main thread only: waits until done() is true or the timeout passes,
/// running queued calls meanwhile. done() is checked after every queued call
/// and whenever NotifyMainThreadWaiters() is called. Returns done().
bool WaitForMainThreadWork(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout);

/// Wakes a main thread inside WaitForMainThreadWork to check its condition.
void NotifyMainThreadWaiters();

/// Test seam: hook runs at the start of every NotifyMainThreadWaiters, on
/// the caller's thread (null: none).
void SetMainThreadNotifyHookForTest(void (*hook)());
