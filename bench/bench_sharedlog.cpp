// What the check that the log still has its name costs a write transaction:
// one-row write transactions through the data-access layer (which checks
// before BEGIN and after COMMIT) against a bare sqlite3 loop with the same
// file settings, in the same run on the same kind of file; the check alone;
// and, for comparison, one read of /proc/locks, the other way to learn that
// this process lost its locks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "platform/sql_sqlite.h"

namespace {

constexpr int kRows = 1000;

const char* const kSettings[] = {"PRAGMA page_size=4096", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                                 "PRAGMA locking_mode=NORMAL"};

void MakeTable(sqlite3* db) {
  sqlite3_exec(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, v INT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kRows; ++i)
    sqlite3_exec(db, ("INSERT INTO t VALUES (" + std::to_string(i) + ", 0)").c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_BareWriteTransaction(benchmark::State& state) {
  QTemporaryDir dir;
  sqlite3* db = nullptr;
  sqlite3_open_v2(QFile::encodeName(dir.filePath(QStringLiteral("tracks.db"))).constData(), &db,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 10000);
  for (const char* s : kSettings) sqlite3_exec(db, s, nullptr, nullptr, nullptr);
  MakeTable(db);
  sqlite3_stmt *begin = nullptr, *update = nullptr, *commit = nullptr;
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "UPDATE t SET v = v + 1 WHERE k = ?", -1, &update, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  int k = 0;
  for (auto _ : state) {
    sqlite3_step(begin);
    sqlite3_reset(begin);
    sqlite3_bind_int(update, 1, k++ % kRows);
    sqlite3_step(update);
    sqlite3_reset(update);
    if (sqlite3_step(commit) != SQLITE_DONE) state.SkipWithError("commit failed");
    sqlite3_reset(commit);
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(update);
  sqlite3_finalize(commit);
  sqlite3_close(db);
}

struct TOurDb {
  QTemporaryDir Dir;
  TSqliteConnection Conn;
  TOurDb() {
    TSqliteOptions o;
    o.BusyTimeoutMs = 10000;
    o.PageSize = 4096;
    o.JournalMode = QStringLiteral("WAL");
    o.Synchronous = QStringLiteral("NORMAL");
    o.LockingMode = QStringLiteral("NORMAL");
    o.BackgroundCheckpoint = true;
    Conn.Open(Dir.filePath(QStringLiteral("tracks.db")), o);
    MakeTable(Conn.Handle());
  }
};

void BM_OurWriteTransaction(benchmark::State& state) {
  TOurDb db;
  const QString sql = QStringLiteral("UPDATE t SET v = v + 1 WHERE k = :p0");
  int k = 0;
  for (auto _ : state) {
    TSqlTransaction tx(db.Conn);
    TSqlQuery q(db.Conn);
    q.PrepareCached(sql);
    q.SetParam(QStringLiteral("p0"), k++ % kRows);
    q.Exec();
    tx.Commit();
  }
  if (db.Conn.LogReopens() != 0) state.SkipWithError("the connection reopened");
}

void BM_LogCheck(benchmark::State& state) {
  TOurDb db;
  for (auto _ : state) benchmark::DoNotOptimize(db.Conn.LogUnlinked());
}

// The same question asked of a descriptor (st_nlink), which the engine does
// not hand out: what a check on the log's own descriptor would cost.
void BM_FstatOfTheLog(benchmark::State& state) {
  TOurDb db;
  const int fd = ::open(QFile::encodeName(db.Conn.Path() + QStringLiteral("-wal")).constData(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  for (auto _ : state) benchmark::DoNotOptimize(::fstat(fd, &st) == 0 && st.st_nlink > 0);
  ::close(fd);
}

void BM_ReadProcLocks(benchmark::State& state) {
  for (auto _ : state) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) state.SkipWithError("no /proc/locks");
    benchmark::DoNotOptimize(locks.readAll());
  }
}

}  // namespace

BENCHMARK(BM_BareWriteTransaction);
BENCHMARK(BM_OurWriteTransaction);
BENCHMARK(BM_LogCheck);
BENCHMARK(BM_FstatOfTheLog);
BENCHMARK(BM_ReadProcLocks);
