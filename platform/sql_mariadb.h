#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "platform/sql_connection.h"

struct st_mysql;

/// Where and how a MariaDB or MySQL server is reached.
struct TMariaDbOptions {
  QString Host;              // name or address; "localhost" means the local socket
  unsigned Port = 3306;
  QString UnixSocket;        // empty: the client's default
  QString User;
  QString Password;          // kept in memory only; never part of a message
  QString Database;          // empty: none chosen at connect
  QString Charset = QStringLiteral("utf8mb4");
  unsigned ConnectTimeoutS = 5;  // s
  unsigned ReadTimeoutS = 5;     // s
  unsigned WriteTimeoutS = 5;    // s
};

/// The MariaDB driver on MariaDB Connector/C.
///
/// Named parameters are rewritten to "?" and bound through server-side
/// prepared statements; statements without parameters go through the text
/// protocol, which can run anything (USE, KILL, SHOW). All rows are fetched
/// at execution. The connection is made with CLIENT_FOUND_ROWS, so rows
/// affected by an UPDATE are the rows it matched, as on SQLite, and without
/// automatic reconnect: a lost connection (2006, 2013, killed) closes itself
/// and calls the OnLost handler; the owner reconnects.
class TMariaDbConnection : public TSqlConnection {
public:
  TMariaDbConnection() = default;
  ~TMariaDbConnection() override;

  /// Connects with options; an open connection is closed first. Throws
  /// ESqlError, whose text never holds the password.
  void Open(const TMariaDbOptions& options);

  TSqlBackend Backend() const noexcept override { return TSqlBackend::MariaDB; }
  bool IsOpen() const noexcept override { return FMySql != nullptr; }
  void Close() noexcept override;
  st_mysql* Handle() const noexcept { return FMySql; }
  /// Counts opens; statements prepared on an earlier one refuse to run.
  uint64_t Generation() const noexcept { return FGeneration; }
  /// The server's id of this session (for KILL), 0 when closed.
  unsigned long ThreadId() const noexcept;

  /// Whether a native error code means the connection is gone.
  static bool IsLostError(unsigned code) noexcept;

protected:
  std::vector<std::unique_ptr<TSqlStatement>> DoPrepare(const QString& sql) override;
  QString BeginStatement(TSqlTxKind kind) const override;

private:
  st_mysql* FMySql = nullptr;
  uint64_t FGeneration = 0;
};

/// One statement of a MariaDB text, with "?" in place of its named
/// parameters and their names in order.
struct TMariaDbStatementText {
  QString Text;
  QStringList Params;
};

/// Splits sql at ";" and rewrites ":name" to "?", leaving quoted strings,
/// back-quoted names and comments alone.
[[nodiscard]] std::vector<TMariaDbStatementText> ParseMariaDbStatements(const QString& sql);

/// Removes every occurrence of password (4 characters or more; shorter ones
/// would maul ordinary words) from text.
[[nodiscard]] QString ScrubPassword(QString text, const QString& password);
