#include "platform/sql_sqlite.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <condition_variable>
#include <memory>
#include <mutex>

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
  /// openBefore: the program that deletes the log had the file open before
  /// the locks were dropped (the host), instead of opening it afterwards.
  void LoseLog(bool openBefore = false) {
    ASSERT_EQ(DatabaseLocksHeld(::getpid(), FDb), 2);
    THeldDatabasePeer held;
    if (openBefore) {
      ASSERT_TRUE(held.Start(FDb, {u"SELECT count(*) FROM t"_s}));
    }
    OpenAndCloseFiles(FDb);
    ASSERT_EQ(DatabaseLocksHeld(::getpid(), FDb), 0);
    int code = -1;
    if (openBefore)
      code = held.Close();
    else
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
  /// A write begun before the log is deleted, over the pages at which a
  /// commit checkpoints the log or wakes the thread, and committed after
  /// another program saved 66: the commit fails.
  void CommitABigWriteAcrossTheLoss() {
    TSqlTransaction tx(FConn);
    FConn.ExecDirect(u"UPDATE t SET v = 7 WHERE k = 1"_s);
    FConn.ExecDirect(u"INSERT INTO t (v) VALUES (zeroblob(5000000))"_s);
    ASSERT_NO_FATAL_FAILURE(LoseLog());
    ASSERT_NO_FATAL_FAILURE(SaveElsewhere(66));
    EXPECT_THROW(tx.Commit(), ESqlError);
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

/// Holds the background checkpoint's next pass once armed, until released.
class TPassGate {
public:
  TPassGate() {
    SetSqliteCheckpointPassHookForTest([this](bool done) {
      std::unique_lock lock(FLock);
      if (done) {
        ++FPasses;
        FChanged.notify_all();
        return;
      }
      if (!FArmed || FHeld) return;
      FHeld = true;
      FChanged.notify_all();
      FChanged.wait(lock, [&] { return FReleased; });
    });
  }
  ~TPassGate() {
    Release();
    SetSqliteCheckpointPassHookForTest({});
  }
  /// Waits (bounded) until passes have ended since the gate was made.
  bool WaitForPasses(int passes) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(30), [&] { return FPasses >= passes; });
  }
  void Arm() {
    std::lock_guard lock(FLock);
    FArmed = true;
  }
  /// Waits (bounded) until a pass is held.
  bool WaitUntilHeld() {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(30), [&] { return FHeld; });
  }
  /// Lets the held pass go and waits (bounded) for its end.
  bool ReleaseAndWait() {
    std::unique_lock lock(FLock);
    const int passes = FPasses;
    FReleased = true;
    FChanged.notify_all();
    return FChanged.wait_for(lock, std::chrono::seconds(30), [&] { return FPasses > passes; });
  }
  void Release() {
    std::lock_guard lock(FLock);
    FReleased = true;
    FChanged.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FPasses = 0;
  bool FArmed = false, FHeld = false, FReleased = false;
};

TEST_F(SqliteSharedLogTest, WithoutTheBackgroundCheckpointACommitNeverCopiesADeletedLogOverTheFile) {
  TSqliteOptions o = SharedOptions();
  o.BackgroundCheckpoint = false;
  FConn.Open(FDb, o);
  ASSERT_NO_FATAL_FAILURE(CommitABigWriteAcrossTheLoss());
  FConn.Close();
  EXPECT_EQ(Stored(), "66");
}

TEST_F(SqliteSharedLogTest, ARestoreOntoTheConnectionReachesTheSharedFile) {
  const QString copy = FDir.File(u"copy.db"_s);
  {
    TSqliteConnection c;
    c.Open(copy);
    TSqliteConnection::Backup(FConn, c);
  }
  ASSERT_NO_FATAL_FAILURE(LoseLog());
  ASSERT_NO_FATAL_FAILURE(SaveElsewhere(66));
  {
    TSqliteConnection from;
    from.Open(copy);
    TSqliteConnection::Backup(from, FConn);
  }
  EXPECT_EQ(Stored(), "1");
  FConn.Close();
  EXPECT_EQ(Stored(), "1");
}

TEST_F(SqliteSharedLogTest, ABackupOfTheConnectionHoldsWhatOtherProgramsSaved) {
  ASSERT_NO_FATAL_FAILURE(LoseLog(true));
  ASSERT_NO_FATAL_FAILURE(SaveElsewhere(66));
  TSqliteConnection to;
  to.Open(FDir.File(u"backup.db"_s));
  TSqliteConnection::Backup(FConn, to);
  EXPECT_EQ(TSqlQuery(to, u"SELECT v FROM t WHERE k = 1"_s).ExecScalar().toInt(), 66);
}

TEST_F(SqliteSharedLogTest, TheBackgroundCheckpointNeverCopiesADeletedLogOverTheFile) {
  TPassGate gate;
  // Over the pages that wake the thread, in one commit.
  const auto big = [&] { Write(u"INSERT INTO t (v) VALUES (zeroblob(5000000))"_s); };
  big();
  ASSERT_TRUE(gate.WaitForPasses(1));  // the thread has its own connection now
  gate.Arm();
  big();
  ASSERT_TRUE(gate.WaitUntilHeld());
  {
    // A write that began before the log was deleted, and a save elsewhere
    // before it ends, while the thread still has a pass to make.
    TSqlTransaction tx(FConn);
    FConn.ExecDirect(u"UPDATE t SET v = 7 WHERE k = 1"_s);
    ASSERT_NO_FATAL_FAILURE(LoseLog());
    ASSERT_NO_FATAL_FAILURE(SaveElsewhere(66));
    EXPECT_THROW(tx.Commit(), ESqlError);
  }
  ASSERT_TRUE(gate.ReleaseAndWait());
  FConn.Close();
  EXPECT_EQ(Stored(), "66");
  EXPECT_EQ(RunDatabasePeer(FDb, {u"PRAGMA integrity_check"_s}).trimmed(), "ok");
}

TEST_F(SqliteSharedLogTest, TheBackgroundCheckpointAskedByACommitToADeletedLogLeavesTheFileAlone) {
  TPassGate gate;
  const auto big = [&] { Write(u"INSERT INTO t (v) VALUES (zeroblob(5000000))"_s); };
  big();
  ASSERT_TRUE(gate.WaitForPasses(1));
  // The commit into the deleted log wakes the thread: its pass must find
  // the log's name gone and copy nothing.
  ASSERT_NO_FATAL_FAILURE(CommitABigWriteAcrossTheLoss());
  ASSERT_TRUE(gate.WaitForPasses(2));
  EXPECT_EQ(FConn.CheckpointStats().BackgroundPasses, 1);
  FConn.Close();
  EXPECT_EQ(Stored(), "66");
  EXPECT_EQ(RunDatabasePeer(FDb, {u"PRAGMA integrity_check"_s}).trimmed(), "ok");
}

}  // namespace

}  // namespace sql_sqlite_test
