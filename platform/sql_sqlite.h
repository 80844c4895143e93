#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <sys/types.h>
#include <vector>

#include "platform/sql_connection.h"

/// How an SQLite file is opened; an empty text or a 0 leaves the engine's
/// default.
struct TSqliteOptions {
  int BusyTimeoutMs = 0;  // ms a locked file is waited for
  int PageSize = 0;       // bytes; only takes effect on a new file
  QString JournalMode;    // "WAL", "DELETE", ...
  QString Synchronous;    // "NORMAL", "FULL", ...
  QString LockingMode;    // "NORMAL" or "EXCLUSIVE"
  bool ReadOnly = false;  // open an existing file for reading only
  /// In WAL mode, no commit runs the log's checkpoint: a thread of the
  /// connection does, on a second connection to the file (see
  /// TSqliteConnection). Ignored in other journal modes.
  bool BackgroundCheckpoint = false;
};

/// What has checkpointed the log of one open connection so far.
struct TSqliteCheckpointStats {
  int64_t BackgroundPasses = 0;  // checkpoints of the background thread that copied pages
  int64_t CommitPasses = 0;      // checkpoints run inside a commit, after the fall-back
  int64_t CatchUpWaits = 0;      // commits that waited for a pass so the log could start over
  bool FellBack = false;         // the background thread gave up; commits checkpoint again
};

class TSqliteCheckpointer;

/// Test seam, process-wide: every background checkpoint thread calls hook
/// before (false) and after (true) each of its passes. Empty: none.
void SetSqliteCheckpointPassHookForTest(std::function<void(bool passDone)> hook);

/// The SQLite driver on the sqlite3 C API.
///
/// Every open connection has the function LCASE(text) (the Unicode lower
/// case) and the collations and functions added with AddCollation and
/// AddFunction, which are installed again whenever the connection reopens.
/// Write transactions begin with BEGIN IMMEDIATE. The process's first open
/// turns SQLite's memory statistics off: with them on, every allocation of
/// every connection takes one process-wide mutex.
///
/// With BackgroundCheckpoint, the automatic checkpoint is off and a named,
/// low-priority thread started by Open checkpoints the log (PASSIVE, so it
/// never blocks the writer or readers) once it has grown past 1,000 pages;
/// Close stops and joins it before the connection closes. A log that keeps
/// growing past 16,000 pages because commits never pause makes the commit
/// that crosses it wait for one pass of the thread, so that the log can
/// start over. When the thread cannot open the file or its checkpoints keep
/// failing, it logs that once and commits checkpoint as SQLite's automatic
/// checkpoint would.
///
/// SQLite's locks are POSIX locks, and closing any descriptor of a file
/// drops every such lock the process holds on it: code elsewhere in the
/// process that merely opens and closes the database's files leaves this
/// connection unlocked, and the next program that closes the database takes
/// itself for the last one and deletes the log under it. So in WAL mode the
/// connection notes which log it opened, and before each outermost
/// transaction (and each Backup from or onto it) checks that the log's name
/// still leads to that file. When it
/// does not, the connection reopens, provided nothing else of the process
/// holds the file (no statement of the old handle alive, no other
/// connection of this driver open on it; otherwise SQLite would hand the new
/// handle the old shared index), or the transaction fails. A write
/// transaction whose log lost its name while it ran fails after its commit:
/// no other program can see that change. A connection whose log lost its
/// name never checkpoints it: not in a commit, not at Close, where its old
/// pages would go over newer ones of other programs.
class TSqliteConnection : public TSqlConnection {
public:
  TSqliteConnection();
  ~TSqliteConnection() override;

  /// Opens (or creates) the file at path and applies options; a different
  /// open file is closed first. Throws ESqlError; the connection is then
  /// closed again.
  void Open(const QString& path, const TSqliteOptions& options = {});
  const QString& Path() const noexcept { return FPath; }

  TSqlBackend Backend() const noexcept override { return TSqlBackend::SQLite; }
  bool IsOpen() const noexcept override { return FDb != nullptr; }
  void Close() noexcept override;
  sqlite3* Handle() const noexcept { return FDb; }
  /// Zero when the background checkpoint is not running.
  TSqliteCheckpointStats CheckpointStats() const noexcept;
  /// Whether the log this connection opened has lost its name (deleted or
  /// replaced by another program); false outside WAL mode. One fstat of the
  /// log, which it holds open (no lock of the engine's is on that file),
  /// once the log has been seen; a stat of its name until then.
  [[nodiscard]] bool LogUnlinked() const noexcept;
  /// Reopens since the last Open by a caller because the log lost its name.
  int64_t LogReopens() const noexcept { return FLogReopens; }
  /// Called after such a reopen, on the thread that began the transaction,
  /// so that the owner can announce it.
  void SetOnReopened(std::function<void()> onReopened) { FOnReopened = std::move(onReopened); }

  /// A UTF-8 collation: returns <0, 0 or >0 like memcmp.
  using TCollation = int (*)(void* arg, int aLen, const void* a, int bLen, const void* b);
  using TFunction = void (*)(sqlite3_context* context, int argc, sqlite3_value** argv);
  /// Installs a collation on this connection, now when open and at every
  /// later open. Throws ESqlError when the engine refuses it.
  void AddCollation(const QByteArray& name, TCollation compare);
  /// The same for a deterministic UTF-8 function of argCount arguments (-1: any).
  void AddFunction(const QByteArray& name, int argCount, TFunction function);

  /// Copies the whole main database of from onto to with the online backup
  /// (both open). Throws ESqlError.
  static void Backup(TSqliteConnection& from, TSqliteConnection& to);

protected:
  std::vector<std::unique_ptr<TSqlStatement>> DoPrepare(const QString& sql) override;
  QString BeginStatement(TSqlTxKind kind) const override;
  void BeforeBegin(TSqlTxKind kind) override;
  void AfterWriteCommit() override;

private:
  struct TCollationDef {
    QByteArray Name;
    TCollation Compare;
  };
  struct TFunctionDef {
    QByteArray Name;
    int ArgCount;
    TFunction Function;
  };
  void Install(const TCollationDef& c);
  void Install(const TFunctionDef& f);
  [[noreturn]] void FailHere(const QString& statement);
  void StartCheckpointer(const QByteArray& file);
  static int WalHook(void* self, sqlite3* db, const char* dbName, int pages);
  /// Notes the identity of the database file and, in WAL mode, of its log.
  void NoteFiles();
  /// Open without resetting the reopen count.
  void OpenFile(const QString& path, const TSqliteOptions& options);
  [[noreturn]] void FailLogLost(const QString& statement, const QString& what);
  /// Drops what LogUnlinked learnt of the log.
  void ForgetLog() noexcept;

  sqlite3* FDb = nullptr;
  std::unique_ptr<TSqliteCheckpointer> FCheckpointer;  // null unless BackgroundCheckpoint in WAL mode
  QString FPath;
  TSqliteOptions FOptions;  // of the open, for a reopen

  // Set by NoteFiles while open.
  QByteArray FLogFile;    // the log's name as the engine uses it; empty outside WAL mode
  // Identity of the log when first seen: a new file has none until its
  // first write, so LogUnlinked learns it then.
  mutable bool FLogKnown = false;
  mutable dev_t FLogDev = 0;
  mutable ino_t FLogIno = 0;
  // The log itself, open once its identity is known: asking a descriptor
  // costs a write transaction less than looking the name up twice.
  mutable int FLogFd = -1;
  // What the log hook found when the commit just run made it check the
  // log (1 lost, 0 not); -1 when it did not. Cleared before each outermost
  // transaction: no other commit can come between.
  int FCommitLogLost = -1;
  bool FCounted = false;  // counted among the process's connections to its file
  dev_t FFileDev = 0;     // identity of the database file
  ino_t FFileIno = 0;

  int64_t FLogReopens = 0;
  std::function<void()> FOnReopened;
  std::vector<TCollationDef> FCollations;
  std::vector<TFunctionDef> FFunctions;
};
