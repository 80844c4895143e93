#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/BaseType.h"
#include "platform/sql_connection.h"

class ESqlError;

/// Where the track database lives: an SQLite file or a MySQL server. The
/// start-up fills it from the host's system settings.
struct TTrackDbParams {
  TAddInfoStorageType Kind = aiSQLite;  // aiSQLite or aiMySQL
  QString DBPath;                       // SQLite: the file
  QString Host;                         // MySQL: server name or address
  QString User;
  QString Pass;                         // kept in memory only, never reported
  QString DBName;                       // created when missing
};

/// The track database module: one per process (objectName "dmSQLite"),
/// shared at the same time with the host program, on an SQLite file or a
/// MySQL server. It owns the main connection, keeps its schema at version 11
/// and reports failures through OnError instead of throwing. A connect that
/// fails leaves PingResult false; every operation is then a no-op.
///
/// Threads: created and destroyed on the main thread, where the ping timer
/// runs; every other public call may come from any thread. All database work
/// is serialised by CS (re-entrant: an operation may call another). The
/// reconnect of the MySQL back end runs on a worker thread of its own, one at
/// a time; the destructor waits for it for a bounded time.
///
/// Locks: CS guards the main connection and the connection settings; the
/// report lock (inside) guards OnError and is taken after CS, never before.
/// PingResult and ConnectId are atomics; PingLastError has a small lock.
class TdmSQLite : public QObject {
public:
  /// The body of one operation, run by Exec inside a transaction.
  using TExecBody = std::function<void(TSqlConnection& connection)>;

  static constexpr int kPingIntervalMs = 15000;
  static constexpr int kSchemaVersion = 11;

  explicit TdmSQLite(QObject* owner = nullptr);
  ~TdmSQLite() override;

  /// Connects as params.Kind says (aiSQLite or aiMySQL).
  void Connect(const TTrackDbParams& params);
  /// Connects to the SQLite file, creating and migrating it. A connection to
  /// anything else is closed first. Failures are reported, not thrown.
  void Connect(const QString& dbPath);
  /// Connects to the MySQL server, creating the database and migrating it.
  void Connect(const QString& host, const QString& user, const QString& pass, const QString& dbName);
  /// Closes the main connection; nothing else changes.
  void Disconnect();

  /// Opens and closes a separate connection to the server; false with the
  /// error text (never holding the password) in err. dbName is not used: the
  /// main connect creates the database.
  bool TestConnect(const QString& host, const QString& user, const QString& pass, const QString& dbName,
                   QString& err);
  /// SQLite only: closes the main connection, then VACUUM, ANALYZE and a full
  /// integrity check on the file; true when the file is sound. An error shows
  /// a warning box. The main connection stays closed: the caller asks the
  /// user to restart.
  bool DatabaseCheck();
  /// Online backup of the open SQLite file to destFilename; false when no
  /// SQLite file is open or on a database error (not reported).
  bool DatabaseBackup(const QString& destFilename);
  /// Online backup from srcFilename onto the open SQLite file; false as
  /// above, also when srcFilename does not exist.
  bool DatabaseRestore(const QString& srcFilename);
  /// Lines "read_uncommitted=", "synchronous=", "locking_mode=", "journal=",
  /// "page_size=", "encoding=", "auto_vacuum=", "busy_timeout=" with the
  /// values of those pragmas, each line ending with "\n".
  QString CheckDBParams();
  QString GetSQLiteVersion();

  int ConnectId() const noexcept { return FConnectId.load(); }
  TErrorNotificationEvent OnError() const;
  void SetOnError(TErrorNotificationEvent handler);
  bool PingResult() const noexcept { return FPingResult.load(); }
  QString PingLastError() const;
  QString UserDir() const;
  /// The data folder, ending with a separator.
  void SetUserDir(const QString& dir);
  bool SkipCacheValidation() const noexcept { return FSkipCacheValidation.load(); }
  void SetSkipCacheValidation(bool value) { FSkipCacheValidation = value; }
  bool SQLiteIgnoreAccents() const noexcept { return FSQLiteIgnoreAccents.load(); }
  /// Takes effect at the next SQLite connect.
  void SetSQLiteIgnoreAccents(bool value) { FSQLiteIgnoreAccents = value; }

  // The steps that the module's operations are built from.

  /// Runs body inside a transaction under CS and returns true when it
  /// committed. Skipped (false, no SQL) while PingResult is false or the
  /// connection is closed. A database error rolls back and is reported with
  /// "Exec/" + label; any other exception rolls back and propagates.
  bool Exec(const TExecBody& body, const QString& label, TSqlTxKind kind = TSqlTxKind::Write);
  /// True when the main connection is the MySQL one (under CS).
  bool IsMySQL();
  /// Whether the table exists, by a bound name (call under CS, connected).
  /// Throws ESqlError.
  bool TableExists(const QString& name);
  /// Reports the exception being handled: call only inside a catch block.
  void HandleDatabaseError(const QString& label);
  /// The text HandleDatabaseError reports for a database error: "%s (%d/%s)"
  /// for each entry (message, native code, label), with no separator.
  static QString DatabaseErrorText(const ESqlError& error, const QString& label);
  std::recursive_mutex& CS();
  /// The main connection; use only under CS. Null before the first connect.
  TSqlConnection* Connection();

  /// One tick of the keep-alive ping (MySQL); the ping timer calls it, tests
  /// call it directly. Main thread.
  void PingTick();
  const QTimer& PingTimer() const { return FPingTimer; }
  /// Whether a reconnect started by the ping is still running.
  bool ReconnectRunning() const;
  /// Waits up to timeoutMs for a running reconnect; true when none runs.
  bool WaitForReconnect(int timeoutMs);

  /// Test seam: the MySQL port (0 restores the server's standard 3306).
  static void SetMySQLPortForTest(unsigned port);

private:
  struct TCore;
  class TReconnectThread;

  void SetPingTimerEnabled(bool enabled);
  void SetPingLastError(const QString& text);
  void StartReconnect();

  // Shared with the reconnect thread, which may outlive a bounded wait.
  std::shared_ptr<TCore> FCore;

  // Atomics: any thread.
  std::atomic<int>& FConnectId;
  std::atomic<bool> FPingResult{false};
  std::atomic<bool> FSkipCacheValidation{false};
  std::atomic<bool> FSQLiteIgnoreAccents{false};

  // Main thread only.
  QTimer FPingTimer;
  bool FInPingTimer = false;  // a tick is running
  std::unique_ptr<TReconnectThread> FReconnect;

  mutable std::mutex FFieldsLock;  // guards FPingLastError and FUserDir
  QString FPingLastError;
  QString FUserDir;
};
