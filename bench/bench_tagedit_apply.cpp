// The track properties editor's apply over many tracks (one field changed in
// multiple mode: the checks, a fresh read of tags and information, the tag
// write and the information write into the SQLite track database) over 100
// MP3 and 100 FLAC files, against bare TagLib reading and saving the same
// field plus one sqlite3 UPDATE in a transaction per file, in the same run.
// Reported as seconds per 100 files.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <stdexcept>
#include <vector>

#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"
#include "tagedit_apply.h"

namespace {

// This many copies are made per format for each side, which gives 200 files per side.
constexpr int kPerFormat = 100;

// Builds the files once: a 2 s ffmpeg sine tone per format, copied 100 times for each side and
// given a title and artist. The editor and the bare loop write separate copies. A non-empty Why
// makes both benchmarks skip.
struct TCorpus {
  QTemporaryDir Dir;
  std::vector<QString> Ours;  // the editor's copies
  std::vector<QString> Bare;  // the bare loop's copies
  QString Why;

  TCorpus() {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
      Why = QStringLiteral("ffmpeg is not installed");
      return;
    }
    for (const char* ext : {"mp3", "flac"}) {
      const QString base = Dir.filePath(QStringLiteral("base.") + QLatin1String(ext));
      QProcess p;
      p.start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-y"), base});
      // After a 60 s timeout or a nonzero exit, Why is set. Any files of an earlier format stay in
      // the lists, but the benchmarks skip because of Why.
      if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        Why = QStringLiteral("ffmpeg failed");
        return;
      }
      for (int i = 0; i < kPerFormat; ++i)
        for (auto* list : {&Ours, &Bare}) {
          // Names look like "ours 7.mp3", with a space in them.
          const QString fn = Dir.filePath(QStringLiteral("%1 %2.%3").arg(list == &Ours ? "ours" : "bare").arg(i).arg(ext));
          QFile::copy(base, fn);
          TagLib::FileRef f(QFile::encodeName(fn).constData(), false);
          f.tag()->setTitle(TagLib::String(QStringLiteral("Title %1").arg(i).toStdString(), TagLib::String::UTF8));
          f.tag()->setArtist("Artist");
          f.save();
          list->push_back(fn);
        }
    }
  }
};

// The static is built on the first call, outside any timed loop, and both benchmarks share it.
TCorpus& Corpus() {
  static TCorpus corpus;
  return corpus;
}

// Runs once per process. The data folder is set before InitStoreUnits, and the track database goes
// into the corpus directory.
void StartStore() {
  static bool started = false;
  if (started) return;
  started = true;
  SetDataFolder(Corpus().Dir.path());
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitStoreUnits();
  TDatabaseParams p;
  p.Init();
  p.DBPath = Corpus().Dir.filePath(QStringLiteral("tracks.db"));
  p.UsrDir = DataFolder();
  InitAdditionalInfoStorage(aiSQLite, p);
}

void EditorApply(benchmark::State& state) {
  TCorpus& c = Corpus();
  if (!c.Why.isEmpty()) return state.SkipWithError(c.Why.toStdString().c_str());
  StartStore();
  TTagEditFields fields;
  int round = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    // The values alternate between rounds, so each apply changes them: round 1 gives "Genre 1" and
    // rating 2, round 2 gives "Genre 0" and rating 1.
    fields.Entry.Genre = QStringLiteral("Genre %1").arg(++round % 2);
    fields.Entry.Rating = 1 + round % 2;
    for (const QString& fn : c.Ours)
      if (!SaveEditedTrack(fn, fields, true, {}, std::nullopt).Ok()) ++failed;
  }
  // Failures are only counted inside the loop, so the timing is not cut short; any single failure
  // marks the whole run as an error.
  if (failed) state.SkipWithError("a save failed");
  // A rate in units of 100 files, inverted, gives seconds per 100 files; 10 iterations of 200
  // files over 30 s is 20 units, or 1.5 s each.
  state.counters["s_per_100_files"] =
      benchmark::Counter(double(state.iterations()) * double(c.Ours.size()) / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BareTagLibAndSqlite(benchmark::State& state) {
  TCorpus& c = Corpus();
  if (!c.Why.isEmpty()) return state.SkipWithError(c.Why.toStdString().c_str());
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(c.Dir.filePath(QStringLiteral("bare.db"))).constData(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
               "CREATE TABLE IF NOT EXISTS t (fn TEXT PRIMARY KEY, rating INT, genre TEXT)",
               nullptr, nullptr, nullptr);
  // One row per file is inserted before timing, so each timed UPDATE finds its row.
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO t (fn) VALUES (?)", -1, &insert, nullptr);
  for (const QString& fn : c.Bare) {
    const std::string name = fn.toStdString();
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE t SET rating=?, genre=? WHERE fn=?", -1, &update, nullptr);
  int round = 0;
  for (auto _ : state) {
    const std::string genre = "Genre " + std::to_string(++round % 2);
    for (const QString& fn : c.Bare) {
      // No audio properties are read: the title is fetched, the genre set and the file saved, and
      // a failed save throws.
      TagLib::FileRef f(QFile::encodeName(fn).constData(), false);
      benchmark::DoNotOptimize(f.tag()->title());
      f.tag()->setGenre(genre);
      if (!f.save()) throw std::runtime_error("save");
      const std::string name = fn.toStdString();
      // Each file gets its own transaction, with the same rating and genre alternation as
      // EditorApply.
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_bind_int(update, 1, 1 + round % 2);
      sqlite3_bind_text(update, 2, genre.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(update, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(update);
      sqlite3_reset(update);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
  state.counters["s_per_100_files"] =
      benchmark::Counter(double(state.iterations()) * double(c.Bare.size()) / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// Each benchmark runs for at least 3 seconds.
BENCHMARK(EditorApply)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BareTagLibAndSqlite)->Unit(benchmark::kMillisecond)->MinTime(3);
