/*
 * The driver-independent part of the SQL layer. TSqlConnection prepares texts through the driver's
 * DoPrepare, keeps the prepared sets of repeated texts, and nests transactions as savepoints.
 * TSqlQuery binds its parameter table to each statement, runs them in order and reads rows from
 * the last one; TSqlTransaction pairs a begin with a rollback on destruction. Every error goes
 * through Fail, which logs through the process-wide sink and throws ESqlError. BeforeStatement
 * runs before each statement executes, to count it and apply the test hooks kept in one shared
 * THooks.
 */
#include "platform/sql_connection.h"

#include <QRegularExpression>
#include <QtGlobal>
#include <atomic>
#include <mutex>

namespace {

// Lock guards every field except Any. Any mirrors whether a trace or a fault is set, so
// BeforeStatement can skip the lock.
struct THooks {
  std::mutex Lock;
  TSqlErrorSink Sink;  // empty: the Qt log
  std::function<void(const QString&)> Trace;
  QString FaultNeedle;
  int FaultCode = 0;
  std::atomic<bool> Any{false};  // trace or fault set: the statement path takes the lock
};

THooks& Hooks() {
  // Allocated once and never deleted, so it stays valid during static destruction.
  static THooks* hooks = new THooks;  // used by connections closed during exit
  return *hooks;
}

QString JoinMessages(const QList<TSqlErrorItem>& errors) {
  QStringList parts;
  for (const TSqlErrorItem& e : errors) parts << e.Message;
  return parts.join(QLatin1Char('\n'));
}

}  // namespace

ESqlError::ESqlError(QList<TSqlErrorItem> errors, QString statement, bool connectionLost)
    : FErrors(std::move(errors)),
      FMessage(JoinMessages(FErrors)),
      FUtf8(FMessage.toUtf8()),
      FStatement(std::move(statement)),
      FConnectionLost(connectionLost) {}

void SetSqlErrorSink(TSqlErrorSink sink) {
  std::lock_guard lock(Hooks().Lock);
  Hooks().Sink = std::move(sink);
}

void SetSqlTraceForTest(std::function<void(const QString&)> trace) {
  THooks& h = Hooks();
  std::lock_guard lock(h.Lock);
  h.Trace = std::move(trace);
  // Recomputed from both hooks, so clearing one keeps the other active.
  h.Any = h.Trace || !h.FaultNeedle.isEmpty();
}

void SetSqlFaultForTest(const QString& needle, int faultCode) {
  THooks& h = Hooks();
  std::lock_guard lock(h.Lock);
  h.FaultNeedle = needle;
  h.FaultCode = faultCode;
  h.Any = h.Trace || !h.FaultNeedle.isEmpty();
}

bool SqlIsPlainIdentifier(const QString& name) {
  // A first character that is a letter, "_" or "$", then up to 63 more: "t_1" matches, "1t" does
  // not.
  static const QRegularExpression re(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]{0,63}$"));
  return re.match(name).hasMatch();
}

// TSqlConnection

void TSqlConnection::Fail(const QString& statement, QList<TSqlErrorItem> errors, bool lost) {
  // The sink is copied under the lock and called outside it, so a sink may call the hook setters
  // without deadlocking on the non-recursive mutex.
  ESqlError error(std::move(errors), statement, lost);
  TSqlErrorSink sink;
  {
    std::lock_guard lock(Hooks().Lock);
    sink = Hooks().Sink;
  }
  if (sink)
    sink(statement, error);
  else
    qWarning("SQL failed: %s [%s]", qUtf8Printable(error.Message()), qUtf8Printable(statement));
  // The connection is closed before FOnLost runs and before the throw, so the callback already
  // sees it closed.
  if (lost) {
    Close();
    if (FOnLost) FOnLost();
  }
  throw error;
}

void TSqlConnection::BeforeStatement(const QString& statement) {
  ++FStatementCount;
  THooks& h = Hooks();
  if (!h.Any.load(std::memory_order_relaxed)) return;
  std::function<void(const QString&)> trace;
  bool fault = false;
  int code = 0;
  {
    std::lock_guard lock(h.Lock);
    trace = h.Trace;
    // Case-insensitive substring match: the needle "insert into" matches "INSERT INTO t ...". The
    // trace still sees the statement, and Fail then throws before the engine is reached.
    fault = !h.FaultNeedle.isEmpty() && statement.contains(h.FaultNeedle, Qt::CaseInsensitive);
    code = h.FaultCode;
  }
  if (trace) trace(statement);
  if (fault) Fail(statement, {{QStringLiteral("Injected fault"), code}});
}

std::vector<std::unique_ptr<TSqlStatement>> TSqlConnection::Prepare(const QString& sql) {
  // Fail never returns, so DoPrepare is only reached on an open connection.
  if (!IsOpen()) Fail(sql, {{QStringLiteral("Connection is not open"), 0}});
  ++FPrepareCount;
  return DoPrepare(sql);
}

std::shared_ptr<TSqlConnection::TStatementList> TSqlConnection::PrepareCached(const QString& sql) {
  // A use_count of 1 means only FKept holds the set and no open query is using it, so it can be
  // reused.
  const auto it = FKept.constFind(sql);
  if (it != FKept.cend()) {
    // Held by a query that is still open (an operation nested in another's
    // loop): that one keeps its rows, this one gets statements of its own.
    if (it->use_count() == 1) return *it;
    return std::make_shared<TStatementList>(Prepare(sql));
  }
  auto statements = std::make_shared<TStatementList>(Prepare(sql));
  // At 128 kept texts the whole map is dropped rather than one entry, and later texts are prepared
  // anew.
  if (FKept.size() >= kMaxKeptTexts) FKept.clear();
  FKept.insert(sql, statements);
  return statements;
}

void TSqlConnection::ResetTransactions() noexcept {
  // Only the bookkeeping is reset; no ROLLBACK is sent.
  FTxDepth = 0;
  FKept.clear();
}

void TSqlConnection::ExecDirect(const QString& sql) {
  TSqlQuery q(*this, sql);
  q.Exec();
}

void TSqlConnection::ExecKept(const QString& sql) {
  // TSqlQuery's run without its parameter table and statement list: this
  // runs twice in every transaction.
  static const QHash<QString, QVariant> kNoParams;
  const std::shared_ptr<TStatementList> statements = PrepareCached(sql);
  // Resets every statement on scope exit, also when Execute throws, so no transaction statement
  // keeps a cursor open.
  struct TResetAll {
    TStatementList& List;
    ~TResetAll() {
      for (auto& st : List) st->Reset();
    }
  } reset{*statements};
  for (auto& st : *statements) {
    st->Reset();
    st->Bind(kNoParams);
    BeforeStatement(st->Text());
    for (bool row = st->Execute(); row;) row = st->Fetch();
  }
}

const QString& TSqlConnection::SavepointText(TSavepointStep step, int level) {
  // Builds the texts for every level up to the requested one, once: asking for level 2 on an empty
  // table creates sp0, sp1 and sp2.
  while (int(FSavepointTexts.size()) <= level) {
    const int l = int(FSavepointTexts.size());
    FSavepointTexts.push_back({QStringLiteral("SAVEPOINT sp%1").arg(l), QStringLiteral("RELEASE SAVEPOINT sp%1").arg(l),
                               QStringLiteral("ROLLBACK TO SAVEPOINT sp%1").arg(l)});
  }
  return FSavepointTexts[size_t(level)][size_t(step)];
}

void TSqlConnection::BeginTransaction(TSqlTxKind kind) {
  // Depth 0 begins the real transaction; deeper levels open a savepoint named after the current
  // depth (depth 1 opens sp1). The depth grows only after the statement succeeded.
  if (FTxDepth == 0) {
    BeforeBegin(kind);
    ExecKept(BeginStatement(kind));
    FTxKind = kind;
  } else {
    ExecKept(SavepointText(spOpen, FTxDepth));
  }
  ++FTxDepth;
}

void TSqlConnection::Commit() {
  if (FTxDepth == 0) return;
  if (FTxDepth == 1) {
    // If COMMIT throws, the depth stays. It is lowered before AfterWriteCommit, so the transaction
    // has ended even when that call throws.
    ExecKept(QStringLiteral("COMMIT"));
    --FTxDepth;
    if (FTxKind == TSqlTxKind::Write) AfterWriteCommit();
    return;
  }
  // Depth 3 releases sp2, the savepoint that was opened at depth 2.
  ExecKept(SavepointText(spRelease, FTxDepth - 1));
  --FTxDepth;
}

void TSqlConnection::Rollback() noexcept {
  if (FTxDepth == 0) return;
  // The depth is lowered first, so it reflects the rollback even when the connection is closed or
  // the statements fail.
  const int level = --FTxDepth;
  if (!IsOpen()) return;
  try {
    if (level == 0) {
      ExecKept(QStringLiteral("ROLLBACK"));
    } else {
      // Rolling back to a savepoint keeps it open; release it too.
      ExecKept(SavepointText(spRollBackTo, level));
      ExecKept(SavepointText(spRelease, level));
    }
  } catch (...) {
    // Logged by Fail(); the engine has dropped the transaction or the
    // connection is gone, and both leave nothing to undo.
  }
}

int TSqlStatement::ColumnIndex(const QString& lowerName) const {
  const int n = ColumnCount();
  if (n != FIndexedColumns) {
    FColumnIndex.clear();
    // Walks backwards so the lowest index is inserted last and wins: "id" at columns 0 and 3 maps
    // to 0.
    for (int i = n - 1; i >= 0; --i) FColumnIndex.insert(ColumnName(i).toLower(), i);  // first wins
    FIndexedColumns = n;
  }
  return FColumnIndex.value(lowerName, -1);
}

// TSqlQuery

TSqlQuery::TSqlQuery(TSqlConnection& connection)
    : FConnection(connection), FStatements(std::make_shared<TSqlConnection::TStatementList>()) {}

TSqlQuery::TSqlQuery(TSqlConnection& connection, const QString& sql) : TSqlQuery(connection) { Prepare(sql); }

TSqlQuery::~TSqlQuery() { Close(); }

void TSqlQuery::Prepare(const QString& sql) {
  Close();
  // Emptied before preparing, so a Prepare that throws leaves an empty list rather than the old
  // statements, and FStatements is never null.
  FStatements = std::make_shared<TSqlConnection::TStatementList>();
  FPending = FOnRow = false;
  FStatements = std::make_shared<TSqlConnection::TStatementList>(FConnection.Prepare(sql));
}

void TSqlQuery::PrepareCached(const QString& sql) {
  Close();
  FPending = FOnRow = false;
  try {
    FStatements = FConnection.PrepareCached(sql);
  } catch (...) {
    FStatements = std::make_shared<TSqlConnection::TStatementList>();
    throw;
  }
}

TSqlQuery& TSqlQuery::SetParam(const QString& name, const QVariant& value) {
  // Most callers pass a lower-case name without the colon: no copy then.
  if (!name.startsWith(QLatin1Char(':')) && name.isLower()) {
    FParams.insert(name, value);
    return *this;
  }
  QString key = name.startsWith(QLatin1Char(':')) ? name.mid(1) : name;
  FParams.insert(key.toLower(), value);
  return *this;
}

QStringList TSqlQuery::ParamNames() const {
  QStringList names;
  QStringList seen;
  for (const auto& st : *FStatements)
    for (const QString& n : st->ParamNames())
      if (!seen.contains(n.toLower())) {
        seen << n.toLower();
        names << n;
      }
  return names;
}

void TSqlQuery::Exec() {
  FPending = FOnRow = false;
  const size_t count = FStatements->size();
  for (size_t i = 0; i < count; ++i) {
    TSqlStatement& st = *(*FStatements)[i];
    st.Reset();
    st.Bind(FParams);
    FConnection.BeforeStatement(st.Text());
    bool row = st.Execute();
    // Every statement before the last has its rows drained; only the last one's first row is held,
    // as FPending.
    if (i + 1 < count) {
      while (row) row = st.Fetch();
    } else {
      FPending = row;
      FColumns = st.ColumnCount();
    }
  }
}

bool TSqlQuery::Next() {
  if (FStatements->empty()) return false;
  // Execute already stood on the first row, so the first Next only exposes it.
  if (FPending) {
    FPending = false;
    FOnRow = true;
    return true;
  }
  // After the last row, Next stays false without fetching again.
  if (!FOnRow) return false;
  FOnRow = Last().Fetch();
  return FOnRow;
}

QVariant TSqlQuery::ExecScalar() {
  Exec();
  // The value is taken before Close releases the cursor.
  QVariant value = Next() && ColumnCount() > 0 ? Value(0) : QVariant();
  Close();
  return value;
}

void TSqlQuery::Close() {
  FPending = FOnRow = false;
  for (auto& st : *FStatements) st->Reset();
}

TSqlStatement& TSqlQuery::Last() const { return *FStatements->back(); }

int TSqlQuery::ColumnCount() const { return FStatements->empty() ? 0 : Last().ColumnCount(); }

QString TSqlQuery::ColumnName(int column) const {
  return FStatements->empty() ? QString() : Last().ColumnName(column);
}

QVariant TSqlQuery::Value(int column) const {
  if (!OnColumn(column)) return QVariant();
  return Last().Value(column);
}

// FColumns is the snapshot taken by Exec.
bool TSqlQuery::OnColumn(int column) const { return FOnRow && column >= 0 && column < FColumns; }

bool TSqlQuery::IsNull(int column) const { return !OnColumn(column) || Last().IsNull(column); }

int64_t TSqlQuery::AsInt64(int column) const { return OnColumn(column) ? Last().AsInt64(column) : 0; }

double TSqlQuery::AsDouble(int column) const { return OnColumn(column) ? Last().AsDouble(column) : 0.0; }

QString TSqlQuery::AsText(int column) const { return OnColumn(column) ? Last().AsText(column) : QString(); }

QByteArray TSqlQuery::AsBlob(int column) const { return OnColumn(column) ? Last().AsBlob(column) : QByteArray(); }

int TSqlQuery::ColumnIndex(const QString& column) const {
  if (FStatements->empty()) return -1;
  return Last().ColumnIndex(column.isLower() ? column : column.toLower());
}

QVariant TSqlQuery::Value(const QString& column) const { return Value(ColumnIndex(column)); }

int64_t TSqlQuery::RowsAffected() const { return FStatements->empty() ? 0 : Last().RowsAffected(); }

// TSqlTransaction

TSqlTransaction::TSqlTransaction(TSqlConnection& connection, TSqlTxKind kind) : FConnection(connection) {
  FConnection.BeginTransaction(kind);
}

TSqlTransaction::~TSqlTransaction() { Rollback(); }

void TSqlTransaction::Commit() {
  if (!FActive) return;
  // FActive is cleared only after a successful commit, so if the commit throws, the destructor
  // still rolls back.
  FConnection.Commit();
  FActive = false;
}

void TSqlTransaction::Rollback() noexcept {
  if (!FActive) return;
  // Cleared first, so the rollback is never run twice.
  FActive = false;
  FConnection.Rollback();
}
