#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>

#include "foundation/hx_inifile.h"

/// Appends text lines to a log file without making the caller wait for the
/// disk. Callers queue lines under a short lock; the writer thread
/// ("LogWriter") appends everything queued within one cycle in one write and
/// rolls the file over to the "_prv" name when it passes its size limit.
///
/// Each log file has exactly one TLog: the writer is the only thread that
/// touches the file. Owned by whoever creates it; Log() may be called from
/// any thread, the destructor from the owner's thread (the main thread is
/// safe: it keeps running queued main-thread calls while it waits).
class TLog {
public:
  /// Starts the writer. maxSizeMiB <= 0 means no size limit. A new file starts
  /// with the byte-order mark of encoding (none for teAnsi). Throws EThread
  /// when the writer cannot be started.
  TLog(const QString& fileName, int maxSizeMiB, TTextEncoding encoding);
  /// Asks the writer to finish and waits up to 10 s for it in the background
  /// terminator; every line queued before still reaches the file. A folder
  /// that was there and is gone by then is not made again: the lines are lost.
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  /// Queues s, as "[yyyy-mm-dd hh:nn:ss] s" (local time; the colons are the
  /// locale's time separator) when appendDateTime, and returns at once.
  /// Throws Exception "Log writer not initialized." when there is no writer.
  void Log(const QString& s, bool appendDateTime = true);

  const QString& FileName() const noexcept { return FFileName; }

  /// Test seam: the writer's pause between cycles for every log (0 or less:
  /// back to 100 ms); a long one keeps lines queued until the log is closed.
  static void SetCyclePauseForTest(std::chrono::milliseconds pause);

private:
  class TLogWriter;

  const QString FFileName;
  const QString FTimeSeparator;  // the locale's, read once at creation
  TLogWriter* FWriter = nullptr;  // handed to the background terminator on destruction
};

/// The file's size in bytes; 0 when it cannot be opened for reading.
[[nodiscard]] qint64 GetLogFileSize(const QString& fileName);
/// The previous generation: "_prv" before the extension of the name
/// (Log/databaselog.txt gives Log/databaselog_prv.txt), or appended when the
/// name has none.
[[nodiscard]] QString GetPreviousLogName(const QString& fileName);
/// When the file is larger than limitMiB x 1048576 bytes, it replaces the
/// previous generation. Failures are ignored: the next write starts a new file.
void RotateLogFile(const QString& fileName, int limitMiB);
