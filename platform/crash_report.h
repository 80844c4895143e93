#pragma once

#include <cstddef>

/// Crash reports: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
/// and so std::terminate and failed asserts) composes a report with the
/// reason and a backtrace and hands its text to the program's writer; the
/// process then dies of the same signal, as it would have without us. A
/// watchdog can also report a main thread that stopped serving its event
/// loop, with that thread's backtrace; the program then runs on.
///
/// The writer runs inside a signal handler: it may only make
/// async-signal-safe calls (open, write, close, time; no allocation, no
/// locks, no Qt). It gets the whole report at once.
///
/// Order: InstallCrashReporter on the main thread before any worker starts,
/// optionally StartFreezeWatchdog once the event loop is about to run;
/// StopFreezeWatchdog and UninstallCrashReporter at exit.

using TCrashReportWriter = void (*)(const char* text, size_t length);

/// A local time of day broken into its fields.
struct TCrashTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
/// The local time now, async-signal-safe: the offset from UTC is the one
/// found at InstallCrashReporter (a change of daylight saving time since is
/// not seen).
[[nodiscard]] TCrashTime CrashLocalTime();

/// Installs the handlers (on an alternate stack, so a stack overflow is
/// reported too). programName heads each report. Loads what the backtrace
/// needs now, so the handler never has to.
void InstallCrashReporter(TCrashReportWriter writer, const char* programName);
/// Restores the default actions; the writer is no longer called.
void UninstallCrashReporter();

/// Starts watching the calling thread (the main thread, with a Qt event
/// loop): when it has not served its loop for timeoutMs, one report is
/// written ("not responding"), and again only after it recovered.
void StartFreezeWatchdog(int timeoutMs);
void StopFreezeWatchdog();
