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
//   bench_addfolder [rounds]
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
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
#include <cstdio>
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

double gBareMaxMs = 0;  // the slowest file of the bare loops so far
int gBareOver10 = 0;

double BareAdd(const QString& root, const QString& dbPath) {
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
  sqlite3_stmt *insTrack, *selTrack, *setInfo, *insTags, *insLib;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO tracks2 (fn) VALUES (?)", -1, &insTrack, nullptr);
  sqlite3_prepare_v2(db, "SELECT id FROM tracks2 WHERE fn=?", -1, &selTrack, nullptr);
  sqlite3_prepare_v2(db, "UPDATE tracks2 SET dateadded=?, bpm=? WHERE id=?", -1, &setInfo, nullptr);
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO taginfo VALUES (?,?,?,?,?,?,?,?,?)", -1, &insTags, nullptr);
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO library_1 (track_id, fn) VALUES (?,?)", -1, &insLib, nullptr);
  for (const std::string& fn : files) {
    QElapsedTimer one;
    one.start();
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
    gBareMaxMs = std::max(gBareMaxMs, ms);
    if (ms > 10) ++gBareOver10;
  }
  for (sqlite3_stmt* s : {insTrack, selTrack, setInfo, insTags, insLib}) sqlite3_finalize(s);
  sqlite3_close(db);
  return double(t.nsecsElapsed()) / 1e9;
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
  double Seconds = 0;
  int Added = 0;
  int Failed = 0;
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
  SetAddRunObserver([&](const TAddRun& run) {
    ours.Added = run.Added;
    ours.Failed = run.Failed;
  });
  QElapsedTimer t;
  t.start();
  AddFolder(w, root);
  ours.Seconds = double(t.nsecsElapsed()) / 1e9;
  SetAddRunObserver({});
  return ours;
}

struct TPerFile {
  double Seconds = 0;
  double MaxMs = 0;
  double P99Ms = 0;
  int Over10 = 0;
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
  QElapsedTimer all;
  all.start();
  for (const QString& fn : found.Files) {
    QElapsedTimer t;
    t.start();
    (void)AddTrackFile(fn, -1, lib, {});
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
    if (ms.back() > r.MaxMs) {
      r.MaxMs = ms.back();
      r.Slowest = fn;
    }
    if (ms.back() > 10) ++r.Over10;
  }
  r.Seconds = double(all.nsecsElapsed()) / 1e9;
  std::sort(ms.begin(), ms.end());
  r.P99Ms = ms.empty() ? 0 : ms[size_t(double(ms.size() - 1) * 0.99)];
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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
  // For profiling: the per-file add alone.
  if (qEnvironmentVariableIsSet("BENCH_ADDFOLDER_PERFILE_ONLY")) {
    for (int r = 0; r < rounds; ++r) std::printf("per-file add: %.3f s\n", OurPerFile(data, root, 100 + r).Seconds);
    DoneStoreUnits();
    return 0;
  }
  // Warm the page cache and the libraries once.
  (void)BareAdd(root, data + u"warm.db"_s);

  std::vector<double> bare, ours, perFile, ratios;
  TOurs last;
  TPerFile slowest;
  for (int r = 0; r < rounds; ++r) {
    bare.push_back(BareAdd(root, data + u"bare%1.db"_s.arg(r)));
    last = OurAddFolder(data, root, r);
    ours.push_back(last.Seconds);
    ratios.push_back(bare.back() / last.Seconds);
    const TPerFile pf = OurPerFile(data, root, r);
    perFile.push_back(pf.Seconds);
    if (pf.MaxMs > slowest.MaxMs) slowest = pf;
  }
  const double b = Median(bare), o = Median(ours), p = Median(perFile);
  std::printf("add folder, %d files in %d folders, one core, median of %d rounds\n", kFiles, kTop * kSub, rounds);
  std::printf("  bare loop (walk + TagLib + 3 rows, 1 tx/track): %.3f s  %.0f files/s\n", b, kFiles / b);
  std::printf("  ours, Add folder through the windows:            %.3f s  %.0f files/s  (added %d, unable %d)\n", o,
              kFiles / o, last.Added, last.Failed);
  std::printf("  ours, per-file add alone:                        %.3f s  %.0f files/s\n", p, kFiles / p);
  // Paired by round: the load of a shared machine drifts between rounds.
  const double ratio = Median(ratios);
  std::printf("  ratios by round:");
  for (double r : ratios) std::printf(" %.2f", r);
  std::printf("\n");
  std::printf("  ratio ours/bare (throughput, median of the rounds' ratios): %.2f  goal >= 0.60  %s\n", ratio,
              ratio >= 0.6 ? "met" : "NOT MET");
  std::printf("  slowest file: %.2f ms (%s), p99 %.2f ms, over 10 ms: %d  goal none over 10 ms  %s\n",
              slowest.MaxMs, qPrintable(QFileInfo(slowest.Slowest).fileName()), slowest.P99Ms, slowest.Over10,
              slowest.Over10 == 0 ? "met" : "NOT MET");
  std::printf("  bare loop beside it: slowest file %.2f ms, over 10 ms: %d\n", gBareMaxMs, gBareOver10);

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
