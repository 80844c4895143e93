#pragma once

// The week grid of the main window without its widget: which block start
// and weekday each cell stands for, the selected ad's marks per cell, the
// ad counts filled in a few cells at a time, the grid clipboard and the
// grid presets. Coordinates are (column, row) with the row captions in
// column 0 and the day names in row 0, as the window shows them.
// Main thread.

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "ad_blockpreview.h"

class QLocale;
class TAdTrackPar;
struct TAdContext;
class TSpotwellIni;

/// What one cell of the grid stands for.
struct TCellData {
  int H = -1;              // hour of the row, 0..23; -1 in header cells
  int M = -1;              // minute of the row, 0..59; -1 in header cells
  int D = -1;              // weekday of the column, 1 = Sunday .. 7 = Saturday; -1 in column 0
  bool C = false;          // the selected ad has a mark here
  int TrackCount = 0;      // ads in this block, while counting is on
  TAdWarnings Warning = 0;  // from "Test all blocks"
};

/// The text a data cell shows: its ad count when counting is on and there
/// is one (checked or not), else a check mark when checked, else nothing.
[[nodiscard]] QString CellText(const TCellData& cell, bool showAdCount);
/// The check mark CellText gives.
[[nodiscard]] QString GridCheckMark();

/// One block start of the week, as a row of the grid shows it.
struct TGridBlockTime {
  int Hour = 0;
  int Minute = 0;
};

/// The grid's rows from the top: every enabled hour with every enabled
/// minute, both ascending. Every view of the week (grid, overview) takes
/// its rows from here so that they never differ.
[[nodiscard]] std::vector<TGridBlockTime> WeekGridBlockTimes(TSpotwellIni& settings);
/// The weekday (1 = Sunday .. 7 = Saturday) that grid column 1..7 shows:
/// Monday first when weekStartsMonday, else Sunday first.
[[nodiscard]] constexpr int WeekGridDay(int column, bool weekStartsMonday) {
  return weekStartsMonday ? column % 7 + 1 : column;
}

/// The selected ad's marks flag by flag, [column][row], sized like the grid
/// it was copied from; empty when nothing was copied.
using TGridMarks = std::vector<std::vector<bool>>;

/// The grid's cells and its counting position. Rebuilt by Build; the marks
/// belong to the ads, the grid only mirrors those of one ad.
class TWeekGrid {
public:
  static constexpr int kColCount = 8;

  /// Rows and cells from settings' block hours and minutes; counts,
  /// warnings and marks cleared, counting done.
  void Build(TSpotwellIni& settings, bool weekStartsMonday);

  [[nodiscard]] int ColCount() const noexcept { return kColCount; }
  [[nodiscard]] int RowCount() const noexcept { return int(FRows.size()) + 1; }
  [[nodiscard]] bool IsDataCell(int col, int row) const noexcept {
    return col >= 1 && col < kColCount && row >= 1 && row < RowCount();
  }
  /// col 0..7, row 0..RowCount()-1.
  [[nodiscard]] TCellData& Cell(int col, int row) { return FCells[size_t(col)][size_t(row)]; }
  [[nodiscard]] const TCellData& Cell(int col, int row) const { return FCells[size_t(col)][size_t(row)]; }
  [[nodiscard]] bool WeekStartsMonday() const noexcept { return FWeekStartsMonday; }

  /// "08:30" for a data row; empty for row 0.
  [[nodiscard]] QString RowCaption(int row) const;
  /// The first two letters of the locale's short name of the column's day;
  /// empty for column 0.
  [[nodiscard]] QString HeaderText(int col, const QLocale& locale) const;
  /// The locale's long day name, a blank and the row caption; empty for
  /// header cells.
  [[nodiscard]] QString CellCaption(int col, int row, const QLocale& locale) const;

  /// mode 1 sets, 0 clears, -1 toggles ad's mark for the cell, then
  /// UpdateCellMarks for it. Nothing without an ad or for a header cell.
  void SetMark(TAdTrackPar* ad, TSpotwellIni& settings, int col, int row, int mode);
  /// Removes ad's marks outside settings' block hours and minutes, then
  /// sets C of the cell, or of every cell for (-1, -1), from ad's marks
  /// (false without an ad).
  void UpdateCellMarks(TAdTrackPar* ad, TSpotwellIni& settings, int col, int row);

  /// C of every data cell.
  [[nodiscard]] TGridMarks CopyMarks() const;
  /// Sets ad's marks from marks when it was copied from a grid of this
  /// size; false (nothing changed) otherwise or without an ad.
  bool PasteMarks(const TGridMarks& marks, TAdTrackPar* ad, TSpotwellIni& settings);

  /// Counting starts again at column 1, row 1, with every count 0.
  void ResetCounts();
  /// Counts at most maxCells cells in order (columns left to right, rows
  /// top to bottom) with count. columnDone is set when a column was
  /// finished. Returns true once every cell is counted.
  bool CountStep(int maxCells, const std::function<int(const TCellData&)>& count, bool* columnDone = nullptr);
  [[nodiscard]] bool CountDone() const noexcept { return FCountDone; }

private:
  std::vector<TGridBlockTime> FRows;            // data rows 1.. from the top
  std::vector<std::vector<TCellData>> FCells;   // [column][row]
  bool FWeekStartsMonday = false;
  int FCountCol = 1;                            // next cell to count
  int FCountRow = 1;
  bool FCountDone = true;
};

/// The scheduling engine's count of (ad, mark) matches for a data cell's
/// block, as CountCell shows it.
[[nodiscard]] int CountBlockAds(const TAdContext& context, const TCellData& cell);

/// The space bar's mode, shared by every grid of the process: 1 sets every
/// cell of the selection, -1 toggles each; it flips after each press.
[[nodiscard]] int GridSpaceMode();
/// Marks the cells col1..col2 x row1..row2 (data cells only) with the
/// space mode, then flips the mode.
void ApplySpaceMarks(TWeekGrid& grid, TAdTrackPar* ad, TSpotwellIni& settings, int col1, int row1, int col2,
                     int row2);
/// The process-wide grid clipboard.
[[nodiscard]] TGridMarks& GridClipboard();

// ---- Grid presets ----

/// "grid", the extension of grid presets.
[[nodiscard]] QString GridPresetExt();
/// DataFolder() + "Presets/Spotwell/".
[[nodiscard]] QString GridPresetFolder();
/// The typed name without the characters file names cannot hold; empty
/// when nothing usable is left (also for "." and "..").
[[nodiscard]] QString CleanPresetName(const QString& typed);

enum TGridPresetResult : int {
  gpSaved = 0,
  gpNoAd = 1,         // no selected ad: nothing to save
  gpInvalidName = 2,  // empty, "." or ".." once cleaned
  gpSaveFailed = 3,   // the file could not be written (reported by Save)
};
/// Writes <folder><cleaned name>.grid holding copies of ad's marks.
/// fileName gets the path written.
TGridPresetResult SaveGridPreset(const TAdTrackPar* ad, const QString& typed, const QString& folder,
                                 QString* fileName = nullptr);
/// Replaces ad's marks by those of the preset file; false without an ad.
bool LoadGridPreset(TAdTrackPar* ad, const QString& fileName);
