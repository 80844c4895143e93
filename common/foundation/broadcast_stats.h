#pragma once

class THxThread;

/// The station's current listener total, for the "%listeners" title macro.
/// Only the host's broadcast code runs a statistics thread that writes it;
/// these programs never start one, so the count stays 0.
///
/// Threads: GetListenerCount from any thread (read side of the unit's
/// multi-reader lock). Start-up, shut-down and the thread hand-over belong
/// to the main thread.

/// The count; 0 before anything wrote it and outside start-up .. shut-down.
[[nodiscard]] int GetListenerCount();

/// Takes ownership of the broadcast code's statistics thread, which
/// StopStatsThread ends. The thread must not free itself. Nothing in these
/// programs has one to give.
void SetStatsThread(THxThread* thread);

/// Without a statistics thread nothing happens. Otherwise asks it to stop
/// and waits up to 250 ms: a thread that ended is freed, one still running
/// goes to the background terminator without waiting. The reference is
/// cleared either way.
void StopStatsThread();

/// Unit start-up: creates the lock. Run by the bootstrap.
void InitBroadcastStats();
/// Unit shut-down: StopStatsThread, then frees the lock.
void FinalizeBroadcastStats();
