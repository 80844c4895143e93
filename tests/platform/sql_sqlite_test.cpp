#include "platform/sql_sqlite.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <memory>

#include "support/db_locks.h"
#include "support/temp_dir.h"

namespace sql_sqlite_test {

namespace {

using namespace Qt::StringLiterals;

TSqliteOptions SharedOptions() {
  TSqliteOptions o;
  o.BusyTimeoutMs = 10000;
  o.PageSize = 4096;
  o.JournalMode = u"WAL"_s;
  o.Synchronous = u"NORMAL"_s;
  o.LockingMode = u"NORMAL"_s;
  o.BackgroundCheckpoint = true;
  return o;
}

/// What a file dialog that reads files to find their type does to this
/// process: each close drops every POSIX lock the process holds on that file.
void OpenAndCloseFiles(const QString& db) {
  for (const QString& f : {db, db + u"-wal"_s, db + u"-shm"_s}) {
    const int fd = ::open(QFile::encodeName(f).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
}

/// Another program on a track database, in the order of the issue: a
/// connection here, its locks dropped by someone else's open and close,
/// then a program that opens and closes the file and, taking itself for
/// the last one, checkpoints and deletes the log.
class SqliteSharedLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDb = FDir.File(u"tracks.db"_s);
    FConn.Open(FDb, SharedOptions());
    FConn.ExecDirect(u"CREATE TABLE t (k INTEGER PRIMARY KEY, v INT)"_s);
    Write(u"INSERT INTO t VALUES (1, 1)"_s);
  }

  void Write(const QString& sql) {
    TSqlTransaction tx(FConn);
    FConn.ExecDirect(sql);
    tx.Commit();
  }
  void LoseLog() {
    ASSERT_EQ(DatabaseLocksHeld(::getpid(), FDb), 2);
    OpenAndCloseFiles(FDb);
    ASSERT_EQ(DatabaseLocksHeld(::getpid(), FDb), 0);
    int code = -1;
    RunDatabasePeer(FDb, {u"SELECT count(*) FROM t"_s}, &code);
    ASSERT_EQ(code, 0);
    ASSERT_FALSE(QFile::exists(FDb + u"-wal"_s)) << "the other program should have deleted the log";
  }
  /// What another program reads from the file.
  QByteArray Stored() { return RunDatabasePeer(FDb, {u"SELECT v FROM t WHERE k = 1"_s}).trimmed(); }
  void SaveElsewhere(int value) {
    int code = -1;
    RunDatabasePeer(FDb, {u"UPDATE t SET v = %1 WHERE k = 1"_s.arg(value)}, &code);
    ASSERT_EQ(code, 0);
  }

  TTestDir FDir;
  QString FDb;
  TSqliteConnection FConn;
};

TEST_F(SqliteSharedLogTest, AWriteAfterTheLogWasDeletedReopensAndLandsInTheSharedFile) {
  LoseLog();
  SaveElsewhere(66);
  EXPECT_TRUE(FConn.LogUnlinked());
  // Built on what the file holds now, not on the deleted log's view.
  Write(u"UPDATE t SET v = v + 100 WHERE k = 1"_s);
  EXPECT_EQ(FConn.LogReopens(), 1);
  EXPECT_FALSE(FConn.LogUnlinked());
  EXPECT_EQ(Stored(), "166");
  EXPECT_EQ(DatabaseLocksHeld(::getpid(), FDb), 2);
  FConn.Close();
  EXPECT_EQ(Stored(), "166");
}

TEST_F(SqliteSharedLogTest, ClosingAfterAWriteWentToTheDeletedLogKeepsWhatOthersSavedSince) {
  {
    TSqlTransaction tx(FConn);
    FConn.ExecDirect(u"UPDATE t SET v = 7 WHERE k = 1"_s);
    LoseLog();
    EXPECT_THROW(tx.Commit(), ESqlError);
  }
  SaveElsewhere(66);
  // The deleted log holds the 7 and the page it was built on: a checkpoint
  // of it would put them over the 66.
  FConn.Close();
  EXPECT_EQ(Stored(), "66");
}

TEST_F(SqliteSharedLogTest, AWriteThatCannotReopenFailsAndWritesNothing) {
  LoseLog();
  {
    // Another connection of this process keeps SQLite's shared index of
    // the file, which a reopened handle would take over.
    TSqliteConnection other;
    other.Open(FDb, SharedOptions());
    EXPECT_THROW(Write(u"UPDATE t SET v = 5 WHERE k = 1"_s), ESqlError);
  }
  {
    // A statement of the old handle still held by a query.
    TSqlQuery held(FConn, u"SELECT v FROM t"_s);
    held.Exec();
    held.Close();
    EXPECT_THROW(Write(u"UPDATE t SET v = 5 WHERE k = 1"_s), ESqlError);
  }
  EXPECT_EQ(FConn.LogReopens(), 0);
  EXPECT_EQ(Stored(), "1");
  Write(u"UPDATE t SET v = 5 WHERE k = 1"_s);
  EXPECT_EQ(FConn.LogReopens(), 1);
  EXPECT_EQ(Stored(), "5");
}

TEST_F(SqliteSharedLogTest, AWriteWhoseLogIsDeletedWhileItRunsFailsAfterItsCommit) {
  auto tx = std::make_unique<TSqlTransaction>(FConn);
  FConn.ExecDirect(u"UPDATE t SET v = 7 WHERE k = 1"_s);
  LoseLog();
  EXPECT_THROW(tx->Commit(), ESqlError);
  tx.reset();
  EXPECT_EQ(Stored(), "1");
  Write(u"UPDATE t SET v = v + 1 WHERE k = 1"_s);
  EXPECT_EQ(FConn.LogReopens(), 1);
  EXPECT_EQ(Stored(), "2");
}

}  // namespace

}  // namespace sql_sqlite_test
