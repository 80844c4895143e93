#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

/// The data-access layer: connections, parameterised statements, scoped
/// transactions and typed rows, with an SQLite driver (sql_sqlite.h) and a
/// MariaDB driver (sql_mariadb.h) behind one interface.
///
/// Every value from outside goes in as a named parameter (":p0",
/// ":tag_include_3", bound by name ignoring case); identifiers are generated
/// or checked with SqlIsPlainIdentifier and quoted. A text may hold several
/// statements separated by ";": they run one at a time, in order, with the
/// same parameters, and the rows of the last one can be read.
///
/// Threads: a connection and its queries belong to one thread at a time; the
/// caller serialises access (the track database module does it with its
/// lock). The process-wide hooks below may be set from any thread.

/// One entry of a database error: the engine's message and its native code.
struct TSqlErrorItem {
  QString Message;
  int NativeCode = 0;
};

/// A failure reported by the database engine or the layer. Message() is the
/// entries' messages joined by line breaks; Errors() the whole list. The
/// platform layer sits below the foundation, so this is its own root.
class ESqlError : public std::exception {
public:
  explicit ESqlError(QList<TSqlErrorItem> errors, QString statement = QString(),
                     bool connectionLost = false);
  const QString& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FUtf8.constData(); }
  const QList<TSqlErrorItem>& Errors() const noexcept { return FErrors; }
  /// The statement that failed, empty for connection-level failures.
  const QString& Statement() const noexcept { return FStatement; }
  /// The connection is gone (server went away, connection killed): the
  /// connection that raised it has closed itself.
  bool ConnectionLost() const noexcept { return FConnectionLost; }
  /// The class name shown in messages that name the exception's class.
  static QString ClassName() { return QStringLiteral("ESqlError"); }

private:
  QList<TSqlErrorItem> FErrors;
  QString FMessage;
  QByteArray FUtf8;
  QString FStatement;
  bool FConnectionLost;
};

enum class TSqlBackend : int { SQLite, MariaDB };

/// Write transactions take the SQLite write lock at BEGIN, so that a WAL
/// lock upgrade waits on the busy time-out instead of failing at once.
enum class TSqlTxKind : int { Read, Write };

/// Where failed statements are logged: the statement text (never its
/// parameter values) and the error. The default writes a warning to the Qt
/// log; the program's log replaces it at start-up.
using TSqlErrorSink = std::function<void(const QString& statement, const ESqlError& error)>;
void SetSqlErrorSink(TSqlErrorSink sink);

/// Test seams, process-wide. The trace sees every statement text a
/// connection runs (after splitting); a fault makes every statement whose
/// text contains the needle (ignoring case) fail with an ESqlError carrying
/// faultCode, before it reaches the engine. Empty arguments switch them off.
void SetSqlTraceForTest(std::function<void(const QString& statement)> trace);
void SetSqlFaultForTest(const QString& needle, int faultCode = 9999);

/// True for names made of ASCII letters, digits, "_" and "$", not starting
/// with a digit, at most 64 characters: the only table names we build
/// statements from.
[[nodiscard]] bool SqlIsPlainIdentifier(const QString& name);

/// One prepared statement of a driver. Created by TSqlConnection::Prepare;
/// used only through TSqlQuery.
class TSqlStatement {
public:
  virtual ~TSqlStatement() = default;
  const QString& Text() const noexcept { return FText; }
  /// The parameter names in binding order, without the colon, as written.
  const QStringList& ParamNames() const noexcept { return FParamNames; }
  /// Binds every parameter from values (keys lower-cased); a name without a
  /// value binds NULL.
  virtual void Bind(const QHash<QString, QVariant>& values) = 0;
  /// Runs the statement; true when a first row is ready.
  virtual bool Execute() = 0;
  /// Moves to the next row; false after the last one.
  virtual bool Fetch() = 0;
  /// Ends the current run so the statement can be bound and run again.
  virtual void Reset() = 0;
  virtual int ColumnCount() const = 0;
  virtual QString ColumnName(int column) const = 0;
  /// The current row's value: null QVariant for NULL, qlonglong, double,
  /// QString or QByteArray.
  virtual QVariant Value(int column) const = 0;
  /// Typed reads of the current row for loops over many rows: each equals
  /// the same conversion of Value(column) (isNull, toLongLong, toDouble,
  /// toString, toByteArray), without building the QVariant when the stored
  /// type is the one asked for. The defaults go through Value().
  virtual bool IsNull(int column) const { return Value(column).isNull(); }
  virtual int64_t AsInt64(int column) const { return Value(column).toLongLong(); }
  virtual double AsDouble(int column) const { return Value(column).toDouble(); }
  virtual QString AsText(int column) const { return Value(column).toString(); }
  virtual QByteArray AsBlob(int column) const { return Value(column).toByteArray(); }
  /// Rows matched by the last UPDATE or DELETE (also unchanged ones), rows
  /// inserted by the last INSERT.
  virtual int64_t RowsAffected() const = 0;
  /// The first column named lowerName (lower-cased), -1 when none. Kept
  /// with the statement so reused statements resolve names once; rebuilt
  /// when the engine re-prepares with another column count.
  int ColumnIndex(const QString& lowerName) const;

protected:
  /// For drivers that re-prepare a statement themselves: its columns may
  /// have other names now.
  void ForgetColumnNames() const noexcept { FIndexedColumns = -1; }

  QString FText;
  QStringList FParamNames;

private:
  mutable QHash<QString, int> FColumnIndex;
  mutable int FIndexedColumns = -1;
};

/// A connection to one database. The back-end classes open it; Close() and
/// the destructor never throw.
class TSqlConnection {
public:
  TSqlConnection() = default;
  TSqlConnection(const TSqlConnection&) = delete;
  TSqlConnection& operator=(const TSqlConnection&) = delete;
  virtual ~TSqlConnection() = default;

  virtual TSqlBackend Backend() const noexcept = 0;
  virtual bool IsOpen() const noexcept = 0;
  virtual void Close() noexcept = 0;

  /// Prepares every statement of sql. Throws ESqlError (also logged).
  std::vector<std::unique_ptr<TSqlStatement>> Prepare(const QString& sql);
  /// Runs sql (any number of statements) without parameters or rows.
  void ExecDirect(const QString& sql);

  /// Starts a transaction, or a savepoint inside one already running.
  void BeginTransaction(TSqlTxKind kind = TSqlTxKind::Write);
  /// Commits the innermost transaction or releases its savepoint.
  void Commit();
  /// Rolls the innermost level back. Never throws: a connection that cannot
  /// roll back has lost its transaction anyway.
  void Rollback() noexcept;
  int TransactionDepth() const noexcept { return FTxDepth; }

  /// Called with the error when the connection finds itself lost; set by the
  /// owner to announce it.
  void SetOnLost(std::function<void()> onLost) { FOnLost = std::move(onLost); }

  /// Statements run on this connection since it was created (test seam).
  int64_t StatementCount() const noexcept { return FStatementCount; }
  /// Statement texts prepared since the connection was created (test seam).
  int64_t PrepareCount() const noexcept { return FPrepareCount; }

  using TStatementList = std::vector<std::unique_ptr<TSqlStatement>>;
  /// The statements of sql prepared on an earlier call, or prepared now and
  /// kept for the next one; a fresh, unkept set while another query still
  /// holds the kept one. Closing the connection drops every kept set.
  std::shared_ptr<TStatementList> PrepareCached(const QString& sql);

  /// Logs the failure through the sink and throws it; the drivers' one exit
  /// for errors, so none can go unlogged.
  [[noreturn]] void Fail(const QString& statement, QList<TSqlErrorItem> errors, bool lost = false);
  /// Counts and traces a statement about to run, and applies an injected fault.
  void BeforeStatement(const QString& statement);

protected:
  virtual std::vector<std::unique_ptr<TSqlStatement>> DoPrepare(const QString& sql) = 0;
  /// Transaction statements of the back end.
  virtual QString BeginStatement(TSqlTxKind kind) const = 0;
  /// Run before an outermost transaction begins and after an outermost
  /// write transaction committed: where a driver makes sure that it still
  /// works on the file other connections share. Both may throw ESqlError;
  /// after AfterWriteCommit throws, the transaction has ended all the same.
  virtual void BeforeBegin(TSqlTxKind kind) { (void)kind; }
  virtual void AfterWriteCommit() {}
  /// Drops the transaction state and the kept statements after the
  /// connection closed: a reopened handle must never run statements of the
  /// old one.
  void ResetTransactions() noexcept;

private:
  /// Runs one of the few fixed transaction texts through the kept statements.
  void ExecKept(const QString& sql);
  enum TSavepointStep : int { spOpen, spRelease, spRollBackTo };
  /// The text of a savepoint statement of one level, built once.
  const QString& SavepointText(TSavepointStep step, int level);

  static constexpr int kMaxKeptTexts = 128;  // a bound against callers with varying texts

  int FTxDepth = 0;  // 0: none; 1: the transaction; more: savepoints
  TSqlTxKind FTxKind = TSqlTxKind::Read;  // of the outermost transaction while FTxDepth > 0
  int64_t FStatementCount = 0;
  int64_t FPrepareCount = 0;
  QHash<QString, std::shared_ptr<TStatementList>> FKept;
  std::vector<std::array<QString, 3>> FSavepointTexts;  // by level, then TSavepointStep
  std::function<void()> FOnLost;
};

/// A statement text with its named parameters and its rows. Prepared once,
/// it can run any number of times with new parameter values (loops reuse
/// the prepared statements).
class TSqlQuery {
public:
  explicit TSqlQuery(TSqlConnection& connection);
  TSqlQuery(TSqlConnection& connection, const QString& sql);

  /// Prepares sql; the parameters set so far are kept. Throws ESqlError.
  void Prepare(const QString& sql);
  /// As Prepare, reusing the connection's kept statements for sql (see
  /// TSqlConnection::PrepareCached): for fixed texts run again and again.
  void PrepareCached(const QString& sql);
  /// Ends the run (as Close) so kept statements leave no cursor open.
  ~TSqlQuery();
  TSqlQuery(const TSqlQuery&) = delete;
  TSqlQuery& operator=(const TSqlQuery&) = delete;
  /// Sets a parameter by name, with or without the colon, ignoring case.
  TSqlQuery& SetParam(const QString& name, const QVariant& value);
  /// The parameter names of all statements, first occurrence only.
  QStringList ParamNames() const;

  /// Runs the statements in order; afterwards Next() walks the last one's rows.
  void Exec();
  /// The next row of the last statement; false when there is none.
  bool Next();
  /// Exec() and the first column of the first row (null when no row); the
  /// query is closed afterwards.
  QVariant ExecScalar();
  /// Ends the current run: an SQLite statement that is still on a row keeps
  /// its table locked against DDL of the same connection until then.
  void Close();

  int ColumnCount() const;
  QString ColumnName(int column) const;
  QVariant Value(int column) const;
  /// The first column of that name, ignoring case ("T.*, I.*" repeat names).
  QVariant Value(const QString& column) const;
  /// -1 when the row has no column of that name.
  int ColumnIndex(const QString& column) const;
  /// Typed reads for hot loops, equal to the same conversion of Value()
  /// (see TSqlStatement): off a row or out of range they give NULL, 0, an
  /// empty text or blob.
  bool IsNull(int column) const;
  int64_t AsInt64(int column) const;
  double AsDouble(int column) const;
  QString AsText(int column) const;
  QByteArray AsBlob(int column) const;
  int64_t RowsAffected() const;

private:
  TSqlStatement& Last() const;
  bool OnColumn(int column) const;  // on a row, and the column exists

  TSqlConnection& FConnection;
  std::shared_ptr<TSqlConnection::TStatementList> FStatements;  // never null
  QHash<QString, QVariant> FParams;  // by lower-cased name
  bool FPending = false;  // a row fetched by Execute() waits for the first Next()
  bool FOnRow = false;    // Value() refers to a row
  int FColumns = 0;       // the last statement's columns while on a row; read per value
};

/// A transaction that rolls back unless committed (or a savepoint, when one
/// is already running on the connection).
class TSqlTransaction {
public:
  explicit TSqlTransaction(TSqlConnection& connection, TSqlTxKind kind = TSqlTxKind::Write);
  TSqlTransaction(const TSqlTransaction&) = delete;
  TSqlTransaction& operator=(const TSqlTransaction&) = delete;
  ~TSqlTransaction();
  void Commit();
  void Rollback() noexcept;

private:
  TSqlConnection& FConnection;
  bool FActive = true;
};
