/*
 * A parameterised gtest fixture that runs each store test against the track database module on a
 * new SQLite file or a new MariaDB database. SetUp opens a second connection (FSide) on the same
 * database before it creates the module, which tests then connect with Connect(). FSide lets a
 * test build tables and read back what the module wrote. Every message the module reports goes
 * into FReports, where Errors() and Notices() split it by type. TearDown clears the SQL fault and
 * trace hooks and destroys the module before dropping a MariaDB database.
 */
#pragma once

// The track database module on a fresh database of either back end, shared
// by the store tests.
#include <gtest/gtest.h>

#include <QSet>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sql_mariadb.h"
#include "platform/sql_sqlite.h"
#include "store/db_sqlite.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;

// One report from the module: its text and whether it was an error or a notice.
struct TReport {
  QString Text;
  TErrorNotificationEventType Type;
};

/// The module on a fresh database of either back end, a second session on
/// the same database for building fixtures and looking behind the module,
/// and a recorder of everything reported.
class TrackDb : public ::testing::TestWithParam<TSqlBackend> {
protected:
  // A MariaDB run skips when there is no test server. It tells the module which port to use and
  // creates a uniquely named utf8mb4 database, so runs never share tables. A SQLite run opens the
  // file with a 10000 ms busy timeout, so the side session waits on the module's locks instead of
  // failing.
  void SetUp() override {
    if (IsMy()) {
      FServer = MariaDbTestServer();
      SKIP_WITHOUT_MARIADB(FServer);
      TdmSQLite::SetMySQLPortForTest(FServer->Port);
      FDbName = UniqueMariaDbName(*FServer);
      auto c = std::make_unique<TMariaDbConnection>();
      c->Open(MariaDbOptionsOf(*FServer));
      c->ExecDirect(u"CREATE DATABASE `"_s + FDbName + u"` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"_s);
      c->ExecDirect(u"USE `"_s + FDbName + u'`');
      FSide = std::move(c);
    } else {
      FPath = FDir.File(u"tracks.db"_s);
      auto c = std::make_unique<TSqliteConnection>();
      TSqliteOptions o;
      o.BusyTimeoutMs = 10000;
      c->Open(FPath, o);
      FSide = std::move(c);
    }
    // The module is created but not connected; each test calls Connect when it is ready.
    FDb = NewModule();
  }

  // The module is destroyed before the database is dropped, so its session no longer holds that
  // database.
  void TearDown() override {
    SetSqlFaultForTest(QString());
    SetSqlTraceForTest(nullptr);
    FDb.reset();
    if (FSide && IsMy() && FSide->IsOpen()) FSide->ExecDirect(u"DROP DATABASE IF EXISTS `"_s + FDbName + u'`');
    TdmSQLite::SetMySQLPortForTest(0);
  }

  // Which back end this instance runs on, taken from the test parameter.
  bool IsMy() const { return GetParam() == TSqlBackend::MariaDB; }

  std::unique_ptr<TdmSQLite> NewModule() {
    auto db = std::make_unique<TdmSQLite>();
    // The first argument is ignored; every report is kept, in order, with its type.
    db->SetOnError([this](void*, const QString& text, TErrorNotificationEventType type) {
      FReports.push_back({text, type});
    });
    return db;
  }

  void Connect(TdmSQLite& db) {
    if (IsMy())
      db.Connect(FServer->Host, FServer->User, FServer->Password, FDbName);
    else
      db.Connect(FPath);
  }

  QStringList Errors() const {
    QStringList e;
    for (const TReport& r : FReports)
      if (r.Type == ntError) e << r.Text;
    return e;
  }
  QStringList Notices() const {
    QStringList n;
    for (const TReport& r : FReports)
      if (r.Type == ntInfo) n << r.Text;
    return n;
  }

  // Runs on the side session, not the module, and returns the first column of the first row.
  QVariant Scalar(const QString& sql) {
    TSqlQuery q(*FSide, sql);
    return q.ExecScalar();
  }
  int StoredVersion() { return Scalar(u"SELECT ver FROM version"_s).toInt(); }
  QSet<QString> Columns(const QString& table) {
    TSqlQuery q(*FSide);
    if (IsMy())
      q.Prepare(u"SELECT column_name FROM information_schema.columns WHERE table_schema = DATABASE() "
                u"AND table_name = :t"_s);
    else
      q.Prepare(u"SELECT name FROM pragma_table_info(:t)"_s);
    q.SetParam(u"t"_s, table);
    q.Exec();
    QSet<QString> names;
    while (q.Next()) names.insert(q.Value(0).toString().toLower());
    return names;
  }
  void Run(const QString& sql) { FSide->ExecDirect(sql); }
  // The file-name column type each back end is expected to use.
  QString FnType() const { return IsMy() ? u"VARCHAR(768)"_s : u"TEXT"_s; }

  TTestDir FDir;
  QString FPath;
  std::optional<TMariaDbTestServer> FServer;
  QString FDbName;
  std::unique_ptr<TSqlConnection> FSide;
  std::unique_ptr<TdmSQLite> FDb;
  std::vector<TReport> FReports;
};

}  // namespace
