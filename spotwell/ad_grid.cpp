/*
 * Implements the week grid without its widget. Build turns the settings' block hours and minutes
 * into rows and stamps each cell with its weekday, hour and minute. SetMark and UpdateCellMarks
 * edit one ad's marks and mirror them into each cell's C flag. CountStep fills ad counts a few
 * cells per call, resuming from a saved position. The space-bar mode and the clipboard are
 * process-wide state in ad_grid, and presets copy an ad's marks to and from a TAdTrackPar bound to
 * a file.
 */
#include "ad_grid.h"

#include <QDir>
#include <QLocale>
#include <algorithm>

#include "ad_export.h"
#include "ad_settings.h"
#include "foundation/com_paths.h"
#include "foundation/hx_utils.h"

namespace ad_grid {

// Starts at 1 so the first space press sets; ApplySpaceMarks negates it after every press, so it
// alternates 1, -1, 1.
int gSpaceMode = 1;
TGridMarks gClipboard;

/// Qt's day numbers run Monday = 1 .. Sunday = 7, ours Sunday = 1.
constexpr int QtDay(int adDay) { return (adDay + 5) % 7 + 1; }

/// target's marks become new copies of source's.
void CopyMarkItems(const TMarks& source, TMarks& target) {
  // Clearing first makes target an exact copy rather than a merge; only hour, minute and day are
  // carried over.
  target.Clear();
  for (int i = 0; i < source.Count(); ++i) {
    const TMarkItem& from = source[i];
    TMarkItem& to = target.Add();
    to.FHour = from.FHour;
    to.FMinute = from.FMinute;
    to.FDay = from.FDay;
  }
}

}  // namespace ad_grid

QString GridCheckMark() { return QString(QChar(0x2714)); }

QString CellText(const TCellData& cell, bool showAdCount) {
  // A count replaces the check mark only when positive; a checked cell whose count is 0 still
  // shows the mark.
  if (showAdCount && cell.TrackCount > 0) return QString::number(cell.TrackCount);
  return cell.C ? GridCheckMark() : QString();
}

std::vector<TGridBlockTime> WeekGridBlockTimes(TSpotwellIni& settings) {
  QStringList hours, minutes;
  settings.GetHoursAndMinutesList(hours, minutes);
  std::vector<TGridBlockTime> times;
  times.reserve(size_t(hours.size() * minutes.size()));
  // Hours outer, minutes inner: hours 8, 9 with minutes 0, 30 give rows 8:00, 8:30, 9:00, 9:30.
  for (const QString& h : hours)
    for (const QString& m : minutes) times.push_back({h.toInt(), m.toInt()});
  return times;
}

void TWeekGrid::Build(TSpotwellIni& settings, bool weekStartsMonday) {
  FWeekStartsMonday = weekStartsMonday;
  FRows = WeekGridBlockTimes(settings);
  // assign replaces every cell, so old C flags, counts and warnings go back to defaults; row 0 is
  // the header row, and column 0 keeps D = -1 because the loop below starts at 1.
  FCells.assign(kColCount, std::vector<TCellData>(FRows.size() + 1));
  for (int c = 1; c < kColCount; ++c) {
    // With weekStartsMonday, column 1 gives 1 % 7 + 1 = 2 (Monday) and column 7 gives 7 % 7 + 1 =
    // 1 (Sunday).
    const int day = WeekGridDay(c, weekStartsMonday);
    for (TCellData& cell : FCells[size_t(c)]) cell.D = day;
  }
  for (int r = 1; r < RowCount(); ++r)
    for (int c = 1; c < kColCount; ++c) {
      TCellData& cell = Cell(c, r);
      cell.H = FRows[size_t(r - 1)].Hour;
      cell.M = FRows[size_t(r - 1)].Minute;
    }
  // Counting stays done until ResetCounts starts a pass.
  FCountDone = true;
  FCountCol = FCountRow = 1;
}

QString TWeekGrid::RowCaption(int row) const {
  if (row < 1 || row >= RowCount()) return QString();
  const TGridBlockTime& t = FRows[size_t(row - 1)];
  return QStringLiteral("%1:%2").arg(t.Hour, 2, 10, QLatin1Char('0')).arg(t.Minute, 2, 10, QLatin1Char('0'));
}

QString TWeekGrid::HeaderText(int col, const QLocale& locale) const {
  if (col < 1 || col >= kColCount) return QString();
  // QtDay maps Sunday 1 to (1 + 5) % 7 + 1 = 7 and Monday 2 to 1, Qt's numbering.
  return locale.dayName(ad_grid::QtDay(WeekGridDay(col, FWeekStartsMonday)), QLocale::ShortFormat).left(2);
}

QString TWeekGrid::CellCaption(int col, int row, const QLocale& locale) const {
  if (!IsDataCell(col, row)) return QString();
  return locale.dayName(ad_grid::QtDay(Cell(col, row).D), QLocale::LongFormat) + u' ' + RowCaption(row);
}

void TWeekGrid::SetMark(TAdTrackPar* ad, TSpotwellIni& settings, int col, int row, int mode) {
  if (ad == nullptr || !IsDataCell(col, row)) return;
  const TCellData& cell = Cell(col, row);
  const int index = ad->GetMarkIdx(cell.H, cell.M, cell.D);
  // Toggle (-1) sets only when no mark exists; mode 1 on a marked cell or 0 on an unmarked one
  // changes nothing but still refreshes the cell.
  const bool set = mode == 1 || (mode == -1 && index < 0);
  if (set && index < 0) {
    ad->FMarks.AddMark(cell.H, cell.M, cell.D);
  } else if (!set && index >= 0) {
    ad->FMarks.Delete(index);
  }
  UpdateCellMarks(ad, settings, col, row);
}

void TWeekGrid::UpdateCellMarks(TAdTrackPar* ad, TSpotwellIni& settings, int col, int row) {
  // Marks in an hour or minute that is no longer a block start go for good:
  // the grid cannot show them, and the export would never use them.
  if (ad != nullptr) ad->FMarks.CleanMarks(settings);
  const auto update = [&](int c, int r) {
    TCellData& cell = Cell(c, r);
    cell.C = ad != nullptr && ad->HasMark(cell.H, cell.M, cell.D);
  };
  // (-1, -1) refreshes every data cell; any other non-data coordinate refreshes nothing.
  if (col == -1 && row == -1) {
    for (int c = 1; c < kColCount; ++c)
      for (int r = 1; r < RowCount(); ++r) update(c, r);
  } else if (IsDataCell(col, row)) {
    update(col, row);
  }
}

TGridMarks TWeekGrid::CopyMarks() const {
  // Column 0 and row 0 stay false; they keep the shape equal to the grid for PasteMarks' size
  // check.
  TGridMarks marks(kColCount, std::vector<bool>(size_t(RowCount())));
  for (int c = 1; c < kColCount; ++c)
    for (int r = 1; r < RowCount(); ++r) marks[size_t(c)][size_t(r)] = Cell(c, r).C;
  return marks;
}

bool TWeekGrid::PasteMarks(const TGridMarks& marks, TAdTrackPar* ad, TSpotwellIni& settings) {
  // An empty clipboard fails the column-count test before front() is read; a grid with a different
  // number of block rows is refused.
  if (ad == nullptr || marks.size() != size_t(kColCount) || marks.front().size() != size_t(RowCount())) return false;
  for (int c = 1; c < kColCount; ++c)
    for (int r = 1; r < RowCount(); ++r) SetMark(ad, settings, c, r, marks[size_t(c)][size_t(r)] ? 1 : 0);
  return true;
}

void TWeekGrid::ResetCounts() {
  for (auto& column : FCells)
    for (TCellData& cell : column) cell.TrackCount = 0;
  FCountCol = FCountRow = 1;
  // With no data rows there is nothing to count, so the pass is done at once.
  FCountDone = RowCount() < 2;
}

bool TWeekGrid::CountStep(int maxCells, const std::function<int(const TCellData&)>& count, bool* columnDone) {
  if (columnDone != nullptr) *columnDone = false;
  // With 3 data rows and maxCells 5, one call counts column 1 rows 1..3 (columnDone set) and
  // column 2 rows 1..2; the next resumes at column 2, row 3.
  for (int n = 0; n < maxCells && !FCountDone; ++n) {
    TCellData& cell = Cell(FCountCol, FCountRow);
    cell.TrackCount = count(cell);
    if (++FCountRow >= RowCount()) {
      FCountRow = 1;
      if (columnDone != nullptr) *columnDone = true;
      if (++FCountCol >= kColCount) FCountDone = true;
    }
  }
  return FCountDone;
}

int CountBlockAds(const TAdContext& context, const TCellData& cell) {
  return CreateBlockTester(context, cell.H, cell.M, cell.D)->GetTrackCount();
}

int GridSpaceMode() { return ad_grid::gSpaceMode; }

void ApplySpaceMarks(TWeekGrid& grid, TAdTrackPar* ad, TSpotwellIni& settings, int col1, int row1, int col2,
                     int row2) {
  // Corners are ordered so a selection dragged either way works; header cells are skipped inside
  // SetMark.
  for (int c = std::min(col1, col2); c <= std::max(col1, col2); ++c)
    for (int r = std::min(row1, row2); r <= std::max(row1, row2); ++r)
      grid.SetMark(ad, settings, c, r, ad_grid::gSpaceMode);
  // The mode flips even when no cell changed.
  ad_grid::gSpaceMode = -ad_grid::gSpaceMode;
}

TGridMarks& GridClipboard() { return ad_grid::gClipboard; }

// ---------------------------------------------------------------------------
// Presets

QString GridPresetExt() { return QStringLiteral("grid"); }

QString GridPresetFolder() { return DataFolder() + QStringLiteral("Presets/Spotwell/"); }

QString CleanPresetName(const QString& typed) {
  const QString name = RemoveInvalidFileNameChars(typed);
  return IsValidProfileName(name) ? name : QString();
}

TGridPresetResult SaveGridPreset(const TAdTrackPar* ad, const QString& typed, const QString& folder,
                                 QString* fileName) {
  if (ad == nullptr) return gpNoAd;
  const QString name = CleanPresetName(typed);
  if (name.isEmpty()) return gpInvalidName;
  const QString file = QDir(folder).filePath(name + u'.' + GridPresetExt());
  // A TAdTrackPar bound to the file path; only its marks are filled before Save.
  TAdTrackPar preset(file);
  ad_grid::CopyMarkItems(ad->FMarks, preset.FMarks);
  if (fileName != nullptr) *fileName = file;
  return preset.Save() ? gpSaved : gpSaveFailed;
}

bool LoadGridPreset(TAdTrackPar* ad, const QString& fileName) {
  if (ad == nullptr) return false;
  TAdTrackPar preset(fileName);
  // Returns true whenever an ad is given; ad's marks become whatever preset holds after Read.
  preset.Read();
  ad_grid::CopyMarkItems(preset.FMarks, ad->FMarks);
  return true;
}
