/*
 * Tests for TWeekGrid: rows built from the enabled hours times the enabled minutes, columns
 * ordered by the first day of the week, cells marked into an ad's FMarks, space-bar marking, copy
 * and paste between ads, stepwise counting, cell text and grid presets. The fixture makes a fresh
 * TSpotwellIni with blocks at 8 and 12, minutes 0 and 30, and one ad. It swaps in a message box
 * handler that records every box, and TearDown restores the old one. Tests call Build before
 * marking, because SetMark and the cell checks read the cells that Build made from Ini.
 */
#include "ad_grid.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <memory>
#include <vector>

#include "ad_context.h"
#include "ad_export.h"
#include "ad_settings.h"
#include "platform/msgbox.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

using namespace Qt::StringLiterals;

namespace ad_grid_test {

/// Settings with exactly the given block hours and minutes, and one ad.
class WeekGridTest : public ::testing::Test {
protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    FreeAdCache();
    Ini = std::make_shared<TSpotwellIni>();
    // Two hours times two minutes gives 4 block rows; with the header row that is RowCount 5,
    // which most tests below rely on.
    SetBlocks({8, 12}, {0, 30});
    Ad = &Ini->FAdTracks.Add().Value();
    Ad->FAltTracks.Add(QStringLiteral("/ads/a.mp3"));
    // Start each test with the space bar setting cells.
    if (GridSpaceMode() != 1) ApplySpaceMarks(Grid, nullptr, *Ini, 1, 1, 1, 1);
    // Every box is recorded and answered IDOK, so no dialog waits for a user; the previous handler
    // is kept for TearDown.
    FOldBox = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      Boxes.push_back(r);
      return IDOK;
    });
  }
  void TearDown() override {
    SetMessageBoxHandler(FOldBox);
    FreeAdCache();
  }

  // All 24 hours and all 60 minutes are written, so an hour missing from the list is switched off
  // rather than left as an earlier test set it.
  void SetBlocks(const std::vector<int>& hours, const std::vector<int>& minutes) {
    for (int h = 0; h < 24; ++h) Ini->SetHours(h, std::find(hours.begin(), hours.end(), h) != hours.end());
    for (int m = 0; m < 60; ++m) Ini->SetMinutes(m, std::find(minutes.begin(), minutes.end(), m) != minutes.end());
  }
  // UpdateCellMarks with -1, -1 refreshes every cell's C flag from Ad's marks; monday picks the
  // first day of the week.
  void Build(bool monday = false) {
    Grid.Build(*Ini, monday);
    Grid.UpdateCellMarks(Ad, *Ini, -1, -1);
  }
  // Column 0 and row 0 are headers and are skipped, so Checked()[0] is the first day column and
  // its entries run from the top block row down.
  std::vector<std::vector<bool>> Checked() const {
    std::vector<std::vector<bool>> c;
    for (int col = 1; col < Grid.ColCount(); ++col) {
      c.emplace_back();
      for (int row = 1; row < Grid.RowCount(); ++row) c.back().push_back(Grid.Cell(col, row).C);
    }
    return c;
  }

  TTestDir Dir;
  std::shared_ptr<TSpotwellIni> Ini;
  TAdTrackPar* Ad = nullptr;
  TWeekGrid Grid;
  std::vector<TMessageBoxRequest> Boxes;
  TMessageBoxHandler FOldBox;
};

TEST_F(WeekGridTest, RowsAreEveryHourWithEveryMinute) {
  Build();
  ASSERT_EQ(Grid.RowCount(), 5);
  const QStringList expected = {u"08:00"_s, u"08:30"_s, u"12:00"_s, u"12:30"_s};
  for (int r = 1; r < 5; ++r) {
    EXPECT_EQ(Grid.RowCaption(r), expected[r - 1]);
    for (int c = 1; c < 8; ++c) {
      EXPECT_EQ(Grid.Cell(c, r).H, expected[r - 1].left(2).toInt());
      EXPECT_EQ(Grid.Cell(c, r).M, expected[r - 1].mid(3).toInt());
    }
  }
  // The header corner has no hour, but header cells in a day column still carry that day.
  EXPECT_EQ(Grid.Cell(0, 0).H, -1);
  EXPECT_EQ(Grid.Cell(3, 0).D, 3) << "header cells carry their column's day too";
  // With a Sunday start, column 2 is Monday and row 2 is 08:30.
  EXPECT_EQ(Grid.CellCaption(2, 2, QLocale()), u"Monday 08:30"_s);
  EXPECT_EQ(Grid.CellCaption(0, 2, QLocale()), QString());
  EXPECT_EQ(Grid.CellCaption(2, 0, QLocale()), QString());

  // With no hours or no minutes, no block rows exist and only the header row is left.
  SetBlocks({}, {0, 30});
  Build();
  EXPECT_EQ(Grid.RowCount(), 1);
  SetBlocks({8}, {});
  Build();
  EXPECT_EQ(Grid.RowCount(), 1);
}

TEST_F(WeekGridTest, ColumnsFollowTheFirstDayOfTheWeek) {
  Build(false);
  // A Sunday start numbers days 1 to 7 from Sunday, and the column index matches the day.
  EXPECT_EQ(Grid.HeaderText(1, QLocale()), u"Su"_s);
  EXPECT_EQ(Grid.Cell(1, 1).D, 1);
  EXPECT_EQ(Grid.Cell(7, 1).D, 7);

  Build(true);
  EXPECT_EQ(Grid.HeaderText(1, QLocale()), u"Mo"_s);
  EXPECT_EQ(Grid.HeaderText(7, QLocale()), u"Su"_s);
  EXPECT_EQ(Grid.HeaderText(0, QLocale()), QString());
  // With a Monday start, column 1 is Monday, so the stored mark has FDay 2: days are numbered the
  // same whatever the column order.
  Grid.SetMark(Ad, *Ini, 1, 1, 1);
  ASSERT_EQ(Ad->FMarks.Count(), 1);
  EXPECT_EQ(Ad->FMarks[0].FDay, 2);
  EXPECT_EQ(Ad->FMarks[0].FHour, 8);
  EXPECT_EQ(Ad->FMarks[0].FMinute, 0);
  EXPECT_TRUE(Grid.Cell(1, 1).C);
  EXPECT_EQ(Grid.CellCaption(1, 1, QLocale()), u"Monday 08:00"_s);
}

TEST_F(WeekGridTest, SetMarkSetsClearsAndToggles) {
  Build();
  // The last argument selects the action: 1 sets, -1 toggles and 0 clears. Column 2, row 3 is
  // Monday 12:00, which is day 2, hour 12, minute 0.
  Grid.SetMark(Ad, *Ini, 2, 3, 1);
  Grid.SetMark(Ad, *Ini, 2, 3, 1);
  EXPECT_EQ(Ad->FMarks.Count(), 1) << "a set adds no second mark";
  Grid.SetMark(Ad, *Ini, 2, 3, -1);
  EXPECT_EQ(Ad->FMarks.Count(), 0);
  EXPECT_FALSE(Grid.Cell(2, 3).C);
  Grid.SetMark(Ad, *Ini, 2, 3, -1);
  EXPECT_TRUE(Grid.Cell(2, 3).C);
  Grid.SetMark(Ad, *Ini, 2, 3, 0);
  EXPECT_FALSE(Ad->HasMark(12, 0, 2));

  // Column 0 and row 0 are header cells, and a null ad has nowhere to store a mark, so none of
  // these three calls adds one.
  Grid.SetMark(Ad, *Ini, 0, 3, 1);
  Grid.SetMark(Ad, *Ini, 2, 0, 1);
  Grid.SetMark(nullptr, *Ini, 2, 3, 1);
  EXPECT_EQ(Ad->FMarks.Count(), 0) << "header cells and no ad mark nothing";
}

TEST_F(WeekGridTest, SpaceSetsThenTogglesTheSelection) {
  Build();
  // Columns 1 and 2 by rows 1 and 2 are set, since the mode starts at 1; the press then flips the
  // mode to -1.
  ApplySpaceMarks(Grid, Ad, *Ini, 1, 1, 2, 2);
  EXPECT_EQ(Checked()[0], (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(Checked()[1], (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(GridSpaceMode(), -1);
  // The same rectangle given by its other corners selects the same four cells; the toggle clears
  // them and the mode returns to 1.
  ApplySpaceMarks(Grid, Ad, *Ini, 2, 2, 1, 1);
  EXPECT_EQ(Ad->FMarks.Count(), 0) << "the second press over the same cells unchecks them";
  EXPECT_EQ(GridSpaceMode(), 1);

  // A mixed selection: the first press checks all, the second toggles each.
  Grid.SetMark(Ad, *Ini, 1, 1, 1);
  // Mode 1 sets rows 1 and 2 of column 1, although row 1 was already set, and switches the mode to
  // -1.
  ApplySpaceMarks(Grid, Ad, *Ini, 1, 1, 1, 2);
  EXPECT_EQ(Checked()[0], (std::vector<bool>{true, true, false, false}));
  Grid.SetMark(Ad, *Ini, 1, 3, 1);
  // Mode -1 toggles rows 2 to 4: row 2 goes from true to false, row 3 (just set) goes to false,
  // and row 4 goes from false to true, giving true, false, false, true.
  ApplySpaceMarks(Grid, Ad, *Ini, 1, 2, 1, 4);
  EXPECT_EQ(Checked()[0], (std::vector<bool>{true, false, false, true}));
}

TEST_F(WeekGridTest, PasteOnlyIntoAGridOfEqualSize) {
  Build();
  Grid.SetMark(Ad, *Ini, 1, 1, 1);
  Grid.SetMark(Ad, *Ini, 7, 4, 1);
  // Column 1, row 1 is Sunday 08:00 and column 7, row 4 is Saturday 12:30; pasting places them
  // into the other ad as those day, hour and minute marks.
  const TGridMarks copied = Grid.CopyMarks();
  TAdTrackPar& other = Ini->FAdTracks.Add().Value();
  Grid.UpdateCellMarks(&other, *Ini, -1, -1);
  ASSERT_TRUE(Grid.PasteMarks(copied, &other, *Ini));
  EXPECT_TRUE(other.HasMark(8, 0, 1));
  EXPECT_TRUE(other.HasMark(12, 30, 7));
  EXPECT_EQ(other.FMarks.Count(), 2);

  // Three hours make 6 block rows, so marks copied from the 4-row grid no longer fit. An empty
  // copy and a null ad are refused as well.
  SetBlocks({8, 12, 14}, {0, 30});
  Grid.Build(*Ini, false);
  TAdTrackPar& third = Ini->FAdTracks.Add().Value();
  EXPECT_FALSE(Grid.PasteMarks(copied, &third, *Ini));
  EXPECT_FALSE(Grid.PasteMarks(TGridMarks(), &third, *Ini));
  EXPECT_FALSE(Grid.PasteMarks(copied, nullptr, *Ini));
  EXPECT_EQ(third.FMarks.Count(), 0);
}

// After hour 12 is switched off, the rebuild drops the shown ad's 12:00 mark and keeps its 08:00
// mark. Another ad's mark at the same time is kept.
TEST_F(WeekGridTest, ADisabledHourLosesTheSelectedAdsMarks) {
  Build();
  Grid.SetMark(Ad, *Ini, 1, 1, 1);  // 08:00
  Grid.SetMark(Ad, *Ini, 1, 3, 1);  // 12:00
  TAdTrackPar& other = Ini->FAdTracks.Add().Value();
  TMarkItem& copy = other.FMarks.Add();
  copy.FDay = 1;
  copy.FHour = 12;
  copy.FMinute = 0;
  SetBlocks({8}, {0, 30});
  Build();
  ASSERT_EQ(Ad->FMarks.Count(), 1);
  EXPECT_TRUE(Ad->HasMark(8, 0, 1));
  EXPECT_TRUE(Grid.Cell(1, 1).C);
  EXPECT_EQ(other.FMarks.Count(), 1) << "only the selected ad is cleaned";
}

// 7 days times 4 rows is 28 cells; at 2 per step, 14 calls are needed, and the last call returns
// true. Each column of 4 rows takes 2 steps and reports columnDone at its end. The callback's
// result becomes the cell's TrackCount, so column 3 gets 30.
TEST_F(WeekGridTest, CountingVisitsEveryCellTwoAtATime) {
  Build();
  Grid.ResetCounts();
  EXPECT_FALSE(Grid.CountDone());
  std::vector<std::pair<int, int>> visited;
  int steps = 0, columns = 0;
  bool columnDone = false;
  while (!Grid.CountStep(2, [&](const TCellData& c) {
           visited.emplace_back(c.D, c.H * 100 + c.M);
           return c.D * 10;
         }, &columnDone)) {
    ++steps;
    columns += columnDone ? 1 : 0;
    ASSERT_LT(steps, 100);
  }
  // The final call ends the loop before its columnDone is counted inside it, so the seventh column
  // is added here.
  columns += columnDone ? 1 : 0;
  EXPECT_EQ(visited.size(), 28u);
  EXPECT_EQ(steps + 1, 14);
  EXPECT_EQ(columns, 7);
  EXPECT_EQ(visited[0], std::make_pair(1, 800));
  EXPECT_EQ(visited[4], std::make_pair(2, 800)) << "column by column, rows top to bottom";
  EXPECT_EQ(Grid.Cell(3, 2).TrackCount, 30);
  Grid.ResetCounts();
  EXPECT_EQ(Grid.Cell(3, 2).TrackCount, 0);

  // A grid with no block rows has nothing to visit, so CountDone is true straight after
  // ResetCounts.
  SetBlocks({}, {});
  Build();
  Grid.ResetCounts();
  EXPECT_TRUE(Grid.CountDone()) << "an empty grid has nothing to count";
}

TEST(WeekGridCellText, CountWinsOverTheCheckMarkWhileCountingIsOn) {
  struct TCase {
    bool Checked;
    int Count;
    bool ShowCount;
    QString Expected;
  };
  // When counts are shown, a count above zero replaces the check mark. A zero count falls back to
  // the check mark, or to empty if the cell is unchecked.
  const TCase cases[] = {
      {true, 3, true, u"3"_s},         {true, 3, false, GridCheckMark()}, {false, 3, true, u"3"_s},
      {true, 0, true, GridCheckMark()}, {false, 0, true, QString()},       {false, 3, false, QString()},
  };
  for (const TCase& c : cases) {
    TCellData cell;
    cell.C = c.Checked;
    cell.TrackCount = c.Count;
    EXPECT_EQ(CellText(cell, c.ShowCount), c.Expected) << c.Checked << " " << c.Count << " " << c.ShowCount;
  }
  EXPECT_EQ(GridCheckMark(), u"\u2714"_s);
}

TEST_F(WeekGridTest, CountIsTheEnginesBlockCount) {
  Build();
  for (int i = 0; i < 3; ++i) {
    TAdTrackPar& ad = Ini->FAdTracks.Add().Value();
    ad.FAltTracks.Add(u"/ads/%1.mp3"_s.arg(i));
    TMarkItem& m = ad.FMarks.Add();
    m.FDay = 4;
    m.FHour = 12;
    m.FMinute = 30;
  }
  TAdContext context;
  context.Settings = Ini;
  // A fixed clock and a seeded random source keep the engine's count the same on every run.
  context.Now = [] { return EncodeDate(2024, 5, 6) + EncodeTime(12, 0, 0, 0); };
  context.Random = std::make_shared<TAdRandom>(1);
  // Column 4 is Wednesday (day 4) and row 4 is 12:30, where all three new ads are marked; row 3 is
  // 12:00, where none are.
  EXPECT_EQ(CountBlockAds(context, Grid.Cell(4, 4)), 3);
  EXPECT_EQ(CountBlockAds(context, Grid.Cell(4, 3)), 0);
}

TEST_F(WeekGridTest, APresetSavesAndLoadsBack) {
  Build();
  Grid.SetMark(Ad, *Ini, 2, 1, 1);
  Grid.SetMark(Ad, *Ini, 6, 4, 1);
  const QString folder = Dir.File(u"Presets/Spotwell/"_s);
  QString file;
  // The question mark is dropped from the name, so the file becomes Mornings.grid in the given
  // folder.
  ASSERT_EQ(SaveGridPreset(Ad, u"Mornings?"_s, folder, &file), gpSaved);
  EXPECT_EQ(file, folder + u"Mornings.grid"_s);
  TAdTrackPar& other = Ini->FAdTracks.Add().Value();
  other.FMarks.Add();
  // Loading replaces the ad's existing marks: the placeholder mark added above is gone, and
  // exactly the two saved marks remain.
  ASSERT_TRUE(LoadGridPreset(&other, file));
  ASSERT_EQ(other.FMarks.Count(), 2);
  EXPECT_TRUE(other.HasMark(8, 0, 2));
  EXPECT_TRUE(other.HasMark(12, 30, 6));
  EXPECT_FALSE(LoadGridPreset(nullptr, file));
}

TEST_F(WeekGridTest, PresetNamesWithNothingLeftAreRefused) {
  const QString folder = Dir.File(u"Presets/Spotwell/"_s);
  // Each of these names is refused as gpInvalidName before the folder is made.
  for (const QString& name : {u"???"_s, u""_s, u"."_s, u".."_s, u"/"_s, u"a\x01"_s}) {
    EXPECT_EQ(SaveGridPreset(Ad, name, folder), gpInvalidName) << name.toStdString();
  }
  EXPECT_EQ(SaveGridPreset(nullptr, u"ok"_s, folder), gpNoAd);
  EXPECT_FALSE(QDir(folder).exists()) << "a refused name touches no file";
  // Characters such as the colon are removed, and the rest of the name is kept.
  EXPECT_EQ(CleanPresetName(u"a:b"_s), u"ab"_s);
}

}  // namespace ad_grid_test
