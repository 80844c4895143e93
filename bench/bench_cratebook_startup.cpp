// Start-up of the library window to its first paint, on a data folder whose
// track database holds one library of 100k tracks (with their tag cache)
// that base.ini reopens,
// beside a bare Qt tree view over a 100k-row model of the same ids read with
// one plain query. Prints the median of several runs of each, in the same
// process and run. Goal: the window at most 1.5 times the bare view once it
// shows the library's rows.
//
//   build/default/bench/bench_cratebook_startup [runs]
#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <vector>

#include "audio/audio_playback_engines.h"
#include "cb_prelisten.h"
#include "cb_settings.h"
#include "first_paint.h"
#include "foundation/com_baseini.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "library_main.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"

namespace {

using namespace Qt::StringLiterals;

constexpr int kTracks = 100000;

class TIdModel : public QAbstractTableModel {
public:
  std::vector<std::pair<int64_t, QString>> Rows;
  int rowCount(const QModelIndex& p) const override { return p.isValid() ? 0 : int(Rows.size()); }
  int columnCount(const QModelIndex& p) const override { return p.isValid() ? 0 : kLibraryColumnCount; }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return i.column() == 7 ? QVariant(Rows[size_t(i.row())].second) : QVariant();
  }
};

double BareRun(const QString& dbPath, int libraryId) {
  QElapsedTimer t;
  t.start();
  auto* model = new TIdModel;
  sqlite3* db = nullptr;
  sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, QStringLiteral("SELECT track_id, fn FROM library_%1").arg(libraryId).toUtf8().constData(),
                     -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW)
    model->Rows.emplace_back(sqlite3_column_int64(st, 0),
                             QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))));
  sqlite3_finalize(st);
  sqlite3_close(db);
  QTreeView view;
  view.setUniformRowHeights(true);
  view.setRootIsDecorated(false);
  view.setModel(model);
  view.resize(1000, 640);
  const double ms = WaitForFirstPaint(&view, view.viewport(), t);
  delete model;
  return ms;
}

// The program's own order: the prelisten opener, the window, its first show
// (which makes the audio objects); the close that frees them is not timed.
double CratebookRun() {
  QElapsedTimer t;
  t.start();
  TCratebookPrelisten prelisten;
  TLibraryFrm w;
  const double ms = WaitForFirstPaint(&w, w.List()->viewport(), t);
  if (!w.Playback()) std::fprintf(stderr, "the first show made no playback controller\n");
  w.close();
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  MarkMainThread();
  InitCratebookUnits();
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

  QTemporaryDir dir;
  SetDataFolder(dir.path());
  TDatabaseParams p;
  p.Init();
  p.DBPath = dir.filePath(u"tracks.db"_s);
  p.UsrDir = DataFolder();
  InitAdditionalInfoStorage(aiSQLite, p);
  TdmSQLite* db = dmSQLite.load();
  int id = -1;
  if (!db->PingResult() || !db->LibraryCreate(u"Bench"_s, id)) {
    std::fprintf(stderr, "cannot create the library\n");
    return 1;
  }
  db->Exec(
      [&](TSqlConnection& c) {
        TSqlQuery track(c, u"INSERT INTO tracks2 (track_id, fn, valid, cuein, cueout) VALUES (:p0, :p1, 1, -1, -1)"_s);
        TSqlQuery member(c, u"INSERT INTO library_%1 (track_id, fn) VALUES (:p0, :p1)"_s.arg(id));
        // The tag cache of a library that was added through Cratebook.
        TSqlQuery tags(c, u"INSERT INTO taginfo (track_id, title, artist, length) VALUES (:p0, :p1, :p2, :p3)"_s);
        for (int i = 1; i <= kTracks; ++i) {
          const QString fn = u"/music/artist %1/album %2/track %3.mp3"_s.arg(i % 700).arg(i % 90).arg(i);
          track.SetParam(u"p0"_s, i).SetParam(u"p1"_s, fn);
          track.Exec();
          member.SetParam(u"p0"_s, i).SetParam(u"p1"_s, fn);
          member.Exec();
          tags.SetParam(u"p0"_s, i).SetParam(u"p1"_s, u"Track %1"_s.arg(i)).SetParam(u"p2"_s, u"Artist %1"_s.arg(i % 700));
          tags.SetParam(u"p3"_s, 120000 + (i % 240) * 1000);
          tags.Exec();
        }
      },
      u"Fill"_s);
  {
    TBaseIni ini;
    ini.LastBaseId = id;
    ini.Save();
  }

  std::vector<double> bare, crate;
  for (int i = 0; i < runs; ++i) {
    bare.push_back(BareRun(p.DBPath, id));
    crate.push_back(CratebookRun());
  }
  const double b = Median(bare), c = Median(crate);
  std::printf("bare tree view, %d rows: %8.1f ms (median of %d)\n", kTracks, b, runs);
  std::printf("Cratebook library window:  %8.1f ms (median of %d)\n", c, runs);
  std::printf("ratio: %.2f\n", c / b);
  CheckSynchronize();
  DoneCratebookUnits();
  FinishEngineMessages();
  return 0;
}
