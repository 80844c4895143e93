/*
 * Tests the SQL layer against two back ends. The first tests are free-standing checks of text
 * helpers. The first rewrites `:name` placeholders to `?` outside quotes and comments and splits a
 * text on semicolons; the others validate identifiers and scrub passwords. The parameterized
 * `SqlLayer` fixture then runs one set of behaviours on both SQLite and MariaDB, each test on a
 * fresh connection: binding, typed reads, multi-statement texts, affected rows, savepoint
 * transactions, errors, fault injection and statement caching. The MariaDB instance works in its
 * own uniquely named database, which is dropped on teardown, and is guarded by
 * `SKIP_WITHOUT_MARIADB`. Two SQLite-only tests cover write locking at BEGIN, the `LCASE` function
 * and backup.
 */
#include "platform/sql_connection.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/sql_mariadb.h"
#include "platform/sql_sqlite.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;

// Each case lists the expected statement texts after splitting and, per statement, the parameter
// names in order of appearance. Names keep their written case (`p0`, `P1`), and a repeated name is
// listed twice. Empty statements from `;;` are dropped, and a trailing newline is trimmed.
TEST(ParseMariaDbStatements, RewritesNamesOutsideQuotesAndSplits) {
  struct TCase {
    QString Sql;
    QStringList Texts;
    QList<QStringList> Params;
  };
  const TCase cases[] = {
      {u"SELECT * FROM t WHERE a=:p0 AND b=:P1"_s, {u"SELECT * FROM t WHERE a=? AND b=?"_s}, {{u"p0"_s, u"P1"_s}}},
      {u"DELETE FROM version; INSERT INTO version (ver) VALUES (:v)"_s,
       {u"DELETE FROM version"_s, u"INSERT INTO version (ver) VALUES (?)"_s},
       {{}, {u"v"_s}}},
      {u"SELECT ':x;y', `a:b`, \"c:d\" FROM t WHERE f LIKE CONCAT('%', :fn, '%') ESCAPE '|'"_s,
       {u"SELECT ':x;y', `a:b`, \"c:d\" FROM t WHERE f LIKE CONCAT('%', ?, '%') ESCAPE '|'"_s},
       {{u"fn"_s}}},
      {u"SELECT 'it''s :no', 'back\\' :no' , :tag_include_3"_s,
       {u"SELECT 'it''s :no', 'back\\' :no' , ?"_s},
       {{u"tag_include_3"_s}}},
      {u"SELECT 1 -- :no; here\n, :a /* :b; */ # :c\n"_s,
       {u"SELECT 1 -- :no; here\n, ? /* :b; */ # :c"_s},
       {{u"a"_s}}},
      {u"SELECT :a, :a;;"_s, {u"SELECT ?, ?"_s}, {{u"a"_s, u"a"_s}}},
  };
  for (const TCase& c : cases) {
    const auto parsed = ParseMariaDbStatements(c.Sql);
    // An assert rather than an expectation, so the indexed reads below never run past either list.
    ASSERT_EQ(parsed.size(), size_t(c.Texts.size())) << c.Sql.toStdString();
    for (size_t i = 0; i < parsed.size(); ++i) {
      EXPECT_EQ(parsed[i].Text, c.Texts[qsizetype(i)]);
      EXPECT_EQ(parsed[i].Params, c.Params[qsizetype(i)]);
    }
  }
}

// The rejected names include empty, leading digit, space, backtick, quote, semicolon and a
// 65-character run. The accepted names are letters, digits and underscores starting with a letter.
TEST(SqlIdentifiers, OnlyPlainNamesPass) {
  EXPECT_TRUE(SqlIsPlainIdentifier(u"library_12"_s));
  EXPECT_TRUE(SqlIsPlainIdentifier(u"cleanup_table"_s));
  for (const QString& bad : {u""_s, u"1abc"_s, u"a b"_s, u"x`y"_s, u"t; DROP TABLE x"_s, u"a'b"_s,
                             QString(65, u'a')})
    EXPECT_FALSE(SqlIsPlainIdentifier(bad)) << bad.toStdString();
}

// The one-letter secret "e" is left in place, so scrubbing does not replace every occurrence of a
// very short secret.
TEST(ScrubPassword, RemovesTheSecretFromTexts) {
  EXPECT_EQ(ScrubPassword(u"bad s3cret! here"_s, u"s3cret!"_s), u"bad *** here"_s);
  EXPECT_EQ(ScrubPassword(u"Access denied"_s, u"e"_s), u"Access denied"_s);
}

/// One connection per test on either back end.
class SqlLayer : public ::testing::TestWithParam<TSqlBackend> {
protected:
  // For SQLite, `FReopen` captures the options by value, so a reopen uses the same journal mode
  // and busy timeout. It reaches the concrete type through `FConn`, which is assigned just after.
  void SetUp() override {
    if (GetParam() == TSqlBackend::SQLite) {
      auto c = std::make_unique<TSqliteConnection>();
      TSqliteOptions o;
      o.JournalMode = u"WAL"_s;
      o.BusyTimeoutMs = 2000;
      c->Open(FDir.File(u"layer.db"_s), o);
      FReopen = [this, o] { static_cast<TSqliteConnection&>(*FConn).Open(FDir.File(u"layer.db"_s), o); };
      FConn = std::move(c);
    } else {
      FServer = MariaDbTestServer();
      SKIP_WITHOUT_MARIADB(FServer);
      TMariaDbOptions o = MariaDbOptionsOf(*FServer);
      auto c = std::make_unique<TMariaDbConnection>();
      c->Open(o);
      FDbName = UniqueMariaDbName(*FServer);
      c->ExecDirect(u"CREATE DATABASE `"_s + FDbName + u"` CHARACTER SET utf8mb4"_s);
      c->ExecDirect(u"USE `"_s + FDbName + u'`');
      // The first Open ran with no database, because the database is only created afterwards.
      // Setting it now makes a reopen land in the test database.
      o.Database = FDbName;
      FReopen = [this, o] { static_cast<TMariaDbConnection&>(*FConn).Open(o); };
      FConn = std::move(c);
    }
    // Both back ends get the same table `t`, so every `TEST_P` body is back-end neutral.
    FConn->ExecDirect(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n BIGINT, d DOUBLE)"_s);
  }
  // Only the MariaDB branch sets `FDbName`, so SQLite skips the drop. The `IsOpen` check avoids
  // issuing the drop on a connection that is no longer open.
  void TearDown() override {
    if (FConn && !FDbName.isEmpty() && FConn->IsOpen()) FConn->ExecDirect(u"DROP DATABASE `"_s + FDbName + u'`');
  }

  int64_t Count() {
    TSqlQuery q(*FConn, u"SELECT count(*) FROM t"_s);
    return q.ExecScalar().toLongLong();
  }

  TTestDir FDir;
  // Stays empty for SQLite.
  std::optional<TMariaDbTestServer> FServer;
  QString FDbName;
  std::unique_ptr<TSqlConnection> FConn;
  std::function<void()> FReopen;  // the same connection object, opened again
};

// The first name contains a quote and a semicolon; `Count()` staying at 3 shows it was bound as a
// value, not spliced into the text. The loop reuses one prepared statement with fresh bindings
// each time.
TEST_P(SqlLayer, BindsNamedParametersAndReadsTypedRowsByName) {
  TSqlQuery ins(*FConn, u"INSERT INTO t (id, name, n, d) VALUES (:p0, :Name, :n, :d)"_s);
  // One prepared statement reused in a loop.
  const QString names[] = {u"O'Brien; DROP TABLE t"_s, u"Beyoncé 🎵"_s, QString()};
  for (int i = 0; i < 3; ++i) {
    const QVariant name = i < 2 ? QVariant(names[i]) : QVariant();  // the last one NULL
    // `SetParam` chains. It matches names with or without the leading colon and regardless of
    // case, so `:NAME` binds `:Name`. 1 << 40 = 1099511627776, which does not fit in 32 bits.
    ins.SetParam(u"p0"_s, i + 1).SetParam(u":NAME"_s, name).SetParam(u"n"_s, qlonglong(1) << 40);
    ins.SetParam(u"d"_s, 45000.123456789);
    ins.Exec();
    EXPECT_EQ(ins.RowsAffected(), 1);
  }
  TSqlQuery q(*FConn, u"SELECT t.id, t.name, t.n, t.d, t.id FROM t WHERE id >= :low ORDER BY id"_s);
  q.SetParam(u"low"_s, 1);
  q.Exec();
  int rows = 0;
  while (q.Next()) {
    // Column lookup by name ignores case. A repeated column resolves to its first index, and an
    // unknown name gives an invalid `QVariant`.
    EXPECT_EQ(q.Value(u"ID"_s).toInt(), rows + 1);
    EXPECT_EQ(q.ColumnIndex(u"id"_s), 0);  // first of the repeated name
    EXPECT_EQ(q.Value(u"name"_s).toString(), names[rows]);
    EXPECT_EQ(q.Value(u"name"_s).isNull(), rows == 2);
    EXPECT_EQ(q.Value(u"n"_s).toLongLong(), qlonglong(1) << 40);
    EXPECT_DOUBLE_EQ(q.Value(u"d"_s).toDouble(), 45000.123456789);
    EXPECT_FALSE(q.Value(u"missing"_s).isValid());
    ++rows;
  }
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(Count(), 3);  // the quote in the value changed nothing
}

TEST_P(SqlLayer, TypedReadsGiveTheStoredValuesAndEqualValue) {
  struct TCase {
    const char* Name;
    // A null `QVariant` binds SQL NULL, while `QString(u""_s)` is an empty, non-null text, so the
    // two are told apart.
    QVariant I, D, T, B;  // a null QVariant stores NULL
  };
  // The explicit length keeps the leading NUL byte, which a plain C-string constructor would stop
  // at.
  const QByteArray bytes("\0\x01\xff\x80 z", 6);
  const TCase cases[] = {
      {"all NULL", {}, {}, {}, {}},
      {"64-bit maximum, empty text and blob", qlonglong(INT64_MAX), 1e300, QString(u""_s), QByteArray("")},
      {"64-bit minimum, non-ASCII", qlonglong(INT64_MIN), -45000.123456789, u"Beyoncé 🎵 Ñandú"_s, bytes},
      {"zero, text that starts like a number", qlonglong(0), 0.5, u"12abc"_s, QByteArray("text")},
      {"near the limits", qlonglong(INT64_MAX - 1), -1.0, u"-7"_s, QByteArray(1, '\0')},
  };
  FConn->ExecDirect(u"CREATE TABLE v (k INTEGER PRIMARY KEY, i BIGINT, d DOUBLE, t TEXT, b BLOB)"_s);
  TSqlQuery ins(*FConn, u"INSERT INTO v (k, i, d, t, b) VALUES (:k, :i, :d, :t, :b)"_s);
  for (int k = 0; k < int(std::size(cases)); ++k) {
    const TCase& c = cases[k];
    ins.SetParam(u"k"_s, k).SetParam(u"i"_s, c.I).SetParam(u"d"_s, c.D).SetParam(u"t"_s, c.T);
    ins.SetParam(u"b"_s, c.B);
    ins.Exec();
  }
  // Without parameters MariaDB reads through the text protocol, with them
  // through its prepared statements: both result paths are covered.
  const QString columns = u"SELECT k, i, d, t, b, k + 1, k * 0.25, 'x', NULL FROM v"_s;
  for (const QString& sql : {columns + u" ORDER BY k"_s, columns + u" WHERE k >= :low ORDER BY k"_s}) {
    SCOPED_TRACE(sql.toStdString());
    TSqlQuery q(*FConn, sql);
    // Applied to both texts, so the test relies on `SetParam` accepting a name that the text
    // without `:low` does not contain.
    q.SetParam(u"low"_s, 0);
    q.Exec();
    // Before the first `Next()`, reads give NULL and zero rather than failing.
    EXPECT_TRUE(q.IsNull(0));  // before the first row
    EXPECT_EQ(q.AsInt64(0), 0);
    int k = 0;
    while (q.Next()) {
      ASSERT_LT(k, int(std::size(cases)));
      const TCase& c = cases[k];
      SCOPED_TRACE(c.Name);
      EXPECT_EQ(q.AsInt64(0), k);
      EXPECT_EQ(q.IsNull(1), c.I.isNull());
      EXPECT_EQ(q.AsInt64(1), c.I.toLongLong());
      EXPECT_EQ(q.IsNull(2), c.D.isNull());
      EXPECT_DOUBLE_EQ(q.AsDouble(2), c.D.toDouble());
      EXPECT_EQ(q.IsNull(3), c.T.isNull());
      EXPECT_EQ(q.AsText(3), c.T.toString());
      // `AsText` keeps NULL distinct from empty text, matching `c.T`.
      EXPECT_EQ(q.AsText(3).isNull(), c.T.isNull());
      EXPECT_EQ(q.IsNull(4), c.B.isNull());
      EXPECT_EQ(q.AsBlob(4), c.B.toByteArray());
      // Every read of every column, the expressions' columns included, is
      // the same conversion of Value(); so is one column past the last.
      for (int col = 0; col <= q.ColumnCount(); ++col) {
        SCOPED_TRACE(col);
        const QVariant v = q.Value(col);
        EXPECT_EQ(q.IsNull(col), v.isNull());
        EXPECT_EQ(q.AsInt64(col), v.toLongLong());
        EXPECT_DOUBLE_EQ(q.AsDouble(col), v.toDouble());
        EXPECT_EQ(q.AsText(col), v.toString());
        EXPECT_EQ(q.AsText(col).isNull(), v.toString().isNull());
        EXPECT_EQ(q.AsBlob(col), v.toByteArray());
      }
      ++k;
    }
    EXPECT_EQ(k, int(std::size(cases)));
    // Once `Next()` has returned false, reads fall back to NULL again.
    EXPECT_TRUE(q.IsNull(1));  // after the last row
    EXPECT_TRUE(q.AsText(3).isNull());
  }
}

// The three statements share `:id`, which `ParamNames` lists once. `ExecScalar` yields the last
// statement's first column: insert n=1, update to 2, select 2.
TEST_P(SqlLayer, RunsStatementsOfOneTextInOrderWithSharedParameters) {
  TSqlQuery q(*FConn, u"INSERT INTO t (id, n) VALUES (:id, 1); UPDATE t SET n = n + 1 WHERE id = :id; "
                      u"SELECT n FROM t WHERE id = :id"_s);
  EXPECT_EQ(q.ParamNames(), QStringList{u"id"_s});
  q.SetParam(u"id"_s, 7);
  EXPECT_EQ(q.ExecScalar().toInt(), 2);
}

// `RowsAffected` counts rows matched by the WHERE clause, not rows whose value changed, and it is
// 0 when nothing matches.
TEST_P(SqlLayer, AffectedRowsAreMatchedRows) {
  FConn->ExecDirect(u"INSERT INTO t (id, n) VALUES (1, 5)"_s);
  TSqlQuery q(*FConn, u"UPDATE t SET n = :n WHERE id = 1"_s);
  q.SetParam(u"n"_s, 5);  // the same value: MySQL counts it only with CLIENT_FOUND_ROWS
  q.Exec();
  EXPECT_EQ(q.RowsAffected(), 1);
  TSqlQuery none(*FConn, u"UPDATE t SET n = 1 WHERE id = 99"_s);
  none.Exec();
  EXPECT_EQ(none.RowsAffected(), 0);
}

// Each nested `TSqlTransaction` is a savepoint. One destroyed without `Commit` rolls back only its
// own work, so ids 1 and 3 survive and the depth returns to 0.
TEST_P(SqlLayer, NestedTransactionsAreSavepoints) {
  {
    TSqlTransaction outer(*FConn);
    FConn->ExecDirect(u"INSERT INTO t (id) VALUES (1)"_s);
    {
      TSqlTransaction inner(*FConn);
      FConn->ExecDirect(u"INSERT INTO t (id) VALUES (2)"_s);
      EXPECT_EQ(FConn->TransactionDepth(), 2);
    }  // rolled back: not committed
    {
      TSqlTransaction inner(*FConn);
      FConn->ExecDirect(u"INSERT INTO t (id) VALUES (3)"_s);
      inner.Commit();
    }
    outer.Commit();
  }
  EXPECT_EQ(FConn->TransactionDepth(), 0);
  TSqlQuery q(*FConn, u"SELECT id FROM t ORDER BY id"_s);
  q.Exec();
  QList<int> ids;
  while (q.Next()) ids << q.Value(0).toInt();
  EXPECT_EQ(ids, (QList<int>{1, 3}));
  {
    // No `Commit`, so the DELETE is rolled back and both rows remain.
    TSqlTransaction tx(*FConn);
    FConn->ExecDirect(u"DELETE FROM t"_s);
  }
  EXPECT_EQ(Count(), 2);
}

// An engine error arrives as `ESqlError` with one entry, a non-zero native code and a message
// naming the table. It is not flagged as a lost connection, and the connection stays open after a
// duplicate key.
TEST_P(SqlLayer, ErrorsCarryEngineMessageCodeAndStatement) {
  try {
    FConn->ExecDirect(u"INSERT INTO no_such_table VALUES (1)"_s);
    FAIL() << "no error";
  } catch (const ESqlError& e) {
    ASSERT_EQ(e.Errors().size(), 1);
    EXPECT_NE(e.Errors()[0].NativeCode, 0);
    EXPECT_TRUE(e.Message().contains(u"no_such_table"_s)) << e.Message().toStdString();
    EXPECT_FALSE(e.ConnectionLost());
  }
  FConn->ExecDirect(u"INSERT INTO t (id) VALUES (1)"_s);
  EXPECT_THROW(FConn->ExecDirect(u"INSERT INTO t (id) VALUES (1)"_s), ESqlError);  // duplicate key
  EXPECT_TRUE(FConn->IsOpen());
}

// Trace and fault hooks see each statement of a split text separately. The statement with "n = 42"
// fails with native code 4242, and the count rises by 3: two from the first text plus the failed
// one.
TEST_P(SqlLayer, InjectedFaultsAndTraceSeeEveryStatement) {
  QStringList seen;
  SetSqlTraceForTest([&](const QString& s) { seen << s; });
  SetSqlFaultForTest(u"n = 42"_s, 4242);
  const int64_t before = FConn->StatementCount();
  FConn->ExecDirect(u"INSERT INTO t (id, n) VALUES (1, 1); UPDATE t SET n = 2"_s);
  try {
    FConn->ExecDirect(u"UPDATE t SET n = 42"_s);
    ADD_FAILURE() << "no fault";
  } catch (const ESqlError& e) {
    EXPECT_EQ(e.Errors().value(0).NativeCode, 4242);
  }
  // The hooks are cleared before the checks, so a failing expectation does not leave them active
  // for later tests.
  SetSqlFaultForTest(QString());
  SetSqlTraceForTest(nullptr);
  EXPECT_EQ(seen, (QStringList{u"INSERT INTO t (id, n) VALUES (1, 1)"_s, u"UPDATE t SET n = 2"_s,
                               u"UPDATE t SET n = 42"_s}));
  EXPECT_EQ(FConn->StatementCount() - before, 3);
}

TEST_P(SqlLayer, KeptStatementsAreReusedAndNeverOutliveTheirConnection) {
  const QString select = u"SELECT * FROM t WHERE id = :id"_s;
  auto name = [&](int id) {
    TSqlQuery q(*FConn);
    q.PrepareCached(select);
    q.SetParam(u"id"_s, id);
    q.Exec();
    return q.Next() ? q.Value(u"name"_s).toString() : u"<none>"_s;
  };
  FConn->ExecDirect(u"INSERT INTO t (id, name) VALUES (1, 'one'), (2, 'two')"_s);
  EXPECT_EQ(name(1), u"one"_s);
  const int64_t prepared = FConn->PrepareCount();
  EXPECT_EQ(name(2), u"two"_s);
  EXPECT_EQ(FConn->PrepareCount(), prepared);

  {
    // Still on its row: a nested use of the same text must not disturb it.
    TSqlQuery outer(*FConn);
    outer.PrepareCached(select);
    outer.SetParam(u"id"_s, 1);
    outer.Exec();
    ASSERT_TRUE(outer.Next());
    // While `outer` holds the cached statement on a row, the nested lookup must get a separate
    // statement, otherwise `outer`'s row would be lost.
    EXPECT_EQ(name(2), u"two"_s);
    EXPECT_EQ(outer.Value(u"name"_s).toString(), u"one"_s);
  }

  // A kept "*" sees a column added after it was prepared.
  FConn->ExecDirect(u"ALTER TABLE t ADD extra INT"_s);
  FConn->ExecDirect(u"UPDATE t SET extra = 7"_s);
  {
    TSqlQuery q(*FConn);
    q.PrepareCached(select);
    q.SetParam(u"id"_s, 1);
    q.Exec();
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(u"extra"_s).toInt(), 7);
  }

  // Kept statements, transaction ones included, belong to the handle they
  // were made on: after a reopen both run again on the new one.
  {
    TSqlTransaction tx(*FConn);
    FConn->ExecDirect(u"UPDATE t SET name = 'uno' WHERE id = 1"_s);
    tx.Commit();
  }
  FConn->Close();
  FReopen();
  const int64_t beforeReopenUse = FConn->PrepareCount();
  EXPECT_EQ(name(1), u"uno"_s);
  // After the reopen `PrepareCount` rises, because statements kept for the old handle are prepared
  // again on the new one. The rolled-back DELETE then shows that transaction statements work there
  // too.
  EXPECT_GT(FConn->PrepareCount(), beforeReopenUse);
  {
    TSqlTransaction tx(*FConn);
    FConn->ExecDirect(u"DELETE FROM t WHERE id = 2"_s);
  }  // rolled back
  EXPECT_EQ(name(2), u"two"_s);
}

// The name generator gives the instances readable suffixes instead of numeric indices.
INSTANTIATE_TEST_SUITE_P(Backends, SqlLayer, ::testing::Values(TSqlBackend::SQLite, TSqlBackend::MariaDB),
                         [](const auto& info) {
                           return info.param == TSqlBackend::SQLite ? std::string("SQLite")
                                                                    : std::string("MariaDB");
                         });

// The 50 ms busy timeout makes the second writer's refusal quick. A default `TSqlTransaction` is a
// write transaction, but `TSqlTxKind::Read` on `b` still starts and sees the committed empty
// table.
TEST(SqliteLayer, WriteTransactionsTakeTheLockAtBegin) {
  TTestDir dir;
  TSqliteOptions o;
  o.JournalMode = u"WAL"_s;
  o.BusyTimeoutMs = 50;
  TSqliteConnection a, b;
  a.Open(dir.File(u"x.db"_s), o);
  b.Open(dir.File(u"x.db"_s), o);
  a.ExecDirect(u"CREATE TABLE t (v INT)"_s);
  TSqlTransaction writer(a);
  // A second writer is refused at BEGIN, before it read anything it could
  // not upgrade later.
  EXPECT_THROW(TSqlTransaction other(b), ESqlError);
  TSqlTransaction reader(b, TSqlTxKind::Read);
  TSqlQuery q(b, u"SELECT count(*) FROM t"_s);
  EXPECT_EQ(q.ExecScalar().toInt(), 0);
}

TEST(SqliteLayer, LowerCaseFunctionAndBackup) {
  TTestDir dir;
  TSqliteConnection a, copy;
  a.Open(dir.File(u"a.db"_s));
  // `LCASE` lowercases accented capitals, leaves ß as is and passes NULL through.
  TSqlQuery q(a, u"SELECT LCASE(:s), LCASE(NULL)"_s);
  q.SetParam(u"s"_s, u"ÀBC Straße ÉÈ"_s);
  q.Exec();
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.Value(0).toString(), u"àbc straße éè"_s);
  EXPECT_TRUE(q.Value(1).isNull());
  a.ExecDirect(u"CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept')"_s);
  copy.Open(dir.File(u"b.db"_s));
  // The copy was opened on an empty file and receives table `t` with its row from `a`.
  TSqliteConnection::Backup(a, copy);
  TSqlQuery r(copy, u"SELECT v FROM t"_s);
  EXPECT_EQ(r.ExecScalar().toString(), u"kept"_s);
}

}  // namespace
