// Start-up of Spotwell's main window to its first paint, on a user folder
// whose spotwell.ini holds 1,000 ads, each marked in a full week grid (every
// hour at :00 and :30, seven days), beside a bare Qt window with a tree view
// of the same 1,000 rows and a table view of the same grid, both built from
// the same settings read. Prints the median of several runs of each, in the
// same process and run. Goal: the window at most 1.5 times the bare one.
//
// The window's run is the program's own order: the profile read, the window,
// its first show (translation, placement, ReloadAll, the audio objects) and
// the first paint of its ad list; the close is not timed.
//
//   build/default/bench/bench_spotwell_startup [runs]
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "HxVirtualTrees.h"
#include "ad_settings.h"
#include "audio/audio_playback_engines.h"
#include "first_paint.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "frm_main.h"
#include "platform/msgbox.h"

namespace {

using namespace Qt::StringLiterals;

constexpr int kAds = 1000;
constexpr int kMinutes[] = {0, 30};

void WriteProfile(const QString& file) {
  TSpotwellIni s;
  s.FVersion = 1;
  s.FFirstRun = false;
  s.FState = 0;
  s.FX = 0;
  s.FY = 0;
  s.FW = 1180;
  s.FH = 640;
  for (int h = 0; h < 24; ++h) s.SetHours(h, true);
  for (int m : kMinutes) s.SetMinutes(m, true);
  for (int i = 0; i < kAds; ++i) {
    TAdTrackPar& ad = s.FAdTracks.Add().Value();
    ad.FDisplayName = u"Advertiser %1"_s.arg(i);
    ad.FDisplayGroup = u"Group %1"_s.arg(i % 20);
    ad.FAType = u"Type %1"_s.arg(i % 7);
    ad.FPriorityUpdated = true;
    ad.FAltTracks.Add(u"/ads/advertiser %1.mp3"_s.arg(i));
    // A different tenth of the week for each ad, 34 marks apiece.
    for (int k = 0; k < 34; ++k) {
      const int cell = (i * 34 + k) % (24 * 2 * 7);
      TMarkItem& mark = ad.FMarks.Add();
      mark.FHour = cell / 14;
      mark.FMinute = kMinutes[(cell / 7) % 2];
      mark.FDay = cell % 7 + 1;
    }
  }
  s.AllowReplacingFile();
  if (!s.Save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
}

/// The same read, then a tree of the ads and a table of the week, in a plain
/// window.
double BareRun() {
  QElapsedTimer t;
  t.start();
  TSpotwellIni s;
  s.Read(GetDefaultSettingsPath());
  auto* ads = new QStandardItemModel(0, 8);
  for (int i = 0; i < s.FAdTracks.Count(); ++i) {
    const TAdTrackPar& ad = s.FAdTracks[i].Value();
    QList<QStandardItem*> row;
    row << new QStandardItem(ad.FDisplayName) << new QStandardItem(QString()) << new QStandardItem(QString())
        << new QStandardItem(QString::number(ad.FPriority + 1)) << new QStandardItem(QString::number(ad.FAltTracks.Count()))
        << new QStandardItem(ad.FAType) << new QStandardItem(ad.FComment) << new QStandardItem(QString::number(i + 1));
    ads->appendRow(row);
  }
  QStringList hours, minutes;
  s.GetHoursAndMinutesList(hours, minutes);
  auto* grid = new QStandardItemModel(int(hours.size() * minutes.size()) + 1, 8);
  int r = 1;
  for (const QString& h : hours)
    for (const QString& m : minutes) {
      grid->setItem(r, 0, new QStandardItem(h + u':' + m.rightJustified(2, u'0')));
      // No ad is selected at the first show, and the window counts the ads
      // of each cell in the background: the cells start empty.
      for (int d = 1; d <= 7; ++d) grid->setItem(r, d, new QStandardItem(QString()));
      ++r;
    }
  QMainWindow window;
  auto* central = new QWidget;
  auto* layout = new QHBoxLayout(central);
  auto* tree = new QTreeView;
  tree->setUniformRowHeights(true);
  tree->setModel(ads);
  auto* table = new QTableView;
  table->setModel(grid);
  layout->addWidget(tree, 1);
  layout->addWidget(table, 1);
  window.setCentralWidget(central);
  window.resize(1180, 640);
  const double ms = WaitForFirstPaint(&window, tree->viewport(), t);
  delete ads;
  delete grid;
  return ms;
}

double SpotwellRun() {
  QElapsedTimer t;
  t.start();
  const QString failure = ProfileReadFailure(ReadCurrentProfile(), GetSettingsPath());
  TAdsMainFrm w(failure);
  const double ms = WaitForFirstPaint(&w, w.AdsList()->viewport(), t);
  if (!w.Playback()) std::fprintf(stderr, "the first show made no playback controller\n");
  w.close();
  return ms;
}

/// The settings read alone, which both runs start with.
double ReadRun() {
  QElapsedTimer t;
  t.start();
  TSpotwellIni s;
  s.Read(GetDefaultSettingsPath());
  return double(t.nsecsElapsed()) / 1e6;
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
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
  // A box would wait for an answer nobody gives.
  SetMessageBoxHandler([](const TMessageBoxRequest& r) {
    std::fprintf(stderr, "box: %s\n", qPrintable(r.Text));
    return IDNO;
  });

  QTemporaryDir dir;
  InitAdSettings(dir.path());
  SetDataFolder(dir.path());
  SetCurrentProfile(QString());
  WriteProfile(GetDefaultSettingsPath());

  std::vector<double> bare, ours, read;
  for (int i = 0; i < runs; ++i) {
    bare.push_back(BareRun());
    ours.push_back(SpotwellRun());
    read.push_back(ReadRun());
  }
  const double b = Median(bare), o = Median(ours);
  std::printf("bare window, %d ads and a %d-row week: %8.1f ms (median of %d)\n", kAds, 48, b, runs);
  std::printf("Spotwell main window:                 %8.1f ms (median of %d)\n", o, runs);
  std::printf("ratio: %.2f (goal at most 1.5)\n", o / b);
  std::printf("of each, the settings read:           %8.1f ms (median of %d)\n", Median(read), runs);
  CheckSynchronize();
  DoneAdSettings();
  FinishEngineMessages();
  return 0;
}
