#pragma once

// The week grid of Spotwell's main window (the control "SG"): one column
// per weekday and one row per block start, a cell checked where the shown
// ad has a mark. Qt's own headers stand for the grid's row 0 and column 0,
// so they stay in view while the rows scroll; every call here still counts
// in grid coordinates (data cells from column 1, row 1).
//
// Marking: double-click or right button toggles a cell, the space bar marks
// the selection, a header click selects a whole row or column. The ads per
// block are counted in idle time, two cells a tick, while the settings ask
// for counts. Owned by the main window; main thread.

#include <QStringList>
#include <QTableView>

#include "ad_grid.h"

class QMenu;
class QTimer;
class TPresetManager;
class TWeekGridModel;

class TWeekGridView : public QTableView {
  Q_OBJECT
public:
  explicit TWeekGridView(QWidget* parent = nullptr);
  ~TWeekGridView() override;

  /// Rows and cells again from AdSettings(); the shown ad's marks, counts
  /// started again.
  void BuildGrid();
  /// The ad whose marks the grid shows and edits (not owned); null: none.
  void SetAd(TAdTrackPar* ad);
  [[nodiscard]] TAdTrackPar* Ad() const noexcept { return FAd; }
  /// See TWeekGrid; each marks the settings' ads through AdSettings().
  void SetMark(int col, int row, int mode);
  void UpdateCellMarks(int col, int row);
  void CountCell(int col, int row);
  void ResetCounts();
  [[nodiscard]] QString CellCaption(int col, int row) const;
  [[nodiscard]] const TWeekGrid& Grid() const noexcept { return FGrid; }
  [[nodiscard]] TWeekGrid& Grid() noexcept { return FGrid; }
  /// Hints name a cell's warnings with these texts (duration, count, same type).
  void SetWarningTexts(const QStringList& texts) { FWarningTexts = texts; }
  [[nodiscard]] const QStringList& WarningTexts() const noexcept { return FWarningTexts; }
  void SetShowWarnings(bool show);
  [[nodiscard]] bool ShowWarnings() const noexcept { return FShowWarnings; }
  /// The grid cell under the mouse; (-1, -1) when none.
  [[nodiscard]] QPoint HoverCell() const noexcept { return FHover; }
  /// The grid cell of a view index, and back.
  [[nodiscard]] QModelIndex IndexOf(int col, int row) const;

  /// The grid menu: "Check all", "Uncheck all", "Copy", "Paste", the
  /// presets. Its preset menus are read again each time it opens.
  [[nodiscard]] QMenu* GridMenu() const noexcept { return FMenu; }
  void CheckAll(bool check);
  void CopyGrid();
  void PasteGrid();
  void SavePreset();
  void LoadPreset(const QString& fileName);

signals:
  /// Marks were edited by mouse or keyboard: the window saves soon.
  void MarksEdited();
  /// Every mark was set or cleared: the window saves now.
  void AllMarksEdited();
  /// Marks were replaced by a paste or a preset: changed, not saved.
  void MarksReplaced();
  /// The block of the current cell should be shown again.
  void BlockPreviewRequested();
  /// Counting started (true) or finished (false).
  void CountingBusy(bool busy);
  /// CellCaption of the cell under the mouse; empty when it left.
  void HoverCaptionChanged(const QString& caption);

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;

private:
  class THeader;
  class TDelegate;
  friend class TDelegate;
  friend class THeader;

  void CreateMenu();
  void CountIdle();
  void SetHover(QPoint cell);
  void ToggleAt(const QPoint& pos);
  [[nodiscard]] QPoint CellAt(const QPoint& viewportPos) const;

  TWeekGrid FGrid;
  TWeekGridModel* FModel = nullptr;
  THeader* FColumnHeader = nullptr;
  THeader* FRowHeader = nullptr;
  TAdTrackPar* FAd = nullptr;       // not owned
  QPoint FHover{-1, -1};            // grid cell under the mouse
  QStringList FWarningTexts;
  bool FShowWarnings = false;
  QTimer* FCountTimer = nullptr;    // zero interval: runs when the loop is idle
  QMenu* FMenu = nullptr;
  QMenu* FPresetMenu = nullptr;
  QMenu* FDeletePresetMenu = nullptr;
  TPresetManager* FGridPresetManager = nullptr;  // made on first use
};
