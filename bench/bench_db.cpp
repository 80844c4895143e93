// The track database's SQLite services against the engine's own: sorting
// 100k names with COLLATE NOCASEACC versus COLLATE NOCASE, and the
// replacement like versus the built-in one, on ASCII and on accented names.
// Goal: NOCASEACC and the replacement like within 1.5x of the built-ins.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <memory>
#include <random>

#include "store/db_sqlite.h"

namespace {

// Every table holds this many rows. RunSort and RunLike count each of them as an item processed.
constexpr int kRows = 100000;

/// A module on a file of kRows names, made once per data kind and setting.
struct TBenchDb {
  // The database file lives in this folder, so it is removed together with the struct.
  QTemporaryDir Dir;
  std::unique_ptr<TdmSQLite> Db;

  // accented chooses which set of names fills the table. ignoreAccents is set before Connect.
  TBenchDb(bool accented, bool ignoreAccents) {
    Db = std::make_unique<TdmSQLite>();
    Db->SetSQLiteIgnoreAccents(ignoreAccents);
    Db->Connect(Dir.filePath(QStringLiteral("bench.db")));
    const char* ascii[] = {"Abba", "beatles", "Coldplay", "daft Punk", "Eagles", "fleetwood Mac", "Genesis",
                           "heart", "Imagine Dragons", "journey", "Kraftwerk", "led Zeppelin"};
    const char* accents[] = {"Åsa", "béla", "Céline", "dvořák", "Émile", "fauré", "Gábor", "hélène",
                             "Ígor", "jürgen", "Kåre", "léa"};
    // The fixed seed gives the same names for one data kind under either setting, so the built-in
    // and replacement runs see identical rows.
    std::mt19937 rng(7);
    Db->Exec(
        [&](TSqlConnection& c) {
          c.ExecDirect(QStringLiteral("CREATE TABLE t (name TEXT)"));
          TSqlQuery q(c, QStringLiteral("INSERT INTO t (name) VALUES (:p0)"));
          for (int i = 0; i < kRows; ++i) {
            // Each row looks like "Céline 412 track 35": a base from 12 names, a number from 0 to
            // 999 and i % 97 from 0 to 96.
            const char* base = (accented ? accents : ascii)[rng() % 12];
            q.SetParam(QStringLiteral("p0"),
                       QStringLiteral("%1 %2 track %3").arg(QString::fromUtf8(base)).arg(rng() % 1000).arg(i % 97));
            q.Exec();
          }
        },
        QStringLiteral("Fill"));
  }
};

// Up to four databases are kept, indexed [accented][ignoreAccents]. Each one is built and filled
// on its first request, which happens before any timed loop.
TBenchDb& Shared(bool accented, bool ignoreAccents) {
  static std::unique_ptr<TBenchDb> dbs[2][2];
  auto& slot = dbs[accented][ignoreAccents];
  if (!slot) slot = std::make_unique<TBenchDb>(accented, ignoreAccents);
  return *slot;
}

void RunSort(benchmark::State& state, const char* collation) {
  // Both collations sort the same database with ignoreAccents off, so only the collation differs.
  TBenchDb& b = Shared(state.range(0) != 0, false);
  const QString sql = QStringLiteral("SELECT name FROM t ORDER BY name COLLATE %1").arg(QLatin1String(collation));
  for (auto _ : state) {
    // Stepping through every row makes the whole sort run, not just its first result.
    int rows = 0;
    b.Db->Exec(
        [&](TSqlConnection& c) {
          TSqlQuery q(c, sql);
          q.Exec();
          while (q.Next()) ++rows;
        },
        QStringLiteral("Sort"), TSqlTxKind::Read);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void RunLike(benchmark::State& state, bool replacement) {
  // replacement chooses the database built with ignoreAccents on.
  TBenchDb& b = Shared(state.range(0) != 0, replacement);
  // With track numbers 0 to 96, '%track 4%' matches 4 and 40 to 49. That is 11 of the 97 values,
  // about 11% of the rows.
  const QString sql = QStringLiteral("SELECT count(*) FROM t WHERE name LIKE '%track 4%'");
  for (auto _ : state) {
    qlonglong n = 0;
    b.Db->Exec([&](TSqlConnection& c) { n = TSqlQuery(c, sql).ExecScalar().toLongLong(); }, QStringLiteral("Like"),
               TSqlTxKind::Read);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_OrderByNoCase(benchmark::State& state) { RunSort(state, "NOCASE"); }
void BM_OrderByNoCaseAcc(benchmark::State& state) { RunSort(state, "NOCASEACC"); }
// The argument picks ASCII (0) or accented (1) names, as for the sorts.
void BM_LikeBuiltIn(benchmark::State& state) { RunLike(state, false); }
void BM_LikeReplacement(benchmark::State& state) { RunLike(state, true); }

// Argument: 0 ASCII names, 1 accented names.
BENCHMARK(BM_OrderByNoCase)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderByNoCaseAcc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LikeBuiltIn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LikeReplacement)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
