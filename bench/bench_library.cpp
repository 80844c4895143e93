// The library window's search over a generated 100k-track library, per back
// end: LibraryBuildQuery + LibrarySelect with a sort, with no filter, one
// filter, and three filters plus a tag, against the same query text run
// through the database's C API on a connection of its own (on SQLite with
// the same collation and functions registered), both timed in the same
// rounds. And GetTrackId with create for 10k new files.
// Goals: at least 0.8 of the bare query's rate; on SQLite the filtered
// query with its sort under 150 ms.
// MariaDB cases run when the server of scripts/test-mariadb is announced:
//   scripts/test-mariadb build/default/bench/bench_library
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <random>

#include "bench_corpus.h"
#include "platform/accent_compare.h"
#include "platform/sql_sqlite.h"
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
  std::optional<TMariaDbTestServer> Server;
  bool Ready = false;

  explicit TBenchLibrary(TBackendArg backend) {
    Db = std::make_unique<TdmSQLite>();
    if (backend == kSQLite) {
      Db->Connect(Dir.filePath(u"bench.db"_s));
    } else {
      const auto server = MariaDbTestServer();
      if (!server) return;
      Server = *server;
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

/// The module's search: build, select, rows into the list.
size_t OursSelect(TBenchLibrary& b, const TLibraryBuildQueryParams& p) {
  const QString sql = b.Db->LibraryBuildQuery(p) + u' ' + b.Db->LibraryOrderBy(lskArtist, false);
  QVector<TLibraryTrack> list;
  int64_t total = 0;
  b.Db->LibrarySelect(sql, list, p, total);
  benchmark::DoNotOptimize(total);
  return size_t(list.size());
}

/// The values the search binds, by parameter name.
QString ParamValue(const TLibraryBuildQueryParams& p, const QByteArray& name) {
  if (name == "artist") return p.Artist.toLower();
  if (name == "genre") return p.Genre.toLower();
  if (name == "tag_include_0") return p.TagsString;
  return {};
}

int NoCaseAcc(void*, int aLen, const void* a, int bLen, const void* b) {
  return AccentNumericCompare(static_cast<const char*>(a), aLen, static_cast<const char*>(b), bLen);
}

/// The SQLite floor: our driver opens the file (it registers LCASE), the
/// collation the module adds is added, and the statement runs through the
/// sqlite3 C API.
struct TBareSqlite {
  TSqliteConnection Conn;
  explicit TBareSqlite(const QString& path) {
    Conn.AddCollation("NOCASEACC", &NoCaseAcc);
    TSqliteOptions o;
    o.BusyTimeoutMs = 10000;
    Conn.Open(path, o);
  }
  size_t Select(const QString& sql, const TLibraryBuildQueryParams& p) {
    sqlite3_stmt* st = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(Conn.Handle(), text.constData(), int(text.size()), &st, nullptr) != SQLITE_OK) return 0;
    std::vector<QByteArray> values;
    for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) {
      const char* name = sqlite3_bind_parameter_name(st, i);
      values.push_back(ParamValue(p, QByteArray(name ? name + 1 : "")).toUtf8());
      sqlite3_bind_text(st, i, values.back().constData(), int(values.back().size()), SQLITE_STATIC);
    }
    QVector<TLibraryTrack> list;
    int64_t total = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      list.append({sqlite3_column_int64(st, 0),
                   QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                                     sqlite3_column_bytes(st, 1))});
      total += sqlite3_column_int64(st, 2);
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(total);
    return size_t(list.size());
  }
};

/// The MariaDB floor: the client library on its own connection, the query
/// text with its values escaped into it.
struct TBareMariaDb {
  MYSQL* Db = mysql_init(nullptr);
  explicit TBareMariaDb(const TMariaDbTestServer& s, const QString& database) {
    if (!mysql_real_connect(Db, s.Host.toUtf8().constData(), s.User.toUtf8().constData(),
                            s.Password.toUtf8().constData(), database.toUtf8().constData(), s.Port, nullptr, 0))
      throw std::runtime_error(mysql_error(Db));
    mysql_set_character_set(Db, "utf8mb4");
  }
  ~TBareMariaDb() { mysql_close(Db); }
  size_t Select(QString sql, const TLibraryBuildQueryParams& p) {
    for (const char* name : {"tag_include_0", "artist", "genre"}) {
      const QByteArray v = ParamValue(p, name).toUtf8();
      QByteArray escaped(v.size() * 2 + 1, '\0');
      escaped.resize(qsizetype(mysql_real_escape_string(Db, escaped.data(), v.constData(), (unsigned long)v.size())));
      sql.replace(u':' + QLatin1String(name), u'\'' + QString::fromUtf8(escaped) + u'\'');
    }
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(Db, text.constData(), (unsigned long)text.size()) != 0) return 0;
    MYSQL_RES* res = mysql_use_result(Db);
    if (!res) return 0;
    QVector<TLibraryTrack> list;
    int64_t total = 0;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      const unsigned long* len = mysql_fetch_lengths(res);
      list.append({row[0] ? std::strtoll(row[0], nullptr, 10) : 0, QString::fromUtf8(row[1], qsizetype(len[1]))});
      if (row[2]) total += std::strtoll(row[2], nullptr, 10);
    }
    mysql_free_result(res);
    benchmark::DoNotOptimize(total);
    return size_t(list.size());
  }
};

void BM_LibraryVsBare(benchmark::State& state) {
  const TBackendArg backend = TBackendArg(state.range(0));
  TBenchLibrary* b = Shared(backend);
  if (!b) return state.SkipWithError("no database (MariaDB: run through scripts/test-mariadb)");
  const TLibraryBuildQueryParams p = b->Params(int(state.range(1)));
  const QString sql = b->Db->LibraryBuildQuery(p) + u' ' + b->Db->LibraryOrderBy(lskArtist, false);
  std::unique_ptr<TBareSqlite> lite;
  std::unique_ptr<TBareMariaDb> maria;
  if (backend == kSQLite)
    lite = std::make_unique<TBareSqlite>(b->Dir.filePath(u"bench.db"_s));
  else
    maria = std::make_unique<TBareMariaDb>(*b->Server, b->DbName);
  size_t rows = 0, bareRows = 0;
  TPairedRounds rounds;
  for (auto _ : state)
    rounds.Round([&] { rows = OursSelect(*b, p); },
                 [&] { bareRows = lite ? lite->Select(sql, p) : maria->Select(sql, p); });
  state.counters["rows"] = double(rows);
  state.counters["bare_rows"] = double(bareRows);
  state.counters["ours_ms"] = rounds.Rounds ? rounds.Ours / rounds.Rounds * 1000 : 0;
  state.counters["bare_ms"] = rounds.Rounds ? rounds.Bare / rounds.Rounds * 1000 : 0;
  ReportRatio(state, "queries/s", rounds.Ours > 0 ? rounds.Rounds / rounds.Ours : 0,
              rounds.Bare > 0 ? rounds.Rounds / rounds.Bare : 0, 0.8);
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
BENCHMARK(BM_LibraryVsBare)
    ->ArgsProduct({{kSQLite, kMariaDB}, {0, 1, 3}})
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GetTrackIdCreate)->Arg(kSQLite)->Arg(kMariaDB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
