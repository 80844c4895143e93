// Counting the ads of every cell of the week grid: a 48-row week (every
// hour at :00 and :30, seven days) for 500 ads of 50 marks each, as the
// main window counts it in idle time, two cells a step. The bare loop asks
// the scheduling engine's block tester for the same cells directly.
// Goal: the grid at most 1.2 times the bare loop, in the same run.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "ad_context.h"
#include "ad_export.h"
#include "ad_grid.h"
#include "ad_settings.h"
#include "foundation/hx_datetime.h"

namespace bench_week_grid {

std::shared_ptr<TSpotwellIni> Schedule() {
  auto s = std::make_shared<TSpotwellIni>();
  for (int h = 0; h < 24; ++h) s->SetHours(h, true);
  for (int m = 0; m < 60; ++m) s->SetMinutes(m, m == 0 || m == 30);
  for (int i = 0; i < 500; ++i) {
    TAdTrackPar& ad = s->FAdTracks.Add().Value();
    ad.FAType = QStringLiteral("Type %1").arg(i % 7);
    ad.FPriority = i % 99;
    ad.FAltTracks.Add(QStringLiteral("/media/ads/client_%1.mp3").arg(i));
    for (int m = 0; m < 50; ++m) {
      TMarkItem& mark = ad.FMarks.Add();
      mark.FDay = m % 7 + 1;
      mark.FHour = (m * 5 + i) % 24;
      mark.FMinute = (m + i) % 2 * 30;
    }
  }
  return s;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace bench_week_grid

int main(int argc, char** argv) {
  using namespace bench_week_grid;
  QCoreApplication app(argc, argv);
  TAdContext context;
  context.Settings = Schedule();
  context.Now = [] { return EncodeDate(2024, 5, 6) + EncodeTime(12, 0, 0, 0); };
  context.Random = std::make_shared<TAdRandom>(1);
  TWeekGrid grid;
  grid.Build(*context.Settings, false);

  double bestGrid = 1e9, bestBare = 1e9;
  long long checkGrid = 0, checkBare = 0;
  for (int round = 0; round < 7; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    grid.ResetCounts();
    while (!grid.CountStep(2, [&](const TCellData& cell) { return CountBlockAds(context, cell); })) {
    }
    auto t1 = std::chrono::steady_clock::now();
    bestGrid = std::min(bestGrid, Seconds(t1 - t0));
    checkGrid = 0;
    for (int c = 1; c < grid.ColCount(); ++c)
      for (int r = 1; r < grid.RowCount(); ++r) checkGrid += grid.Cell(c, r).TrackCount;

    t0 = std::chrono::steady_clock::now();
    checkBare = 0;
    for (int c = 1; c <= 7; ++c)
      for (const TGridBlockTime& t : WeekGridBlockTimes(*context.Settings))
        checkBare += CreateBlockTester(context, t.Hour, t.Minute, c)->GetTrackCount();
    t1 = std::chrono::steady_clock::now();
    bestBare = std::min(bestBare, Seconds(t1 - t0));
  }
  std::printf("week grid counting, %d cells, 500 ads: grid %.2f ms, bare block tester %.2f ms\n",
              7 * (grid.RowCount() - 1), bestGrid * 1e3, bestBare * 1e3);
  std::printf("ratio %.2f (goal at most 1.2); counts %lld / %lld\n", bestGrid / bestBare, checkGrid, checkBare);
  return checkGrid == checkBare ? 0 : 1;
}
