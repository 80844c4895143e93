// Add folder on 2,000 generated tagged files (MP3, FLAC, Ogg, M4A, WAV, 2 %
// with a misleading extension) in 300 folders, warm cache, pinned to one
// core: the whole road from the folder walk to the library rows, through the
// library window, its scan window and its progress window, against the bare
// composed loop measured beside it on the same files: a readdir walk, TagLib
// tags with audio properties, and the same three SQLite rows per track (the
// track, its tag cache with the length, the library member), one transaction
// per track. Then the per-file add alone, timed file by file, and the folder
// walk of 100,000 entries against a bare readdir/stat walk.
//
// Both sides commit once per track, so SQLite's WAL checkpoints (a write
// of the pages and two disk syncs, inside the commit that fills the log)
// fall on single files and weigh on the totals as the disk allows. To keep
// the figure fair each round runs the sides as A B B A with A alternating,
// the dirty pages of one run are flushed before the next starts, both
// databases live in one folder and run with the same journal settings
// (checked), and the ratio is taken per round. Every disk sync of either
// side is counted and timed here, so the slow files can be told apart: a
// checkpoint, or the file's own work.
//
//   bench_addfolder [rounds]
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cb_addtracks.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_utils.h"
#include "library_add.h"
#include "library_main.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"
#include "store/media_duration.h"
#include "thrd_addfolder.h"

using namespace Qt::StringLiterals;

namespace {

int64_t NowNs() {
  timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

/// Every fsync and fdatasync of the process (SQLite's WAL and database
/// syncs), counted and timed.
struct TSyncs {
  std::atomic<int> Count{0};
  std::atomic<int64_t> Ns{0};
};
TSyncs gSyncs;

template <typename F>
int TimedSync(F real, int fd) {
  const int64_t t0 = NowNs();
  const int rc = real(fd);
  gSyncs.Ns += NowNs() - t0;
  ++gSyncs.Count;
  return rc;
}

}  // namespace

// Interposed on the C library for SQLite's calls.
extern "C" int fdatasync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
  return TimedSync(real, fd);
}
extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  return TimedSync(real, fd);
}

namespace {

/// User and system time of the whole process (the scan thread included), s.
double CpuSeconds() {
  rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/// The disk syncs since a point.
struct TSyncMark {
  int Count = gSyncs.Count.load();
  int64_t Ns = gSyncs.Ns.load();
  int Syncs() const { return gSyncs.Count.load() - Count; }
  double Ms() const { return double(gSyncs.Ns.load() - Ns) / 1e6; }
};

/// One file over 10 ms: how long, and how much of it went to disk syncs.
struct TSlowFile {
  QString Name;
  double Ms = 0;
  int Syncs = 0;
  double SyncMs = 0;
  double ReadMs = -1;  // bare loop only: the TagLib step, the rest being the rows
};

/// One timed run of either side: its seconds and its disk syncs.
struct TRun {
  double Seconds = 0;
  double CpuSeconds = 0;  // what the other processes on the core do not move
  int Syncs = 0;
  double SyncMs = 0;
  double MaxMs = 0;
  std::vector<TSlowFile> Slow;
};

constexpr int kFiles = 2000;
constexpr int kTop = 30;   // 30 folders of 10 sub-folders: 300 folders hold the files
constexpr int kSub = 10;
constexpr int kWalkFolders = 1000;
constexpr int kWalkFilesPerFolder = 99;  // with the folders: 100,000 entries

bool MakeBases(const QString& dir) {
  const QString ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
  if (ffmpeg.isEmpty()) return false;
  const std::pair<const char*, QStringList> formats[] = {
      {"mp3", {u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"192k"_s}}, {"flac", {u"-c:a"_s, u"flac"_s}},
      {"ogg", {u"-c:a"_s, u"libvorbis"_s}}, {"m4a", {u"-c:a"_s, u"aac"_s}}, {"wav", {u"-c:a"_s, u"pcm_s16le"_s}}};
  for (const auto& [ext, codec] : formats) {
    QProcess p;
    QStringList args = {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                        u"sine=frequency=440:duration=3"_s};
    args << codec << u"-y"_s << dir + u"/base."_s + QLatin1String(ext);
    p.start(ffmpeg, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return false;
  }
  return true;
}

/// The tree of kFiles tagged files; every 50th file has another format's
/// content under its name.
bool MakeTree(const QString& bases, const QString& root) {
  const char* exts[] = {"mp3", "flac", "ogg", "m4a", "wav"};
  for (int i = 0; i < kFiles; ++i) {
    const int folder = i % (kTop * kSub);
    const QString dir = root + u"/Artist %1/Album %2"_s.arg(folder / kSub).arg(folder % kSub);
    QDir().mkpath(dir);
    const char* ext = exts[i % 5];
    const char* content = i % 50 == 7 ? exts[(i + 1) % 5] : ext;
    const QString fn = dir + u"/%1 - Title %2.%3"_s.arg(i % 17).arg(i).arg(QLatin1String(ext));
    if (!QFile::copy(bases + u"/base."_s + QLatin1String(content), fn)) return false;
    TagLib::FileRef f(QFile::encodeName(fn).constData(), false);
    if (!f.isNull() && f.tag()) {
      f.tag()->setTitle(TagLib::String(u"Title %1"_s.arg(i).toStdString(), TagLib::String::UTF8));
      f.tag()->setArtist(TagLib::String(u"Artist %1"_s.arg(folder / kSub).toStdString(), TagLib::String::UTF8));
      f.tag()->setAlbum(TagLib::String(u"Album %1"_s.arg(folder).toStdString(), TagLib::String::UTF8));
      f.tag()->setYear(1990 + unsigned(i % 30));
      f.tag()->setTrack(unsigned(i % 12 + 1));
      f.save();
    }
  }
  return true;
}

// ---- the bare loop ----

bool BareExt(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot) return false;
  for (const char* e : {".mp3", ".flac", ".ogg", ".m4a", ".wav"})
    if (!strcasecmp(dot, e)) return true;
  return false;
}

void BareWalk(const std::string& dir, std::vector<std::string>& out, bool statAll) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
    const std::string path = dir + '/' + e->d_name;
    struct stat st {};
    if (statAll || e->d_type == DT_UNKNOWN) {
      if (::lstat(path.c_str(), &st) != 0) continue;
    } else {
      st.st_mode = e->d_type == DT_DIR ? S_IFDIR : S_IFREG;
    }
    if (S_ISDIR(st.st_mode))
      BareWalk(path, out, statAll);
    else if (BareExt(e->d_name))
      out.push_back(path);
  }
  ::closedir(d);
}

/// The journal settings of a bare connection, as CheckDBParams words them.
QString BareDbParams(sqlite3* db) {
  QString lines;
  for (const auto& [key, pragma] : {std::pair{"synchronous=", "PRAGMA synchronous"},
                                    std::pair{"locking_mode=", "PRAGMA locking_mode"},
                                    std::pair{"journal=", "PRAGMA journal_mode"},
                                    std::pair{"page_size=", "PRAGMA page_size"}}) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, pragma, -1, &q, nullptr);
    if (sqlite3_step(q) == SQLITE_ROW)
      lines += QLatin1String(key) + QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q, 0))) + u'\n';
    sqlite3_finalize(q);
  }
  return lines;
}

TRun BareAdd(const QString& root, const QString& dbPath, QString* params = nullptr) {
  TRun run;
  const TSyncMark syncs;
  const double cpu = CpuSeconds();
  QElapsedTimer t;
  t.start();
  std::vector<std::string> files;
  BareWalk(QFile::encodeName(root).toStdString(), files, false);
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(dbPath).constData(), &db);
  sqlite3_exec(db,
               "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE tracks2 (id INTEGER PRIMARY KEY, fn TEXT UNIQUE, dateadded TEXT, bpm TEXT);"
               "CREATE TABLE taginfo (track_id INTEGER PRIMARY KEY, filetime REAL, title TEXT, artist TEXT,"
               " album TEXT, year TEXT, genre TEXT, comment TEXT, len INTEGER);"
               "CREATE TABLE library_1 (track_id INTEGER UNIQUE, fn TEXT);",
               nullptr, nullptr, nullptr);
  if (params) *params = BareDbParams(db);
  sqlite3_stmt *insTrack, *selTrack, *setInfo, *insTags, *insLib;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO tracks2 (fn) VALUES (?)", -1, &insTrack, nullptr);
  sqlite3_prepare_v2(db, "SELECT id FROM tracks2 WHERE fn=?", -1, &selTrack, nullptr);
  sqlite3_prepare_v2(db, "UPDATE tracks2 SET dateadded=?, bpm=? WHERE id=?", -1, &setInfo, nullptr);
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO taginfo VALUES (?,?,?,?,?,?,?,?,?)", -1, &insTags, nullptr);
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO library_1 (track_id, fn) VALUES (?,?)", -1, &insLib, nullptr);
  for (const std::string& fn : files) {
    QElapsedTimer one;
    one.start();
    const TSyncMark fileSyncs;
    struct stat st {};
    ::stat(fn.c_str(), &st);
    TagLib::FileRef f(fn.c_str(), true, TagLib::AudioProperties::Average);
    std::string title, artist, album, genre, comment;
    unsigned year = 0;
    int len = 0;
    if (!f.isNull() && f.tag()) {
      title = f.tag()->title().to8Bit(true);
      artist = f.tag()->artist().to8Bit(true);
      album = f.tag()->album().to8Bit(true);
      genre = f.tag()->genre().to8Bit(true);
      comment = f.tag()->comment().to8Bit(true);
      year = f.tag()->year();
    }
    if (!f.isNull() && f.audioProperties()) len = f.audioProperties()->lengthInMilliseconds();
    const double readMs = double(one.nsecsElapsed()) / 1e6;
    const std::string key = QString::fromUtf8(fn.c_str()).toLower().toStdString();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(insTrack, 1, key.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insTrack);
    sqlite3_reset(insTrack);
    sqlite3_bind_text(selTrack, 1, key.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(selTrack);
    const sqlite3_int64 id = sqlite3_column_int64(selTrack, 0);
    sqlite3_reset(selTrack);
    sqlite3_bind_int64(insTags, 1, id);
    sqlite3_bind_double(insTags, 2, double(st.st_mtime));
    sqlite3_bind_text(insTags, 3, title.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insTags, 4, artist.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insTags, 5, album.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insTags, 6, int(year));
    sqlite3_bind_text(insTags, 7, genre.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insTags, 8, comment.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insTags, 9, len);
    sqlite3_step(insTags);
    sqlite3_reset(insTags);
    sqlite3_bind_text(setInfo, 1, "2026-01-01 00:00:00", -1, SQLITE_STATIC);
    sqlite3_bind_null(setInfo, 2);
    sqlite3_bind_int64(setInfo, 3, id);
    sqlite3_step(setInfo);
    sqlite3_reset(setInfo);
    sqlite3_bind_int64(insLib, 1, id);
    sqlite3_bind_text(insLib, 2, fn.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insLib);
    sqlite3_reset(insLib);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double ms = double(one.nsecsElapsed()) / 1e6;
    run.MaxMs = std::max(run.MaxMs, ms);
    if (ms > 10)
      run.Slow.push_back({QString::fromUtf8(fn.c_str()), ms, fileSyncs.Syncs(), fileSyncs.Ms(), readMs});
  }
  for (sqlite3_stmt* s : {insTrack, selTrack, setInfo, insTags, insLib}) sqlite3_finalize(s);
  sqlite3_close(db);
  run.Seconds = double(t.nsecsElapsed()) / 1e9;
  run.CpuSeconds = CpuSeconds() - cpu;
  run.Syncs = syncs.Syncs();
  run.SyncMs = syncs.Ms();
  return run;
}

/// The lines of both that name the journal settings the comparison rests on.
QString JournalLines(const QString& params) {
  QStringList keep;
  for (const QString& line : params.split(u'\n', Qt::SkipEmptyParts))
    if (line.startsWith(u"synchronous="_s) || line.startsWith(u"locking_mode="_s) ||
        line.startsWith(u"journal="_s) || line.startsWith(u"page_size="_s))
      keep << line.toLower();
  keep.sort();
  return keep.join(u' ');
}

// ---- our road ----

void OpenStore(const QString& data, const QString& dbName) {
  TDatabaseParams p;
  p.Init();
  p.DBPath = data + dbName;
  p.UsrDir = data;
  InitAdditionalInfoStorage(aiSQLite, p);
  SetDurationCacheCallbacks(DurationCacheGet, DurationCacheSet);
}

struct TOurs {
  TRun Run;
  int Added = 0;
  int Failed = 0;
  QString Params;  // the store's journal settings
};

TOurs OurAddFolder(const QString& data, const QString& root, int round) {
  OpenStore(data, u"ours%1.db"_s.arg(round));
  int lib = -1;
  dmSQLite.load()->LibraryCreate(u"Bench"_s, lib);
  TLibraryFrm w;
  w.show();
  w.OpenLibrary(lib);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  TOurs ours;
  ours.Params = dmSQLite.load()->CheckDBParams();
  SetAddRunObserver([&](const TAddRun& run) {
    ours.Added = run.Added;
    ours.Failed = run.Failed;
  });
  const TSyncMark syncs;
  const double cpu = CpuSeconds();
  QElapsedTimer t;
  t.start();
  AddFolder(w, root);
  ours.Run.Seconds = double(t.nsecsElapsed()) / 1e9;
  ours.Run.CpuSeconds = CpuSeconds() - cpu;
  ours.Run.Syncs = syncs.Syncs();
  ours.Run.SyncMs = syncs.Ms();
  SetAddRunObserver({});
  return ours;
}

struct TPerFile {
  TRun Run;
  double P99Ms = 0;
  QString Slowest;
};

TPerFile OurPerFile(const QString& data, const QString& root, int round) {
  OpenStore(data, u"perfile%1.db"_s.arg(round));
  int lib = -1;
  dmSQLite.load()->LibraryCreate(u"Bench"_s, lib);
  TFolderScanResult found;
  ScanFolderTree(root, PlayableExtList(), found, {}, {});
  std::vector<double> ms;
  ms.reserve(size_t(found.Files.size()));
  TPerFile r;
  const TSyncMark syncs;
  QElapsedTimer all;
  all.start();
  for (const QString& fn : found.Files) {
    const TSyncMark fileSyncs;
    QElapsedTimer t;
    t.start();
    (void)AddTrackFile(fn, -1, lib, {});
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
    if (ms.back() > r.Run.MaxMs) {
      r.Run.MaxMs = ms.back();
      r.Slowest = fn;
    }
    if (ms.back() > 10) r.Run.Slow.push_back({fn, ms.back(), fileSyncs.Syncs(), fileSyncs.Ms()});
  }
  r.Run.Seconds = double(all.nsecsElapsed()) / 1e9;
  r.Run.Syncs = syncs.Syncs();
  r.Run.SyncMs = syncs.Ms();
  std::sort(ms.begin(), ms.end());
  r.P99Ms = ms.empty() ? 0 : ms[size_t(double(ms.size() - 1) * 0.99)];
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

/// Median with the lowest and highest value, as "0.62 (0.55-0.68)".
QString Spread(const std::vector<double>& v) {
  if (v.empty()) return u"-"_s;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return u"%1 (%2-%3)"_s.arg(Median(v), 0, 'f', 2).arg(*lo, 0, 'f', 2).arg(*hi, 0, 'f', 2);
}

/// Nothing of one run may still be waiting for the disk when the next starts.
void FlushDirtyPages() { ::sync(); }

bool SameFilesystem(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
         sa.st_dev == sb.st_dev;
}

/// Where the slow files of all rounds of one side went: in a checkpoint
/// (the file's commit synced the log and the database), else in the file's
/// own work; the bare loop also splits that into the TagLib read and the rows.
void PrintSlowFiles(const char* side, const std::vector<TRun>& runs, bool split) {
  int all = 0, checkpoint = 0, read = 0, rows = 0;
  std::vector<double> syncShare;
  std::vector<const TSlowFile*> own;
  for (const TRun& run : runs)
    for (const TSlowFile& f : run.Slow) {
      ++all;
      if (f.Syncs > 0) {
        ++checkpoint;
        syncShare.push_back(f.SyncMs / f.Ms);
        continue;
      }
      own.push_back(&f);
      if (split && f.ReadMs >= 0) (f.ReadMs > f.Ms - f.ReadMs ? read : rows)++;
    }
  std::printf("  %s: %.1f files over 10 ms a run; %d of %d in a checkpoint", side, double(all) / double(runs.size()),
              checkpoint, all);
  if (!syncShare.empty()) std::printf(" (the syncs %.0f %% of such a file)", Median(syncShare) * 100);
  if (split) std::printf(", %d in the TagLib read, %d in the rows without a sync", read, rows);
  std::printf("\n");
  std::sort(own.begin(), own.end(), [](const TSlowFile* a, const TSlowFile* b) { return a->Ms > b->Ms; });
  for (size_t i = 0; i < own.size() && i < 4; ++i)
    std::printf("    no sync: %.1f ms %s\n", own[i]->Ms, qPrintable(QFileInfo(own[i]->Name).fileName()));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
  // One core for everything, the scan thread included.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  (void)sched_setaffinity(0, sizeof(one), &one);

  QApplication app(argc, argv);
  MarkMainThread();
  QTemporaryDir dir;
  const QString data = dir.path() + u"/data/"_s;
  const QString root = dir.path() + u"/music"_s;
  QDir().mkpath(data);
  SetDataFolder(data);
  SetProgramFolder(data);
  if (!MakeBases(dir.path()) || !MakeTree(dir.path(), root)) {
    std::fprintf(stderr, "cannot make the corpus (ffmpeg needed)\n");
    return 1;
  }
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitStoreUnits();
  SetTagEditorParams(TTagEditorParams::Create(QString(), false, false, false));
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});  // the failures' log lines

  std::fprintf(stderr, "corpus ready\n");
  // For profiling: one side alone, the bare loop, the per-file add or Add folder.
  if (qEnvironmentVariableIsSet("BENCH_ADDFOLDER_BARE_ONLY")) {
    for (int r = 0; r < rounds; ++r)
      std::printf("bare loop: %.3f s\n", BareAdd(root, data + u"bare%1.db"_s.arg(100 + r)).Seconds);
    DoneStoreUnits();
    return 0;
  }
  if (qEnvironmentVariableIsSet("BENCH_ADDFOLDER_PERFILE_ONLY") ||
      qEnvironmentVariableIsSet("BENCH_ADDFOLDER_FOLDER_ONLY")) {
    const bool perFileOnly = qEnvironmentVariableIsSet("BENCH_ADDFOLDER_PERFILE_ONLY");
    for (int r = 0; r < rounds; ++r)
      std::printf("%s: %.3f s\n", perFileOnly ? "per-file add" : "add folder",
                  perFileOnly ? OurPerFile(data, root, 100 + r).Run.Seconds
                              : OurAddFolder(data, root, 100 + r).Run.Seconds);
    DoneStoreUnits();
    return 0;
  }
  // Warm the page cache and the libraries once.
  QString bareParams;
  (void)BareAdd(root, data + u"warm.db"_s, &bareParams);

  std::vector<TRun> bare, ours, perFile;
  std::vector<double> ratios, ratiosNoSync, ratiosCpu;
  TOurs last;
  for (int r = 0; r < rounds; ++r) {
    // Each round runs the sides as A B B A, and which side is A alternates:
    // a load that drifts during the round weighs on both alike, and the
    // side that runs second (warm from its own last run or not) changes.
    const bool bareFirst = r % 2 == 0;
    TRun b, o;
    for (int k = 0; k < 4; ++k) {
      FlushDirtyPages();
      const bool bareNow = (k == 0 || k == 3) == bareFirst;
      TRun& sum = bareNow ? b : o;
      TRun run;
      if (bareNow) {
        run = BareAdd(root, data + u"bare%1_%2.db"_s.arg(r).arg(k));
        bare.push_back(run);
      } else {
        last = OurAddFolder(data, root, r * 4 + k);
        run = last.Run;
        ours.push_back(run);
      }
      sum.Seconds += run.Seconds;
      sum.CpuSeconds += run.CpuSeconds;
      sum.SyncMs += run.SyncMs;
    }
    ratios.push_back(b.Seconds / o.Seconds);
    ratiosNoSync.push_back((b.Seconds - b.SyncMs / 1e3) / (o.Seconds - o.SyncMs / 1e3));
    ratiosCpu.push_back(b.CpuSeconds / o.CpuSeconds);
    FlushDirtyPages();
    perFile.push_back(OurPerFile(data, root, r).Run);
  }
  const auto seconds = [](const std::vector<TRun>& runs) {
    std::vector<double> v;
    for (const TRun& run : runs) v.push_back(run.Seconds);
    return Median(v);
  };
  const auto syncs = [](const std::vector<TRun>& runs, bool ms) {
    std::vector<double> v;
    for (const TRun& run : runs) v.push_back(ms ? run.SyncMs : run.Syncs);
    return Median(v);
  };
  const double b = seconds(bare), o = seconds(ours), p = seconds(perFile);
  std::printf("add folder, %d files in %d folders, one core, %d rounds (medians)\n", kFiles, kTop * kSub, rounds);
  const QString ourJournal = JournalLines(last.Params), bareJournal = JournalLines(bareParams);
  std::printf("  journal settings: ours %s; bare %s  %s\n", qPrintable(ourJournal), qPrintable(bareJournal),
              ourJournal == bareJournal ? "same" : "DIFFERENT");
  std::printf("  databases on one filesystem: %s\n",
              SameFilesystem(data + u"bare0_0.db"_s, data + u"ours1.db"_s) ? "yes" : "NO");
  std::printf("  bare loop (walk + TagLib + 3 rows, 1 tx/track): %.3f s  %.0f files/s, %.0f disk syncs %.0f ms\n", b,
              kFiles / b, syncs(bare, false), syncs(bare, true));
  std::printf("  ours, Add folder through the windows:            %.3f s  %.0f files/s, %.0f disk syncs %.0f ms"
              "  (added %d, unable %d)\n",
              o, kFiles / o, syncs(ours, false), syncs(ours, true), last.Added, last.Failed);
  std::printf("  ours, per-file add alone:                        %.3f s  %.0f files/s, %.0f disk syncs %.0f ms\n", p,
              kFiles / p, syncs(perFile, false), syncs(perFile, true));
  std::printf("  ratios by round (bare ours ours bare in even rounds, ours bare bare ours in odd):");
  for (double r : ratios) std::printf(" %.2f", r);
  std::printf("\n");
  const double ratio = Median(ratios);
  std::printf("  ratio ours/bare (throughput, per round): median %s  goal >= 0.60  %s\n",
              qPrintable(Spread(ratios)), ratio >= 0.6 ? "met" : "NOT MET");
  std::printf("  the same with the disk syncs' time taken out of both: %s\n", qPrintable(Spread(ratiosNoSync)));
  std::printf("  the same in CPU time (user + system) of the process: %s\n", qPrintable(Spread(ratiosCpu)));

  int over10 = 0;
  double maxMs = 0;
  QString slowest;
  for (const TRun& run : perFile) {
    over10 = std::max(over10, int(run.Slow.size()));
    if (run.MaxMs > maxMs) {
      maxMs = run.MaxMs;
      for (const TSlowFile& f : run.Slow)
        if (f.Ms == run.MaxMs) slowest = QFileInfo(f.Name).fileName();
    }
  }
  std::printf("  slowest file: %.2f ms (%s), over 10 ms: at most %d a round  goal none over 10 ms  %s\n", maxMs,
              qPrintable(slowest), over10, over10 == 0 ? "met" : "NOT MET");
  PrintSlowFiles("ours, per-file add", perFile, false);
  PrintSlowFiles("bare loop", bare, true);

  // The walk of 100,000 entries.
  const QString walkRoot = dir.path() + u"/walk"_s;
  for (int d = 0; d < kWalkFolders; ++d) {
    const QByteArray folder = QFile::encodeName(walkRoot + u"/%1/%2"_s.arg(d / 50).arg(d));
    QDir().mkpath(QString::fromUtf8(folder));
    for (int f = 0; f < kWalkFilesPerFolder; ++f) {
      const QByteArray fn = folder + "/" + QByteArray::number(f) + (f % 3 ? ".mp3" : ".jpg");
      ::close(::open(fn.constData(), O_CREAT | O_WRONLY, 0644));
    }
  }
  std::vector<double> bareWalk, ourWalk;
  size_t bareFound = 0;
  qsizetype ourFound = 0;
  for (int r = 0; r < rounds + 2; ++r) {
    QElapsedTimer t;
    t.start();
    std::vector<std::string> out;
    BareWalk(QFile::encodeName(walkRoot).toStdString(), out, true);
    bareWalk.push_back(double(t.nsecsElapsed()) / 1e9);
    bareFound = out.size();
    t.restart();
    TFolderScanResult found;
    ScanFolderTree(walkRoot, PlayableExtList(), found, {}, {});
    ourWalk.push_back(double(t.nsecsElapsed()) / 1e9);
    ourFound = found.Files.size();
  }
  const double bw = Median(bareWalk), ow = Median(ourWalk);
  std::printf("folder walk, %d entries: bare readdir/stat %.1f ms (%zu files), ours %.1f ms (%lld files)\n",
              kWalkFolders * (kWalkFilesPerFolder + 1), bw * 1e3, bareFound, ow * 1e3, (long long)ourFound);
  std::printf("  ratio ours/bare (throughput): %.2f  goal >= 0.85  %s\n", bw / ow, bw / ow >= 0.85 ? "met" : "NOT MET");

  DoneStoreUnits();
  return 0;
}
