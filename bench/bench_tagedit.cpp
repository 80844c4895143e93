// ReadTrackInfo (tags and per-track information with SQLite storage: the
// track id, the tag cache, the tag read, the cache store and the information
// read in one transaction a file) over every corpus file (SUITE_BENCH_CORPUS,
// see bench_corpus.h), against bare TagLib plus the same rows written and
// read with the sqlite3 C API, both timed in the same rounds on one core.
//  - cold: each round starts on a fresh database (no track ids yet);
//  - warm: a second pass over the same database (ids and tags stored).
// Goal: cold at least 0.5 of the bare rate.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <stdexcept>

#include "bench_corpus.h"
#include "foundation/hx_mainthread.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"

namespace {

// The temporary directory owned by main; every database file of the run is made in it, and it
// stays valid while any benchmark runs.
QTemporaryDir* gDir = nullptr;
// Filled in by main before any benchmark starts, because each TBareTrackDb constructor reads its
// schema from this file.
QString gTemplate;  // an empty track database made by the module: its schema is the bare side's

/// The bare side on one database file: statements prepared once, one
/// transaction a file, as the module does it.
class TBareTrackDb {
public:
  // Opening throws on failure, and so does any of the statements run on the new file. Every schema
  // statement of the template is replayed here, so tables and indexes match the module's. The five
  // statements are then prepared once and reused for every file.
  explicit TBareTrackDb(const QString& path) {
    if (sqlite3_open(QFile::encodeName(path).constData(), &FDb) != SQLITE_OK) throw std::runtime_error("open");
    // The page size comes before journal_mode=WAL and before any table exists, because SQLite
    // applies a new page size only to an empty database that is not yet in WAL mode.
    Exec("PRAGMA busy_timeout=10000; PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    sqlite3* from = nullptr;
    sqlite3_open_v2(QFile::encodeName(gTemplate).constData(), &from, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* ddl = nullptr;
    // Rows with NULL sql, such as automatic indexes, and SQLite's own objects like sqlite_sequence
    // are skipped, since creating those by hand fails.
    sqlite3_prepare_v2(from, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%'", -1,
                       &ddl, nullptr);
    while (sqlite3_step(ddl) == SQLITE_ROW) Exec(reinterpret_cast<const char*>(sqlite3_column_text(ddl, 0)));
    sqlite3_finalize(ddl);
    sqlite3_close(from);
    FSelectId = Prepare("SELECT track_id FROM tracks2 WHERE fn=?");
    // With OR IGNORE, a constraint conflict skips the insert instead of raising an error. Read
    // then looks the id up again rather than trusting the last rowid.
    FInsertId = Prepare("INSERT OR IGNORE INTO tracks2 (fn) VALUES (?)");
    FSelectTags = Prepare("SELECT * FROM taginfo WHERE track_id=?");
    // OR REPLACE overwrites a conflicting tag row of the track, so storing a file's tags again
    // does not fail.
    FInsertTags = Prepare(
        "INSERT OR REPLACE INTO taginfo (track_id, modified_tag, title, artist, album, year, comment, genre, "
        "tracknumber) VALUES (?,?,?,?,?,?,?,?,?)");
    FSelectInfo = Prepare("SELECT * FROM tracks2 WHERE track_id=?");
  }
  // The statements are finalized before the close, because sqlite3_close refuses to close a
  // connection with statements still open. Finalizing a null statement does nothing.
  ~TBareTrackDb() {
    for (sqlite3_stmt* s : {FSelectId, FInsertId, FSelectTags, FInsertTags, FSelectInfo}) sqlite3_finalize(s);
    sqlite3_close(FDb);
  }

  /// True when the file's tags were found, in the store or in the file.
  bool Read(const TCorpusFile& f) {
    struct stat st {};
    if (::stat(f.Name.constData(), &st) != 0) return false;
    // Unix seconds become days plus 25569, and the sub-second part of st_mtim is dropped; 43200 s
    // gives 0.5 + 25569 = 25569.5.
    const double modified = double(st.st_mtim.tv_sec) / 86400.0 + 25569.0;
    // IMMEDIATE takes the write lock up front, so the id lookup, the inserts and the reads of one
    // file share a single transaction; busy_timeout lets it wait for the lock.
    Exec("BEGIN IMMEDIATE");
    // The key is the lower-cased path, so two paths that differ only in case share one row; the
    // file system is always reached through f.Name.
    const QByteArray key = f.Path.toLower().toUtf8();
    // Id returns -1 when no row exists. In a cold round the first read of each file inserts the
    // row and reads the new id back.
    sqlite3_int64 id = Id(key);
    if (id < 0) {
      Bind(FInsertId, 1, key);
      Step(FInsertId);
      id = Id(key);
    }
    sqlite3_bind_int64(FSelectTags, 1, id);
    // A row whose column 2 is NULL counts as no stored tags, so the file is parsed again and its
    // row replaced.
    bool tags = sqlite3_step(FSelectTags) == SQLITE_ROW && sqlite3_column_type(FSelectTags, 2) != SQLITE_NULL;
    for (int i = 0; tags && i < sqlite3_column_count(FSelectTags); ++i)
      benchmark::DoNotOptimize(sqlite3_column_text(FSelectTags, i));
    // Resetting here frees the statement's read cursor and lets it be bound again for the next
    // file.
    sqlite3_reset(FSelectTags);
    if (!tags) {
      // The second argument skips audio properties, so only the tags are parsed.
      TagLib::FileRef ref(f.Name.constData(), false);
      if (!ref.isNull() && ref.tag()) {
        const TagLib::Tag* t = ref.tag();
        // The full property map is built and kept alive, so the bare side pays for the whole tag
        // parse even though only seven fields are stored.
        const TagLib::PropertyMap map = ref.file()->properties();
        benchmark::DoNotOptimize(map.size());
        sqlite3_bind_int64(FInsertTags, 1, id);
        sqlite3_bind_double(FInsertTags, 2, modified);
        Bind(FInsertTags, 3, t->title());
        Bind(FInsertTags, 4, t->artist());
        Bind(FInsertTags, 5, t->album());
        // A year of 0 binds empty text instead of "0", so 1999 is stored as "1999" and 0 as '';
        // the track number works the same way.
        Bind(FInsertTags, 6, t->year() ? TagLib::String::number(int(t->year())) : TagLib::String());
        Bind(FInsertTags, 7, t->comment());
        Bind(FInsertTags, 8, t->genre());
        Bind(FInsertTags, 9, t->track() ? TagLib::String::number(int(t->track())) : TagLib::String());
        Step(FInsertTags);
        // Once stored, the tags are found by the next pass over this database, which is the warm
        // case.
        tags = true;
      }
    }
    sqlite3_bind_int64(FSelectInfo, 1, id);
    if (sqlite3_step(FSelectInfo) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(FSelectInfo); ++i)
        benchmark::DoNotOptimize(sqlite3_column_text(FSelectInfo, i));
    sqlite3_reset(FSelectInfo);
    // There is one commit per file, matching the module's one transaction per file.
    Exec("COMMIT");
    return tags;
  }

private:
  // Runs one or more statements and throws with SQLite's message, or "?" when it gives none, after
  // freeing that message.
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string text = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(text);
    }
  }
  // PERSISTENT marks the statement as long-lived, since each one is reused for every file of every
  // round.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(FDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(FDb));
    return s;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the buffer may be gone before
  // the step; the TagLib overload depends on this, since its local string dies on return.
  static void Bind(sqlite3_stmt* s, int i, const QByteArray& v) {
    sqlite3_bind_text(s, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
  }
  // to8Bit(true) encodes the text as UTF-8.
  static void Bind(sqlite3_stmt* s, int i, const TagLib::String& v) {
    const std::string u = v.to8Bit(true);
    sqlite3_bind_text(s, i, u.data(), int(u.size()), SQLITE_TRANSIENT);
  }
  // The statement is reset before rc is checked, so it can be used again even after an error; any
  // result other than DONE or ROW throws.
  void Step(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(FDb));
  }
  sqlite3_int64 Id(const QByteArray& key) {
    Bind(FSelectId, 1, key);
    const sqlite3_int64 id = sqlite3_step(FSelectId) == SQLITE_ROW ? sqlite3_column_int64(FSelectId, 0) : -1;
    sqlite3_reset(FSelectId);
    return id;
  }

  sqlite3* FDb = nullptr;
  sqlite3_stmt* FSelectId = nullptr;
  sqlite3_stmt* FInsertId = nullptr;
  sqlite3_stmt* FSelectTags = nullptr;
  sqlite3_stmt* FInsertTags = nullptr;
  sqlite3_stmt* FSelectInfo = nullptr;
};

void ReadTrackInfoVsBare(benchmark::State& state, bool cold) {
  const TBenchCorpus& corpus = TBenchCorpus::Get();
  if (!corpus.Ready()) return state.SkipWithError(corpus.Why());
  const std::vector<TCorpusFile>& files = corpus.Files;
  // A static counter numbers the files across every call of both benchmarks, so each fresh
  // database is a new file name.
  static int databases = 0;
  TPairedRounds rounds;
  int64_t oursTags = 0, bareTags = 0;
  // warm: both sides keep one database from a first, untimed pass
  std::unique_ptr<TBareTrackDb> bare;
  // Ours and bare share the counter, so a cold round's databases get names like ours1.db and
  // bare2.db.
  auto freshOurs = [&] { dmSQLite.load()->Connect(gDir->filePath(QStringLiteral("ours%1.db").arg(++databases))); };
  auto freshBare = [&] {
    // The old connection is closed before the new one opens, so two connections of the bare side
    // never coexist.
    bare.reset();
    bare = std::make_unique<TBareTrackDb>(gDir->filePath(QStringLiteral("bare%1.db").arg(++databases)));
  };
  auto passOurs = [&] {
    for (const TCorpusFile& f : files) {
      TPlaylistEntry e;
      if (ReadTrackInfo(f.Path, e, kReadTagsAndInfo).testFlag(trTag)) ++oursTags;
    }
  };
  auto passBare = [&] {
    for (const TCorpusFile& f : files)
      if (bare->Read(f)) ++bareTags;
  };
  // Warm runs do one untimed pass of each side first, so the timed rounds find ids and tags
  // already stored.
  if (!cold) {
    freshOurs();
    freshBare();
    passOurs();
    passBare();
  }
  for (auto _ : state) {
    if (cold) {
      // Making the databases, including the schema copy, is kept out of the timing.
      state.PauseTiming();
      freshOurs();
      freshBare();
      state.ResumeTiming();
    }
    // Both counts are reset each round, so the reported tag counts describe the last round only.
    oursTags = bareTags = 0;
    rounds.Round(passOurs, passBare);
  }
  // n is files times rounds; for example, 1000 files over 3 rounds gives 3000.
  const double n = double(files.size()) * rounds.Rounds;
  ReportRatio(state, cold ? "files/s, fresh database" : "files/s, second pass",
              rounds.Ours > 0 ? n / rounds.Ours : 0, rounds.Bare > 0 ? n / rounds.Bare : 0, cold ? 0.5 : 0.0);
  state.counters["files"] = double(files.size());
  state.counters["tags_ours"] = double(oursTags);
  state.counters["tags_bare"] = double(bareTags);
}

void BM_ReadTrackInfoCold(benchmark::State& state) { ReadTrackInfoVsBare(state, true); }
void BM_ReadTrackInfoWarm(benchmark::State& state) { ReadTrackInfoVsBare(state, false); }

BENCHMARK(BM_ReadTrackInfoCold)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTrackInfoWarm)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The store units, the template database and gDir are all set up before the benchmarks run. The
// QTemporaryDir outlives them all and removes every database file when main returns.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  MarkMainThread();
  QTemporaryDir dir;
  gDir = &dir;
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitStoreUnits();
  TDatabaseParams params;
  params.Init();
  gTemplate = dir.filePath(QStringLiteral("template.db"));
  params.DBPath = gTemplate;
  params.UsrDir = dir.path() + QStringLiteral("/");
  InitAdditionalInfoStorage(aiSQLite, params);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  DoneStoreUnits();
  benchmark::Shutdown();
  return 0;
}
