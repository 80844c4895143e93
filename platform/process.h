#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <sys/types.h>

/// Starting programs from a Windows-style command line, without a shell.
///
/// The command line is split into a program and its arguments by the rules
/// Windows programs use, and the program is executed directly (searched in
/// PATH when it has no folder). Nothing in the text is ever interpreted by a
/// shell, so ";", "|", "$()" or quotes in a file name stay plain characters.
/// Any thread.

/// Splits a command line:
/// - the program is everything up to the first blank or tab, or, when it
///   begins with a double quote, up to the next double quote (backslashes
///   are literal in it);
/// - arguments are separated by blanks and tabs outside double quotes;
///   2n backslashes before a double quote give n backslashes and the quote
///   opens or closes a quoted part, 2n+1 give n backslashes and a literal
///   quote; other backslashes are literal; inside a quoted part a doubled
///   double quote gives one literal quote.
[[nodiscard]] QStringList SplitWindowsCommandLine(QStringView commandLine);

/// A started child process. A child that nobody waits for is reaped in the
/// background when its handle goes away, so no zombie is left behind.
class TProcessHandle {
public:
  TProcessHandle() = default;
  explicit TProcessHandle(pid_t pid) : FPid(pid) {}
  ~TProcessHandle() { Close(); }
  TProcessHandle(TProcessHandle&& other) noexcept : FPid(other.FPid) { other.FPid = 0; }
  TProcessHandle& operator=(TProcessHandle&& other) noexcept;
  TProcessHandle(const TProcessHandle&) = delete;
  TProcessHandle& operator=(const TProcessHandle&) = delete;

  pid_t Pid() const noexcept { return FPid; }
  bool IsValid() const noexcept { return FPid > 0; }
  /// Blocks until the child has ended; returns its exit code (128 + signal
  /// number when a signal ended it), -1 for an invalid handle.
  int WaitForExit();
  /// Gives up the handle; the child runs on and is reaped in the background.
  void Close();

private:
  pid_t FPid = 0;  // 0: no child
};

/// Starts argv[0] with the rest as arguments, in the current folder and
/// environment, with no descriptors beyond those without close-on-exec.
/// Returns 0 and sets process, or an errno value (ENOENT for a missing
/// program, also for an empty argv).
[[nodiscard]] int SpawnProcess(const QStringList& argv, TProcessHandle& process);
