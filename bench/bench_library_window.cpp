// The library window over a generated 100,000-track SQLite library, measured
// in one run against the store's own query for the same filter and sort:
//   - a filter keystroke (query, row rebuild and the paint of the visible
//     rows) for four letters of an artist, the letter "e" and a full reload,
//     sorted by artist with the real collation; goal: at most 1.1 times the
//     store's query;
//   - the first paint of the visible rows with a cold and a warm tag cache;
//   - a scroll through 10,000 rows a page at a time; goal: no step over 50 ms;
//   - select-all of every row with the selection totals; goal: under 50 ms;
//   - peak memory after scrolling the whole library end to end; goal: at
//     most 300 MB.
// Every track is a hard link to a file of the benchmark corpus, so rows
// read real tags; the first rows have no tag-cache entry (the cold case).
//
//   SUITE_BENCH_CORPUS=<corpus> build/default/bench/bench_library_window [--quick]
//
// --quick leaves out the scroll end to end (and so the memory figure).
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_corpus.h"
#include "foundation/com_baseini.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "library_main.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"
#include "store/media_duration.h"

namespace {

using namespace Qt::StringLiterals;

constexpr int kTracks = 100000;
constexpr int kColdRows = 200;   // rows without a tag-cache entry, at the top
constexpr int kRounds = 11;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

/// The main thread's own processor time in ms: what the window costs, less
/// what other processes on a loaded machine take from it.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

void Flush() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

/// Fills the library: tracks2, taginfo (all but the cold rows, never stale)
/// and the library table, in one transaction.
bool Fill(TdmSQLite& db, int libraryId, const QStringList& files, const std::vector<const TCorpusFile*>& corpus) {
  static const char* kArtists[] = {"Abba", "Beatles", "Coldplay", "Daft Punk", "Eagles", "Fleetwood Mac",
                                   "Genesis", "Heart", "Björk", "Journey", "Kraftwerk", "Led Zeppelin"};
  static const char* kTags[] = {"", "rock\tpop", "pop", "jazz\tlive", "rock"};
  std::mt19937 rng(7);
  return db.Exec(
      [&](TSqlConnection& c) {
        TSqlQuery track(c, u"INSERT INTO tracks2 (track_id, fn, valid, cuein, cueout, disablesong, tagslist, "
                           u"playcount) VALUES (:p0, :p1, 1, :p2, -1, :p3, :p4, :p5)"_s);
        TSqlQuery tag(c, u"INSERT INTO taginfo (track_id, modified_tag, title, artist, album, genre, "
                         u"modified_len, length) VALUES (:p0, 1e9, :p1, :p2, :p3, :p4, 1e9, :p5)"_s);
        TSqlQuery member(c, u"INSERT INTO library_%1 (track_id, fn) VALUES (:p0, :p1)"_s.arg(libraryId));
        for (int i = 0; i < kTracks; ++i) {
          const int id = i + 1;
          const QString& fn = files[i];
          track.SetParam(u"p0"_s, id)
              .SetParam(u"p1"_s, fn.toLower())
              .SetParam(u"p2"_s, rng() % 4 == 0 ? int(rng() % 3000) : -1)
              .SetParam(u"p3"_s, rng() % 10 == 0 ? 1 : 0)
              .SetParam(u"p4"_s, QString::fromUtf8(kTags[rng() % 5]))
              .SetParam(u"p5"_s, int(rng() % 40));
          track.Exec();
          if (i >= kColdRows) {
            const TCorpusFile& f = *corpus[size_t(i) % corpus.size()];
            tag.SetParam(u"p0"_s, id)
                .SetParam(u"p1"_s, u"Track %1"_s.arg(id))
                .SetParam(u"p2"_s, u"%1 %2"_s.arg(QString::fromUtf8(kArtists[rng() % 12])).arg(rng() % 50))
                .SetParam(u"p3"_s, u"Album %1"_s.arg(id % 500))
                .SetParam(u"p4"_s, f.Genre)
                .SetParam(u"p5"_s, int(f.DurationSec * 1000));
            tag.Exec();
          }
          member.SetParam(u"p0"_s, id).SetParam(u"p1"_s, fn);
          member.Exec();
        }
      },
      u"Fill"_s);
}

/// The store's own search with the window's sort: build, select.
double StoreQueryMs(TdmSQLite& db, const TLibraryBuildQueryParams& p, const QString& sort, int* rows,
                    double* cpuMs) {
  const double cpu = ThreadCpuMs();
  QElapsedTimer t;
  t.start();
  QVector<TLibraryTrack> list;
  int64_t total = 0;
  (void)db.LibrarySelect(db.LibraryBuildQuery(p) + u' ' + sort, list, p, total);
  *rows = int(list.size());
  *cpuMs = ThreadCpuMs() - cpu;
  return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  MarkMainThread();
  const bool quick = app.arguments().contains(u"--quick"_s);
  const TBenchCorpus& corpus = TBenchCorpus::Get();
  if (!corpus.Ready()) {
    std::fprintf(stderr, "%s\n", corpus.Why());
    return 1;
  }
  std::vector<const TCorpusFile*> okFiles;
  for (const TCorpusFile* f : corpus.OkFiles())
    if (f->Format != u"wav"_s) okFiles.push_back(f);  // files with tags
  if (okFiles.empty()) {
    std::fprintf(stderr, "no tagged files in the corpus\n");
    return 1;
  }

  QTemporaryDir dir;
  const QString data = dir.path() + u"/data/"_s;
  const QString music = dir.path() + u"/music/"_s;
  QDir().mkpath(data);
  QDir().mkpath(music);
  SetDataFolder(data);
  SetProgramFolder(data);
  QStringList files;
  files.reserve(kTracks);
  for (int i = 0; i < kTracks; ++i) {
    const TCorpusFile& f = *okFiles[size_t(i) % okFiles.size()];
    const QString fn = music + u"%1 - Track %2.%3"_s.arg(f.Artist.isEmpty() ? u"Artist"_s : f.Artist).arg(i)
                                   .arg(QFileInfo(f.Path).suffix());
    if (::link(f.Path.toLocal8Bit().constData(), fn.toLocal8Bit().constData()) != 0) {
      std::fprintf(stderr, "cannot link %s\n", qPrintable(fn));
      return 1;
    }
    files << fn;
  }

  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitStoreUnits();
  TDatabaseParams params;
  params.Init();
  params.DBPath = data + u"tracks.db"_s;
  params.UsrDir = data;
  InitAdditionalInfoStorage(aiSQLite, params);
  // As the program's start-up does: measured lengths go to the tag cache.
  SetDurationCacheCallbacks(DurationCacheGet, DurationCacheSet);
  TdmSQLite& db = *dmSQLite.load();
  int libraryId = -1;
  if (!db.PingResult() || !db.LibraryCreate(u"Bench"_s, libraryId) || !Fill(db, libraryId, files, okFiles)) {
    std::fprintf(stderr, "cannot make the library\n");
    return 1;
  }
  std::printf("library: %d tracks, %zu corpus files linked, %d rows without a tag-cache entry\n", kTracks,
              okFiles.size(), kColdRows);

  TLibraryFrm w;
  w.resize(1400, 1200);
  w.show();
  Flush();
  QTreeView* list = w.List();
  QScrollBar* bar = list->verticalScrollBar();
  const auto paint = [&] {
    QElapsedTimer t;
    t.start();
    list->viewport()->repaint();
    return double(t.nsecsElapsed()) / 1e6;
  };

  // First paint, unsorted: the cold rows are at the top.
  w.OpenLibrary(libraryId);
  Flush();
  // A paint loads what its time allows; the queued ones load the rest.
  const auto paintAll = [&] {
    QElapsedTimer t;
    t.start();
    list->viewport()->repaint();
    const int first = std::max(0, list->indexAt(QPoint(0, 0)).row());
    const int last =
        std::min(w.Rows().rowCount(), first + list->viewport()->height() / list->sizeHintForRow(0)) - 1;
    for (int turn = 0; turn < 100 && !w.Rows().IsLoaded(last); ++turn) QCoreApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
  };
  w.RefreshList();
  const double cold = paintAll();
  const int visible = w.Rows().LoadedCount();
  w.RefreshList();
  const double warm = paintAll();
  // The store's own reads of the same rows, warm: what a paint cannot beat.
  double bare = 0;
  {
    QElapsedTimer t;
    t.start();
    for (int r = 0; r < visible; ++r)
      (void)TLibraryRows::ReadRowEntry(w.Rows().Row(r).TrackId, w.Rows().Row(r).FileName);
    bare = double(t.nsecsElapsed()) / 1e6;
  }
  std::printf("first paint of %d visible rows: cold tag cache %.1f ms, warm %.1f ms; the store's reads of "
              "those rows alone %.1f ms (ratio %.2f)\n",
              visible, cold, warm, bare, warm / bare);
  std::fflush(stdout);

  // Keystrokes, sorted by artist with the collation.
  w.HeaderClick(lcArtist);
  const QString sort = LibrarySortClause(w.Sort(), AddInfoStorage(), w.BaseIni().TitleSortArtist);
  auto* artist = w.findChild<QLineEdit*>(u"edArtist"_s);
  struct TCase {
    const char* Name;
    QString Text;
  } cases[] = {{"typical (\"Cold\")", u"Cold"_s}, {"broad (\"e\")", u"e"_s}, {"full reload", QString()}};
  bool goalsMet = true;
  for (const TCase& c : cases) {
    std::vector<double> ours, store, oursCpu, storeCpu, paired;
    int rows = 0;
    for (int r = 0; r < kRounds; ++r) {
      artist->blockSignals(true);
      artist->clear();
      artist->blockSignals(false);
      TLibraryBuildQueryParams p = w.QueryParams();
      p.Artist = c.Text;
      const auto storeRound = [&] {
        double cpu = 0;
        store.push_back(StoreQueryMs(db, p, sort, &rows, &cpu));
        storeCpu.push_back(cpu);
      };
      const auto windowRound = [&] {
        const double cpu = ThreadCpuMs();
        QElapsedTimer t;
        t.start();
        if (c.Text.isEmpty())
          w.RefreshList();
        else
          artist->setText(c.Text);  // one keystroke's refresh
        const double query = double(t.nsecsElapsed()) / 1e6;
        ours.push_back(query + paintAll());  // until every visible row is loaded
        oursCpu.push_back(ThreadCpuMs() - cpu);
      };
      // Each goes first in every other round: neither gets the warmer start.
      if (r % 2 == 0) {
        storeRound();
        windowRound();
      } else {
        windowRound();
        storeRound();
      }
      paired.push_back(ours.back() / store.back());
    }
    const double ratio = Median(ours) / Median(store);
    goalsMet = goalsMet && ratio <= 1.1;
    std::fflush(stdout);
    std::printf("keystroke %-18s %6d rows: window %.1f ms, store query %.1f ms, ratio %.3f (goal <= 1.1); "
                "median of the rounds' ratios %.3f; main thread's processor time %.1f / %.1f ms, ratio %.3f\n",
                c.Name, rows, Median(ours), Median(store), ratio, Median(paired), Median(oursCpu), Median(storeCpu),
                Median(oursCpu) / Median(storeCpu));
  }
  artist->clear();
  Flush();

  // Scroll 10,000 rows a page at a time from the top.
  bar->setValue(0);
  paint();
  const int page = std::max(1, list->viewport()->height() / std::max(1, list->sizeHintForRow(0)));
  double worst = 0, sum = 0, worstCpu = 0;
  int steps = 0, worstAt = 0;
  const auto step = [&](double ms, double cpuMs, int row) {
    if (ms > worst) worstAt = row;
    worst = std::max(worst, ms);
    worstCpu = std::max(worstCpu, cpuMs);
  };
  for (int scrolled = 0; scrolled < 10000; scrolled += page) {
    double cpu = ThreadCpuMs();
    QElapsedTimer t;
    t.start();
    bar->setValue(bar->value() + page);
    list->viewport()->repaint();
    double ms = double(t.nsecsElapsed()) / 1e6;
    step(ms, ThreadCpuMs() - cpu, scrolled);
    sum += ms;
    ++steps;
    // The paints that load the rest of the page, each a turn of the loop.
    for (int turn = 0; turn < 50 && w.Rows().IsLoaded(bar->value() + page - 1) == false; ++turn) {
      cpu = ThreadCpuMs();
      t.start();
      QCoreApplication::processEvents();
      step(double(t.nsecsElapsed()) / 1e6, ThreadCpuMs() - cpu, scrolled);
    }
  }
  goalsMet = goalsMet && worst <= 50;
  std::printf("scroll 10,000 rows in %d pages of %d: worst step %.1f ms (at row %d), mean %.1f ms (goal <= 50); "
              "worst main thread's processor time of a step %.1f ms\n",
              steps, page, worst, worstAt, sum / steps, worstCpu);

  // Select all with the totals.
  {
    QElapsedTimer t;
    t.start();
    list->selectAll();
    const double selectMs = double(t.nsecsElapsed()) / 1e6;
    w.UpdateSelectedTotals();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    std::printf("select all: the view's own selection %.1f ms, totals %.1f ms\n", selectMs, ms - selectMs);
    goalsMet = goalsMet && ms < 50;
    std::printf("select all %u rows with totals: %.1f ms (goal < 50)  [%s]\n", w.TotalTracks(), ms,
                qPrintable(w.StatusText()));
    list->clearSelection();
  }

  if (quick) {
    std::printf("%s (end to end left out)\n", goalsMet ? "all goals met" : "SOME GOALS MISSED");
    w.close();
    DoneStoreUnits();
    return 0;
  }

  // End to end, then the peak.
  const double before = PeakRssMb();
  bar->setValue(0);
  QElapsedTimer all;
  all.start();
  while (bar->value() < bar->maximum()) {
    bar->setValue(bar->value() + page);
    list->viewport()->repaint();
  }
  const double peak = PeakRssMb();
  goalsMet = goalsMet && peak <= 300;
  std::printf("scroll end to end: %.1f s, %d entries held; peak memory %.0f MB (before %.0f MB; goal <= 300)\n",
              double(all.elapsed()) / 1000.0, w.Rows().LoadedCount(), peak, before);
  std::printf("%s\n", goalsMet ? "all goals met" : "SOME GOALS MISSED");
  w.close();
  DoneStoreUnits();
  return 0;
}
