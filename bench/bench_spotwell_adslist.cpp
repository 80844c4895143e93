// The main window's ad list: a rebuild and sort of 2,000 ads in 100 groups
// (the list's model and its sort proxy, the rows a screen shows read), beside
// a bare two-level QStandardItemModel of the same rows under a
// QSortFilterProxyModel sorted by the same key (the name, without regard to
// case), in the same run. Then a paint of a screen of rows, which must look
// at no file: the missing-file colour comes from the existence cache filled
// at the rebuild. Prints the medians, the ratio and the goal (at most 1.5).
//
//   build/default/bench/bench_spotwell_adslist [runs]
#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ad_settings.h"
#include "ads_list_model.h"
#include "foundation/hx_mainthread.h"

namespace bench_spotwell_adslist {

using namespace Qt::StringLiterals;

constexpr int kAds = 2000;
constexpr int kGroups = 100;
constexpr int kScreenRows = 40;

void Fill(TSpotwellIni& s) {
  for (int i = 0; i < kAds; ++i) {
    TAdTrackPar& ad = s.FAdTracks.Add().Value();
    // Names out of order, so the sort has work.
    ad.FDisplayName = u"Advertiser %1"_s.arg((i * 7919) % kAds);
    if (i % 4 != 0) ad.FDisplayGroup = u"Group %1"_s.arg(i % kGroups);
    ad.FAType = u"Type %1"_s.arg(i % 7);
    for (int k = 0; k < 5; ++k) ad.FAltTracks.Add(u"/ads/advertiser %1-%2.mp3"_s.arg(i).arg(k));
  }
}

/// Reads what a screen of rows shows, every column.
template <class TModel>
void ReadScreen(const TModel& m) {
  int seen = 0;
  for (int r = 0; r < m.rowCount() && seen < kScreenRows; ++r) {
    const QModelIndex top = m.index(r, 0);
    for (int c = 0; c < 8; ++c) (void)m.index(r, c).data();
    ++seen;
    for (int k = 0; k < m.rowCount(top) && seen < kScreenRows; ++k, ++seen)
      for (int c = 0; c < 8; ++c) (void)m.index(k, c, top).data();
  }
}

double OurRun(TSpotwellIni& s) {
  TAdsListModel model;
  TAdsListProxy proxy;
  proxy.setSourceModel(&model);
  QElapsedTimer t;
  t.start();
  model.Rebuild(&s);
  proxy.sort(acName, Qt::AscendingOrder);
  ReadScreen(proxy);
  return double(t.nsecsElapsed()) / 1e6;
}

/// The bare loop: the same two levels and texts in standard items.
double BareRun(const TSpotwellIni& s) {
  QStandardItemModel model(0, 8);
  QSortFilterProxyModel proxy;
  proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
  proxy.setSourceModel(&model);
  QElapsedTimer t;
  t.start();
  QHash<QString, QStandardItem*> groups;
  for (int i = 0; i < s.FAdTracks.Count(); ++i) {
    const TAdTrackPar& ad = s.FAdTracks[i].Value();
    QList<QStandardItem*> row;
    row << new QStandardItem(ad.FDisplayName) << new QStandardItem(QString()) << new QStandardItem(QString())
        << new QStandardItem(QString::number(ad.FPriority)) << new QStandardItem(QString::number(ad.FAltTracks.Count()))
        << new QStandardItem(ad.FAType) << new QStandardItem(ad.FComment) << new QStandardItem(QString());
    if (ad.FDisplayGroup.isEmpty()) {
      model.appendRow(row);
      continue;
    }
    QStandardItem*& g = groups[ad.FDisplayGroup.toCaseFolded()];
    if (!g) {
      g = new QStandardItem(ad.FDisplayGroup);
      model.appendRow(g);
    }
    g->appendRow(row);
  }
  proxy.sort(0, Qt::AscendingOrder);
  ReadScreen(proxy);
  return double(t.nsecsElapsed()) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace bench_spotwell_adslist

using namespace bench_spotwell_adslist;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  MarkMainThread();
  const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 15;
  TSpotwellIni s;
  Fill(s);
  std::vector<double> ours, bare;
  for (int i = 0; i < runs; ++i) {
    bare.push_back(BareRun(s));
    ours.push_back(OurRun(s));
  }
  const double o = Median(ours), b = Median(bare);
  std::printf("rebuild + sort of %d ads: list %.2f ms, bare two-level model %.2f ms, ratio %.2f (goal at most 1.5)\n",
              kAds, o, b, o / b);

  // The existence cache at the rebuild, then a painted screen of rows.
  TAdsListModel model;
  TAdsListProxy proxy;
  proxy.setSourceModel(&model);
  QElapsedTimer t;
  t.start();
  model.ExistsCache().Refresh(s);
  const double refreshMs = double(t.nsecsElapsed()) / 1e6;
  model.Rebuild(&s);
  proxy.sort(acName, Qt::AscendingOrder);
  QTreeView view;
  view.setModel(&proxy);
  view.expandAll();
  view.resize(800, 600);
  const int before = model.ExistsCache().Lookups();
  t.restart();
  (void)view.grab();
  const double paintMs = double(t.nsecsElapsed()) / 1e6;
  std::printf("existence cache of %d files: %.2f ms; a painted screen: %.2f ms with %d file look-ups (goal 0)\n",
              before, refreshMs, paintMs, model.ExistsCache().Lookups() - before);
  return 0;
}
