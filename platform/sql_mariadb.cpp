/*
 * Implements the MariaDB driver on Connector/C. TMariaDbConnection owns the client handle and
 * bumps a generation on each successful open. DoPrepare splits the SQL with ParseMariaDbStatements
 * into one TMariaDbStatement per statement. A statement with parameters runs as a server-side
 * prepared statement, and one without runs through the text protocol. Either way the whole result
 * is stored on the client at Execute, and the statement is left positioned on the first row.
 * Callers Bind, then Execute, then Fetch until it returns false; errors go to the connection's
 * Fail, which throws, and lost-connection codes are flagged to it.
 */
#include "platform/sql_mariadb.h"

#include <QByteArray>
#include <cstring>
#include <mutex>
#include <mysql.h>
#include <errmsg.h>
#include <mysqld_error.h>

namespace {

// Called at the start of every Open, so the library is set up before the first mysql_init.
void InitClientOnce() {
  static std::once_flag once;
  // mysql_init would do it lazily, but not thread-safely.
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// FieldValue reads string and blob fields with this charsetnr as bytes, and all others as UTF-8
// text.
bool IsBinaryCharset(const MYSQL_FIELD& f) { return f.charsetnr == 63; }

/// The string and blob types: text or bytes by their character set.
bool IsStringTypeField(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
      return true;
    default:
      return false;
  }
}

// YEAR is counted here, so a YEAR value comes back as a number, not as text.
bool IsIntegerField(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return true;
    default:
      return false;
  }
}

bool IsFloatField(const MYSQL_FIELD& f) { return f.type == MYSQL_TYPE_FLOAT || f.type == MYSQL_TYPE_DOUBLE; }

/// One value of a row, typed by its field.
QVariant FieldValue(const MYSQL_FIELD& f, const char* data, unsigned long length) {
  // A null data pointer is SQL NULL and gives an invalid QVariant.
  if (!data) return QVariant();
  if (IsStringTypeField(f)) {
    if (IsBinaryCharset(f)) return QVariant(QByteArray(data, int(length)));
    return QVariant(QString::fromUtf8(data, int(length)));
  }
  // Integers and floats arrive as decimal text here, so they are parsed from the bytes.
  if (IsIntegerField(f)) return QVariant(QByteArray(data, int(length)).toLongLong());
  if (IsFloatField(f)) return QVariant(QByteArray(data, int(length)).toDouble());
  switch (f.type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: {
      const QByteArray text(data, int(length));
      // A DECIMAL with no fraction digits becomes an integer: "42" in DECIMAL(10,0) gives 42,
      // while "12.50" with decimals 2 gives 12.5.
      if (f.decimals == 0) return QVariant(text.toLongLong());
      return QVariant(text.toDouble());
    }
    default:
      // Dates, times and any other remaining types are kept as their text.
      return QVariant(QString::fromUtf8(data, int(length)));
  }
}

/// A field FieldValue turns into a QString straight from its bytes.
bool IsTextField(const MYSQL_FIELD& f) { return IsStringTypeField(f) && !IsBinaryCharset(f); }

/// A field FieldValue turns into a QByteArray.
bool IsBlobField(const MYSQL_FIELD& f) { return IsStringTypeField(f) && IsBinaryCharset(f); }

// How a statement runs is fixed at construction: prepared when the text has parameters, text
// protocol otherwise.
class TMariaDbStatement : public TSqlStatement {
public:
  // The generation is captured here so Execute can refuse once the connection has been reopened.
  // Bind looks names up by their lowercase form, so the keys it is given must be lowercase too.
  TMariaDbStatement(TMariaDbConnection& connection, TMariaDbStatementText text)
      : FConnection(connection), FGeneration(connection.Generation()) {
    FText = std::move(text.Text);
    FParamNames = std::move(text.Params);
    for (const QString& n : FParamNames) FLowerNames << n.toLower();
    FUtf8 = FText.toUtf8();
    // A prepare error therefore throws from DoPrepare, before any statement of the text runs.
    if (!FParamNames.isEmpty()) PrepareServerSide();
  }
  // The stored result is released before its statement handle is closed.
  ~TMariaDbStatement() override {
    FreeResult();
    if (FStmt) mysql_stmt_close(FStmt);
  }

  void Bind(const QHash<QString, QVariant>& values) override {
    const int n = FLowerNames.size();
    // Every Bind rebuilds all the buffers at full size first. The MYSQL_BIND entries point into
    // FInts, FDoubles and FBytes, so these vectors must not change again before Execute.
    FBinds.assign(size_t(n), MYSQL_BIND{});
    FInts.assign(size_t(n), 0);
    FDoubles.assign(size_t(n), 0.0);
    FBytes.assign(size_t(n), QByteArray());
    for (int i = 0; i < n; ++i) {
      MYSQL_BIND& b = FBinds[size_t(i)];
      const auto it = values.constFind(FLowerNames[i]);
      // A missing or null value binds NULL. A name used twice appears twice in FLowerNames, and
      // each occurrence gets the same value.
      if (it == values.constEnd() || it->isNull()) {
        b.buffer_type = MYSQL_TYPE_NULL;
        continue;
      }
      const QVariant& v = *it;
      switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
          FInts[size_t(i)] = v.toLongLong();
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &FInts[size_t(i)];
          break;
        case QMetaType::Double:
        case QMetaType::Float:
          FDoubles[size_t(i)] = v.toDouble();
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &FDoubles[size_t(i)];
          break;
        case QMetaType::QByteArray:
          FBytes[size_t(i)] = v.toByteArray();
          b.buffer_type = MYSQL_TYPE_BLOB;
          b.buffer = FBytes[size_t(i)].data();
          b.buffer_length = static_cast<unsigned long>(FBytes[size_t(i)].size());
          break;
        default:
          // Any other type is sent as its QString text in UTF-8.
          FBytes[size_t(i)] = v.toString().toUtf8();
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = FBytes[size_t(i)].data();
          b.buffer_length = static_cast<unsigned long>(FBytes[size_t(i)].size());
          break;
      }
    }
  }

  bool Execute() override {
    FreeResult();
    // Fail throws, so a statement made on an earlier open never reaches the execute below.
    if (!FConnection.IsOpen() || FConnection.Generation() != FGeneration)
      FConnection.Fail(FText, {{QStringLiteral("Statement belongs to a closed connection"), CR_SERVER_LOST}});
    return FStmt ? ExecutePrepared() : ExecuteText();
  }

  bool Fetch() override { return FStmt ? FetchPrepared() : FetchText(); }

  void Reset() override { FreeResult(); }

  // Zero whenever no result is held, for example after a statement without rows or after Reset.
  int ColumnCount() const override { return int(FFieldCount); }
  QString ColumnName(int column) const override {
    return QString::fromUtf8(FFields[column].name, int(FFields[column].name_length));
  }
  // Prepared cells hold integers and floats natively. Other fields, text protocol rows included,
  // are converted by FieldValue from their bytes.
  QVariant Value(int column) const override {
    const MYSQL_FIELD& f = FFields[column];
    if (FStmt) {
      const TResultCell& c = FCells[size_t(column)];
      if (c.IsNull) return QVariant();
      if (IsIntegerField(f)) return (f.flags & UNSIGNED_FLAG) ? QVariant(qlonglong(quint64(c.Int))) : QVariant(qlonglong(c.Int));
      if (IsFloatField(f)) return QVariant(c.Double);
      return FieldValue(f, c.Buffer.constData(), c.Length);
    }
    return FieldValue(f, FRow[column], FLengths[column]);
  }
  // A field of another kind than the one asked for goes through Value(),
  // so the result is always Value()'s conversion.
  bool IsNull(int column) const override {
    // In the text protocol, NULL shows up as a null pointer in the row.
    return FStmt ? bool(FCells[size_t(column)].IsNull) : FRow[column] == nullptr;
  }
  int64_t AsInt64(int column) const override {
    if (IsNull(column)) return 0;
    if (!IsIntegerField(FFields[column])) return Value(column).toLongLong();
    if (FStmt) return FCells[size_t(column)].Int;
    // The text protocol parses the digits directly, without a QVariant.
    return QByteArrayView(FRow[column], qsizetype(FLengths[column])).toLongLong();
  }
  double AsDouble(int column) const override {
    if (IsNull(column)) return 0.0;
    // Only prepared cells hold a native double. Text-protocol floats fall through to Value, which
    // parses them.
    if (FStmt && IsFloatField(FFields[column])) return FCells[size_t(column)].Double;
    if (IsIntegerField(FFields[column])) return double(AsInt64(column));
    return Value(column).toDouble();
  }
  QString AsText(int column) const override {
    if (IsNull(column)) return QString();
    if (!IsTextField(FFields[column])) return Value(column).toString();
    if (FStmt) {
      const TResultCell& c = FCells[size_t(column)];
      return QString::fromUtf8(c.Buffer.constData(), qsizetype(c.Length));
    }
    return QString::fromUtf8(FRow[column], qsizetype(FLengths[column]));
  }
  QByteArray AsBlob(int column) const override {
    if (IsNull(column)) return QByteArray();
    if (!IsBlobField(FFields[column])) return Value(column).toByteArray();
    if (FStmt) {
      const TResultCell& c = FCells[size_t(column)];
      return QByteArray(c.Buffer.constData(), qsizetype(c.Length));
    }
    return QByteArray(FRow[column], qsizetype(FLengths[column]));
  }
  int64_t RowsAffected() const override { return FAffected; }

private:
  // One result column's slot, written by the client on each fetch: the value, its full length, the
  // null flag, and the truncation flag in Error. Everything that is neither integer nor float
  // lands in Buffer as text.
  struct TResultCell {
    QByteArray Buffer;
    long long Int = 0;
    double Double = 0.0;
    unsigned long Length = 0;
    my_bool IsNull = 0;
    my_bool Error = 0;
  };

  MYSQL* Db() const { return FConnection.Handle(); }

  // The lost flag lets the connection tell a dropped link from an ordinary SQL error.
  [[noreturn]] void FailDb() {
    const unsigned code = mysql_errno(Db());
    FConnection.Fail(FText, {{QString::fromUtf8(mysql_error(Db())), int(code)}},
                     TMariaDbConnection::IsLostError(code));
  }
  [[noreturn]] void FailStmt() {
    const unsigned code = mysql_stmt_errno(FStmt);
    FConnection.Fail(FText, {{QString::fromUtf8(mysql_stmt_error(FStmt)), int(code)}},
                     TMariaDbConnection::IsLostError(code));
  }

  // There is no statement handle yet if init fails, so that error is read from the connection.
  void PrepareServerSide() {
    FStmt = mysql_stmt_init(Db());
    if (!FStmt) FailDb();
    if (mysql_stmt_prepare(FStmt, FUtf8.constData(), static_cast<unsigned long>(FUtf8.size())) != 0)
      FailStmt();
  }

  bool ExecuteText() {
    // A statement without rows, such as INSERT or USE, yields no stored result and a field count
    // of 0. A nonzero count means reading the result failed.
    if (mysql_real_query(Db(), FUtf8.constData(), static_cast<unsigned long>(FUtf8.size())) != 0) FailDb();
    FResult = mysql_store_result(Db());
    if (!FResult) {
      if (mysql_field_count(Db()) != 0) FailDb();
      FAffected = int64_t(mysql_affected_rows(Db()));
      return false;
    }
    FFieldCount = mysql_num_fields(FResult);
    FFields = mysql_fetch_fields(FResult);
    // For a statement with rows, FAffected is the number of rows returned.
    FAffected = int64_t(mysql_num_rows(FResult));
    return FetchText();
  }

  bool FetchText() {
    if (!FResult) return false;
    FRow = mysql_fetch_row(FResult);
    // Lengths are only valid while a row is current.
    FLengths = FRow ? mysql_fetch_lengths(FResult) : nullptr;
    return FRow != nullptr;
  }

  bool ExecutePrepared(bool reprepared = false) {
    // Parameters are bound again on every execute, because the binds point into storage that Bind
    // replaces.
    if (!FBinds.empty() && mysql_stmt_bind_param(FStmt, FBinds.data()) != 0) FailStmt();
    if (mysql_stmt_execute(FStmt) != 0) {
      // A statement kept across a change of its table ("*" gained a
      // column) has a stale result shape in the client: prepare it again.
      // The error only concerns statements with rows, so a rerun is safe.
      if (reprepared || mysql_stmt_errno(FStmt) != CR_NEW_STMT_METADATA) FailStmt();
      // The reprepared flag limits this to a single retry. Any second failure throws.
      FreeResult();
      mysql_stmt_close(FStmt);
      FStmt = nullptr;
      ForgetColumnNames();
      PrepareServerSide();
      return ExecutePrepared(true);
    }
    // Read before the metadata, and replaced by the row count when the statement returns rows.
    FAffected = int64_t(mysql_stmt_affected_rows(FStmt));
    FMeta = mysql_stmt_result_metadata(FStmt);
    if (!FMeta) return false;
    // Asks store_result to fill max_length, which sizes the buffers below.
    my_bool update = 1;
    mysql_stmt_attr_set(FStmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update);
    if (mysql_stmt_store_result(FStmt) != 0) FailStmt();
    FAffected = int64_t(mysql_stmt_num_rows(FStmt));
    FFieldCount = mysql_num_fields(FMeta);
    FFields = mysql_fetch_fields(FMeta);
    // The binds point into FCells, so neither vector is resized until the next execute.
    FCells.assign(FFieldCount, TResultCell{});
    FResultBinds.assign(FFieldCount, MYSQL_BIND{});
    for (unsigned i = 0; i < FFieldCount; ++i) {
      const MYSQL_FIELD& f = FFields[i];
      TResultCell& c = FCells[i];
      MYSQL_BIND& b = FResultBinds[i];
      if (IsIntegerField(f)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.Int;
        b.is_unsigned = (f.flags & UNSIGNED_FLAG) ? 1 : 0;
      } else if (IsFloatField(f)) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.Double;
      } else {
        // One byte beyond the longest value, with a floor of 64: a longest value of 10 bytes gives
        // a 65-byte buffer, and one of 200 gives 201.
        c.Buffer.resize(int(std::max<unsigned long>(f.max_length, 64)) + 1);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.Buffer.data();
        b.buffer_length = static_cast<unsigned long>(c.Buffer.size());
      }
      // These point into the cell, so each fetch writes the null flag, length and truncation flag
      // there.
      b.is_null = &c.IsNull;
      b.length = &c.Length;
      b.error = &c.Error;
    }
    if (mysql_stmt_bind_result(FStmt, FResultBinds.data()) != 0) FailStmt();
    return FetchPrepared();
  }

  bool FetchPrepared() {
    if (!FMeta) return false;
    // A return of 1 means an error. MYSQL_DATA_TRUNCATED means some cell did not fit its buffer.
    const int rc = mysql_stmt_fetch(FStmt);
    if (rc == MYSQL_NO_DATA) return false;
    if (rc == 1) FailStmt();
    if (rc == MYSQL_DATA_TRUNCATED) {
      // A text longer than the server said: fetch that cell again, in full.
      for (unsigned i = 0; i < FFieldCount; ++i) {
        TResultCell& c = FCells[i];
        if (!c.Error || c.IsNull || FResultBinds[i].buffer_type != MYSQL_TYPE_STRING) continue;
        // Length holds the full size: a 100-byte value in a 65-byte buffer is refetched into 101
        // bytes. Only string-bound cells are refetched this way.
        c.Buffer.resize(int(c.Length) + 1);
        MYSQL_BIND b = FResultBinds[i];
        b.buffer = c.Buffer.data();
        b.buffer_length = static_cast<unsigned long>(c.Buffer.size());
        if (mysql_stmt_fetch_column(FStmt, &b, i, 0) != 0) FailStmt();
        // The larger buffer is kept for later rows. The client uses its own copy of the binds, so
        // it takes effect only after binding again below.
        FResultBinds[i].buffer = c.Buffer.data();
        FResultBinds[i].buffer_length = b.buffer_length;
      }
      if (mysql_stmt_bind_result(FStmt, FResultBinds.data()) != 0) FailStmt();
    }
    return true;
  }

  // Runs before each execute, on Reset and in the destructor. It releases the text result, or the
  // prepared metadata together with the stored rows, while FAffected keeps its value.
  void FreeResult() {
    if (FResult) mysql_free_result(FResult);
    FResult = nullptr;
    FRow = nullptr;
    FLengths = nullptr;
    if (FMeta) {
      mysql_free_result(FMeta);
      mysql_stmt_free_result(FStmt);
    }
    FMeta = nullptr;
    FFieldCount = 0;
    FFields = nullptr;
  }

  TMariaDbConnection& FConnection;
  const uint64_t FGeneration;  // the open this statement was prepared on
  QByteArray FUtf8;
  QStringList FLowerNames;
  MYSQL_STMT* FStmt = nullptr;  // only for statements with parameters
  // Parameter storage, alive until the next Bind().
  std::vector<MYSQL_BIND> FBinds;
  std::vector<long long> FInts;
  std::vector<double> FDoubles;
  std::vector<QByteArray> FBytes;
  // The current result.
  MYSQL_RES* FResult = nullptr;  // text protocol
  MYSQL_ROW FRow = nullptr;
  unsigned long* FLengths = nullptr;
  MYSQL_RES* FMeta = nullptr;  // prepared: the result's field list
  std::vector<MYSQL_BIND> FResultBinds;
  std::vector<TResultCell> FCells;
  unsigned FFieldCount = 0;
  // Points into FResult or FMeta, so it is valid only until FreeResult.
  MYSQL_FIELD* FFields = nullptr;
  int64_t FAffected = 0;
};

}  // namespace

TMariaDbConnection::~TMariaDbConnection() { Close(); }

// These codes make FailDb and FailStmt report the connection as gone.
bool TMariaDbConnection::IsLostError(unsigned code) noexcept {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == ER_CONNECTION_KILLED;
}

void TMariaDbConnection::Open(const TMariaDbOptions& options) {
  InitClientOnce();
  // Closing first means a failed open leaves the connection closed, with its generation unchanged.
  Close();
  MYSQL* db = mysql_init(nullptr);
  if (!db) Fail(QStringLiteral("connect"), {{QStringLiteral("Out of memory"), CR_OUT_OF_MEMORY}});
  const unsigned connectTimeout = options.ConnectTimeoutS;
  const unsigned readTimeout = options.ReadTimeoutS;
  const unsigned writeTimeout = options.WriteTimeoutS;
  const my_bool reconnect = 0;  // the owner reconnects, and knows it did
  const QByteArray charset = options.Charset.toUtf8();
  mysql_options(db, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_options(db, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
  mysql_options(db, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
  mysql_options(db, MYSQL_OPT_RECONNECT, &reconnect);
  mysql_options(db, MYSQL_SET_CHARSET_NAME, charset.constData());
  const QByteArray host = options.Host.toUtf8();
  const QByteArray user = options.User.toUtf8();
  QByteArray password = options.Password.toUtf8();
  const QByteArray database = options.Database.toUtf8();
  const QByteArray socket = options.UnixSocket.toUtf8();
  // An empty host, database or socket is passed as null, so the client's defaults apply.
  MYSQL* ok = mysql_real_connect(db, host.isEmpty() ? nullptr : host.constData(), user.constData(),
                                 password.constData(), database.isEmpty() ? nullptr : database.constData(),
                                 options.Port, socket.isEmpty() ? nullptr : socket.constData(),
                                 CLIENT_FOUND_ROWS);
  // Clears the UTF-8 copy of the password as soon as the connect call is done with it.
  password.fill('\0');
  if (!ok) {
    // The server's message may repeat the password, so it is scrubbed before it goes into the
    // error.
    const QString message = ScrubPassword(QString::fromUtf8(mysql_error(db)), options.Password);
    const int code = int(mysql_errno(db));
    // The handle is closed here because Fail throws.
    mysql_close(db);
    Fail(QStringLiteral("connect"), {{message, code}});
  }
  FMySql = db;
  // Only a successful open bumps the generation, which turns statements made on earlier opens into
  // refusals.
  ++FGeneration;
}

void TMariaDbConnection::Close() noexcept {
  // Closing an already closed connection only resets the transaction state.
  if (FMySql) {
    // Prepared statements of this handle are invalidated by the client, so
    // dropping the kept ones afterwards sends nothing over a dead link.
    mysql_close(FMySql);
    FMySql = nullptr;
  }
  ResetTransactions();
}

unsigned long TMariaDbConnection::ThreadId() const noexcept { return FMySql ? mysql_thread_id(FMySql) : 0; }

// Every statement of the text is built here, and those with parameters are prepared at once. A
// server-side prepare error in any of them throws before the first one runs.
std::vector<std::unique_ptr<TSqlStatement>> TMariaDbConnection::DoPrepare(const QString& sql) {
  std::vector<std::unique_ptr<TSqlStatement>> result;
  for (TMariaDbStatementText& s : ParseMariaDbStatements(sql))
    result.push_back(std::make_unique<TMariaDbStatement>(*this, std::move(s)));
  return result;
}

// The kind is ignored: every transaction here starts the same way.
QString TMariaDbConnection::BeginStatement(TSqlTxKind) const { return QStringLiteral("START TRANSACTION"); }

// "SELECT :a, ':b'; UPDATE t SET x=:x" gives "SELECT ?, ':b'" with the parameter a, and "UPDATE t
// SET x=?" with the parameter x.
std::vector<TMariaDbStatementText> ParseMariaDbStatements(const QString& sql) {
  std::vector<TMariaDbStatementText> result;
  TMariaDbStatementText cur;
  // Trims each statement and drops empty ones, so ";;" or a trailing ";" adds nothing.
  auto flush = [&] {
    cur.Text = cur.Text.trimmed();
    if (!cur.Text.isEmpty()) result.push_back(std::move(cur));
    cur = TMariaDbStatementText{};
  };
  auto isNameStart = [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
  };
  auto isNameChar = [&](QChar c) { return isNameStart(c) || (c >= u'0' && c <= u'9'); };
  const qsizetype n = sql.size();
  qsizetype i = 0;
  auto copyUntilLineEnd = [&] {
    while (i < n && sql[i] != u'\n') cur.Text += sql[i++];
  };
  while (i < n) {
    const QChar c = sql[i];
    // Backslash escapes do not apply inside back quotes, and a doubled quote stays inside the
    // string. An unclosed quote runs to the end of the text.
    if (c == u'\'' || c == u'"' || c == u'`') {
      cur.Text += c;
      ++i;
      while (i < n) {
        const QChar d = sql[i++];
        cur.Text += d;
        if (d == u'\\' && c != u'`' && i < n) {
          cur.Text += sql[i++];  // backslash escapes inside strings
          continue;
        }
        if (d == c) {
          if (i < n && sql[i] == c) {  // doubled quote
            cur.Text += sql[i++];
            continue;
          }
          break;
        }
      }
      continue;
    }
    // "--" starts a comment only when whitespace or the end of the text follows, so "a--1" stays
    // an expression. The newline itself is copied on the next pass.
    if (c == u'-' && i + 1 < n && sql[i + 1] == u'-' && (i + 2 >= n || sql[i + 2].isSpace())) {
      copyUntilLineEnd();
      continue;
    }
    if (c == u'#') {
      copyUntilLineEnd();
      continue;
    }
    if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
      const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
      const qsizetype stop = end < 0 ? n : end + 2;
      cur.Text += sql.mid(i, stop - i);
      i = stop;
      continue;
    }
    // A name must start with a letter or underscore, so ":1" is left alone. A colon right after
    // another colon is not a parameter, so "x::y" stays as written.
    if (c == u':' && i + 1 < n && isNameStart(sql[i + 1]) && (i == 0 || sql[i - 1] != u':')) {
      qsizetype j = i + 1;
      while (j < n && isNameChar(sql[j])) ++j;
      cur.Params << sql.mid(i + 1, j - i - 1);
      cur.Text += u'?';
      i = j;
      continue;
    }
    // The semicolon itself is dropped from the statement.
    if (c == u';') {
      flush();
      ++i;
      continue;
    }
    cur.Text += c;
    ++i;
  }
  flush();
  return result;
}

QString ScrubPassword(QString text, const QString& password) {
  // The match is case-sensitive, so a password of "abc" is left in the text while "secret" becomes
  // "***".
  if (password.size() >= 4) text.replace(password, QStringLiteral("***"));
  return text;
}
