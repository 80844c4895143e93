// The library window's search over a generated 100k-track library, per back
// end: LibraryBuildQuery + LibrarySelect with a sort, with no filter, one
// filter, and three filters plus a tag, against the same SQL text run bare
// on the connection. And GetTrackId with create for 10k new files.
// Goals on SQLite: the filtered query with its sort under 150 ms, and at
// most 1.3 times the bare SQL.
// MariaDB cases run when the server of scripts/test-mariadb is announced:
//   scripts/test-mariadb build/default/bench/bench_library
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <memory>
#include <random>

#include "store/db_sqlite.h"
#include "support/mariadb_server.h"

namespace {

using namespace Qt::StringLiterals;

constexpr int kTracks = 100000;
constexpr int kNewFiles = 10000;

enum TBackendArg : int { kSQLite = 0, kMariaDB = 1 };

/// A module on a database with one library of kTracks tracks, made once per
/// back end.
struct TBenchLibrary {
  QTemporaryDir Dir;
  std::unique_ptr<TdmSQLite> Db;
  int LibraryId = -1;
  QString DbName;  // MariaDB
  bool Ready = false;

  explicit TBenchLibrary(TBackendArg backend) {
    Db = std::make_unique<TdmSQLite>();
    if (backend == kSQLite) {
      Db->Connect(Dir.filePath(u"bench.db"_s));
    } else {
      const auto server = MariaDbTestServer();
      if (!server) return;
      TdmSQLite::SetMySQLPortForTest(server->Port);
      DbName = server->Database + u"_bench"_s;
      Db->Connect(server->Host, server->User, server->Password, DbName);
    }
    if (!Db->PingResult() || !Db->LibraryCreate(u"Bench"_s, LibraryId)) return;
    Fill();
    Ready = true;
  }
  ~TBenchLibrary() {
    if (!DbName.isEmpty())
      Db->Exec([&](TSqlConnection& c) { c.ExecDirect(u"DROP DATABASE IF EXISTS `"_s + DbName + u'`'); },
               u"Drop"_s);
  }

  void Fill() {
    static const char* kArtists[] = {"Abba", "Beatles", "Coldplay", "Daft Punk", "Eagles", "Fleetwood Mac",
                                     "Genesis", "Heart", "Björk", "Journey", "Kraftwerk", "Led Zeppelin"};
    static const char* kGenres[] = {"Rock", "Pop", "Jazz", "Electronic", "Folk"};
    static const char* kTags[] = {"", "rock\tpop", "pop", "jazz\tlive", "rock"};
    std::mt19937 rng(11);
    Db->Exec(
        [&](TSqlConnection& c) {
          TSqlQuery track(c, u"INSERT INTO tracks2 (track_id, fn, valid, cuein, cueout, disablesong, tagslist) "
                             u"VALUES (:p0, :p1, 1, :p2, -1, :p3, :p4)"_s);
          TSqlQuery tag(c, u"INSERT INTO taginfo (track_id, title, artist, album, genre, length) "
                           u"VALUES (:p0, :p1, :p2, :p3, :p4, :p5)"_s);
          TSqlQuery member(c, u"INSERT INTO library_%1 (track_id, fn) VALUES (:p0, :p1)"_s.arg(LibraryId));
          for (int i = 1; i <= kTracks; ++i) {
            const QString artist = QString::fromUtf8(kArtists[rng() % 12]);
            const QString fn = u"/Music/%1/Album %2/%3 - Track %4.mp3"_s.arg(artist).arg(i % 500).arg(artist).arg(i);
            track.SetParam(u"p0"_s, i)
                .SetParam(u"p1"_s, fn.toLower())
                .SetParam(u"p2"_s, rng() % 4 == 0 ? int(rng() % 3000) : -1)
                .SetParam(u"p3"_s, rng() % 10 == 0 ? 1 : 0)
                .SetParam(u"p4"_s, QString::fromUtf8(kTags[rng() % 5]));
            track.Exec();
            tag.SetParam(u"p0"_s, i)
                .SetParam(u"p1"_s, u"Track %1"_s.arg(i))
                .SetParam(u"p2"_s, u"%1 %2"_s.arg(artist).arg(rng() % 50))
                .SetParam(u"p3"_s, u"Album %1"_s.arg(i % 500))
                .SetParam(u"p4"_s, QString::fromUtf8(kGenres[rng() % 5]))
                .SetParam(u"p5"_s, int(120000 + rng() % 240000));
            tag.Exec();
            member.SetParam(u"p0"_s, i).SetParam(u"p1"_s, fn);
            member.Exec();
          }
        },
        u"Fill"_s);
  }

  /// Filter sets by argument: 0 none, 1 artist, 3 artist, genre and
  /// enabled plus a tag.
  TLibraryBuildQueryParams Params(int filters) const {
    TLibraryBuildQueryParams p;
    p.LibraryId = LibraryId;
    if (filters >= 1) p.Artist = u"in"_s;
    if (filters >= 3) {
      p.Genre = u"ro"_s;
      p.Enabled = true;
      p.TagsString = u"pop"_s;
    }
    return p;
  }
};

TBenchLibrary* Shared(TBackendArg backend) {
  static std::unique_ptr<TBenchLibrary> libraries[2];
  auto& slot = libraries[backend];
  if (!slot) slot = std::make_unique<TBenchLibrary>(backend);
  return slot->Ready ? slot.get() : nullptr;
}

void BM_LibrarySelect(benchmark::State& state) {
  TBenchLibrary* b = Shared(TBackendArg(state.range(0)));
  if (!b) return state.SkipWithError("no database (MariaDB: run through scripts/test-mariadb)");
  const TLibraryBuildQueryParams p = b->Params(int(state.range(1)));
  size_t rows = 0;
  for (auto _ : state) {
    const QString sql = b->Db->LibraryBuildQuery(p) + u' ' + b->Db->LibraryOrderBy(lskArtist, false);
    QVector<TLibraryTrack> list;
    int64_t total = 0;
    b->Db->LibrarySelect(sql, list, p, total);
    rows = size_t(list.size());
    benchmark::DoNotOptimize(total);
  }
  state.counters["rows"] = double(rows);
}

/// The same statement and values straight on the connection: the floor the
/// module's overhead is measured against.
void BM_BareSql(benchmark::State& state) {
  TBenchLibrary* b = Shared(TBackendArg(state.range(0)));
  if (!b) return state.SkipWithError("no database (MariaDB: run through scripts/test-mariadb)");
  const TLibraryBuildQueryParams p = b->Params(int(state.range(1)));
  const QString sql = b->Db->LibraryBuildQuery(p) + u' ' + b->Db->LibraryOrderBy(lskArtist, false);
  std::lock_guard lock(b->Db->CS());
  TSqlConnection& c = *b->Db->Connection();
  for (auto _ : state) {
    TSqlQuery q(c, sql);
    if (!p.Artist.isEmpty()) q.SetParam(u"artist"_s, p.Artist);
    if (!p.Genre.isEmpty()) q.SetParam(u"genre"_s, p.Genre);
    if (!p.TagsString.isEmpty()) q.SetParam(u"tag_include_0"_s, p.TagsString);
    q.Exec();
    QVector<TLibraryTrack> list;
    int64_t total = 0;
    while (q.Next()) {
      list.append({q.Value(0).toLongLong(), q.Value(1).toString()});
      total += q.Value(2).toString().toLongLong();
    }
    benchmark::DoNotOptimize(total);
  }
}

void BM_GetTrackIdCreate(benchmark::State& state) {
  TBenchLibrary* b = Shared(TBackendArg(state.range(0)));
  if (!b) return state.SkipWithError("no database (MariaDB: run through scripts/test-mariadb)");
  static int round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < kNewFiles; ++i)
      benchmark::DoNotOptimize(b->Db->GetTrackId(u"/New/Round %1/File %2.mp3"_s.arg(round).arg(i), true));
  }
  state.SetItemsProcessed(state.iterations() * kNewFiles);  // files per second
}

// Arguments: back end (0 SQLite, 1 MariaDB), number of filters.
BENCHMARK(BM_LibrarySelect)->ArgsProduct({{kSQLite, kMariaDB}, {0, 1, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSql)->ArgsProduct({{kSQLite, kMariaDB}, {0, 1, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetTrackIdCreate)->Arg(kSQLite)->Arg(kMariaDB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
