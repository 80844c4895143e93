/*
 * Shows a week grid (FGrid) in a QTableView for the current ad FAd. TWeekGridModel maps the grid's
 * data cells, which start at grid column and row 1, to zero-based model indexes and provides
 * tooltips and header texts. THeader and TDelegate paint headers and cells from AdSettings
 * colours, with the hovered cell's day and time set off. Right clicks, left double clicks, the
 * space bar and the menu's check-all, paste and preset load change marks in FGrid, call
 * MarkAdsChanged and emit signals to the owner. When cells show ad counts, a zero-interval timer
 * fills them in small CountStep steps, announced by CountingBusy.
 */
#include "ad_grid_view.h"

#include <QAbstractTableModel>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

#include "ad_context.h"
#include "ad_export.h"
#include "ad_settings.h"
#include "foundation/com_paths.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/widgets/frm_myinputquery.h"
#include "foundation/widgets/hx_formutils.h"
#include "kv_preset.h"
#include "platform/msgbox.h"
#include "platform/widgets/qt_colors.h"
#include "platform/widgets/style_manager.h"

namespace ad_grid_view {

// The fonts the cells were designed with; missing ones fall back.
const QString kCellFont = QStringLiteral("Segoe UI");
const QString kWarningFont = QStringLiteral("Times New Roman");

// The constructor sizes rows and the column header from this font, so changing it changes the
// grid's geometry too.
QFont CellFont(int points, bool bold) {
  QFont f(kCellFont, points);
  f.setBold(bold);
  return f;
}

/// The colour a list row starts from: the style's list colour, set off in
/// even rows.
QColor RowBase(int row, bool selected) {
  // row is the grid row, starting at 1, so the first data row is odd and keeps the plain list
  // colour. Even rows are darkened by the factor -0.023 on a light list (luminance above 100) or
  // brightened by 0.25 on a dark one.
  const TColor list = TStyleManager::GetStyleColor(scListView);
  if (row % 2 != 0 || selected) return ToQColor(list);
  return ToQColor(ColorLuminance(list) > 100 ? ScaleColorBrightness(list, -0.023) : ScaleColorBrightness(list, 0.25));
}

QColor HoverColor() {
  const TColor list = TStyleManager::GetStyleColor(scListView);
  // The same light or dark test as RowBase, with stronger factors (-0.09 or 1.0), so the hover
  // stands out from the even-row shading.
  return ToQColor(ColorLuminance(list) > 100 ? ScaleColorBrightness(list, -0.09) : ScaleColorBrightness(list, 1.0));
}

}  // namespace ad_grid_view

using namespace ad_grid_view;

/// The grid's data cells as a table, columns 1..7 and rows 1.. of the grid
/// at view column 0 and row 0. It paints nothing itself; the delegate does.
class TWeekGridModel : public QAbstractTableModel {
public:
  explicit TWeekGridModel(TWeekGridView* view) : QAbstractTableModel(view), FView(view) {}

  int rowCount(const QModelIndex& parent) const override {
    // Grid row 0 is the header row, so a grid of 25 rows gives 24 model rows; only the root has
    // children.
    return parent.isValid() ? 0 : FView->Grid().RowCount() - 1;
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 7; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::ToolTipRole || !index.isValid()) return {};
    // Model indexes are zero-based and grid cells start at column and row 1, hence the +1.
    const TCellData& cell = FView->Grid().Cell(index.column() + 1, index.row() + 1);
    QStringList lines;
    const TAdWarning kinds[] = {awDuration, awCount, awSameType};
    const QStringList& texts = FView->WarningTexts();
    // Each bit of cell.Warning adds the text at the same index of WarningTexts (duration, count,
    // same type); a missing text just drops its line.
    for (int i = 0; i < 3; ++i)
      if ((cell.Warning & kinds[i]) != 0 && i < texts.size()) lines << texts[i];
    const QString hint = lines.join(u'\n').trimmed();
    // A null QVariant means no tooltip at all for a cell without warnings.
    return hint.isEmpty() ? QVariant() : QVariant(hint);
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole) return {};
    // Section 0 is grid column or row 1, because grid column 0 and row 0 are the captions
    // themselves.
    return orientation == Qt::Horizontal ? FView->Grid().HeaderText(section + 1, QLocale())
                                         : FView->Grid().RowCaption(section + 1);
  }
  // change runs between begin and end, so views query the row count only after FGrid has been
  // rebuilt.
  void Reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }

private:
  TWeekGridView* FView;
};

/// The day names above and the block times beside the cells; the one under
/// the mouse is set off.
class TWeekGridView::THeader : public QHeaderView {
public:
  THeader(Qt::Orientation orientation, TWeekGridView* view) : QHeaderView(orientation, view), FView(view) {
    setSectionsClickable(true);
    setHighlightSections(false);
  }

  void UpdateSection(int section) {
    // SetHover passes hover coordinates minus one, so "no hover" (-1) arrives as -2 and is ignored
    // here.
    if (section < 0) return;
    const int pos = sectionViewportPosition(section);
    const int size = sectionSize(section);
    viewport()->update(orientation() == Qt::Horizontal ? QRect(pos, 0, size, height()) : QRect(0, pos, width(), size));
  }

protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
    const QPoint hover = FView->FHover;
    // A section is hovered only while the other coordinate is also on the grid; off the grid
    // FHover is (-1, -1), so nothing is highlighted.
    const bool hovered = orientation() == Qt::Horizontal ? hover.x() == logicalIndex + 1 && hover.y() >= 0
                                                         : hover.y() == logicalIndex + 1 && hover.x() >= 0;
    painter->save();
    painter->fillRect(rect, hovered ? HoverColor() : ToQColor(TStyleManager::GetStyleColor(scListView)));
    painter->setPen(palette().color(QPalette::Mid));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->drawLine(rect.topRight(), rect.bottomRight());
    // pointSize() is -1 for a pixel-sized font, hence the 9-point fallback; the hovered caption is
    // drawn bold.
    painter->setFont(CellFont(font().pointSize() > 0 ? font().pointSize() : 9, hovered));
    painter->setPen(ToQColor(TStyleManager::GetStyleFontColor(sfListItemTextNormal)));
    painter->drawText(rect, Qt::AlignCenter,
                      model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString());
    painter->restore();
  }

private:
  TWeekGridView* FView;
};

/// Paints one data cell: checked or not in the profile's colours, the ad
/// count or a check mark, a red "!" for a block with warnings.
class TWeekGridView::TDelegate : public QStyledItemDelegate {
public:
  explicit TDelegate(TWeekGridView* view) : QStyledItemDelegate(view), FView(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const TSpotwellIni& ini = AdSettings();
    const int row = index.row() + 1;
    const TCellData& cell = FView->FGrid.Cell(index.column() + 1, row);
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QColor base = RowBase(row, selected);
    const TColor background = cell.C ? ini.FColorChecked : ini.FColorUnchecked;
    TColor fontColor = cell.C ? ini.FColorFontChecked : ini.FColorFontUnchecked;
    // A checked cell whose font colour is left at clWindowText takes the style's list text colour,
    // so it stays readable in dark styles.
    if (cell.C && fontColor == clWindowText) fontColor = TStyleManager::GetStyleFontColor(sfListItemTextNormal);
    painter->save();
    // clWindow as the cell colour means "no colour of its own": the zebra row base shows instead.
    painter->fillRect(option.rect, background == clWindow ? base : ToQColor(background));
    if (selected) {
      // The space bar works on the selection, so it must show whatever the
      // cell colours are.
      QColor highlight = option.palette.color(QPalette::Highlight);
      // Semi-transparent, so the checked or unchecked cell colour still shows under the selection.
      highlight.setAlpha(110);
      painter->fillRect(option.rect, highlight);
    }
    const QString text = CellText(cell, ini.FShowAdCountInCells);
    // The check mark is drawn small; a count in a checked cell large.
    const QFont font = CellFont(cell.C && text != GridCheckMark() ? 10 : 8, cell.C);
    if (!text.isEmpty()) {
      painter->setFont(font);
      painter->setPen(ToQColor(fontColor));
      painter->drawText(option.rect, Qt::AlignCenter | Qt::TextSingleLine, text);
    }
    if (FView->FShowWarnings && cell.Warning != 0) {
      QFont warning(kWarningFont, 14);
      warning.setBold(true);
      painter->setFont(warning);
      painter->setPen(Qt::red);
      const QFontMetrics metrics(warning);
      // The "!" sits at the top-left corner: its baseline is the font's ascent below a point
      // ScaleDPI(2) above the cell's top.
      painter->drawText(option.rect.left() + 1, option.rect.top() - ScaleDPI(2) + metrics.ascent(), QStringLiteral("!"));
    }
    painter->restore();
    // Drawn after restore, one pixel inside the cell, so the focus frame is not clipped by the
    // grid lines.
    if ((option.state & QStyle::State_HasFocus) != 0) {
      QStyleOptionFocusRect focus;
      focus.QStyleOption::operator=(option);
      focus.rect = option.rect.adjusted(1, 1, -1, -1);
      FView->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, FView);
    }
  }

private:
  TWeekGridView* FView;
};

TWeekGridView::TWeekGridView(QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("SG"));
  FModel = new TWeekGridModel(this);
  FColumnHeader = new THeader(Qt::Horizontal, this);
  FRowHeader = new THeader(Qt::Vertical, this);
  setHorizontalHeader(FColumnHeader);
  setVerticalHeader(FRowHeader);
  setModel(FModel);
  setItemDelegate(new TDelegate(this));
  // Cells are never edited in place; marks change only through the mouse, the space bar and the
  // menu.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The space bar works on the bounding rectangle of the selection, which a contiguous selection
  // keeps equal to the selection itself.
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setShowGrid(true);
  setCornerButtonEnabled(false);
  setMouseTracking(true);
  // The week fits the box: no sideways scrolling for seven days.
  FColumnHeader->setSectionResizeMode(QHeaderView::Stretch);
  FRowHeader->setSectionResizeMode(QHeaderView::Fixed);
  // The bold 10-point font is the largest the delegate uses, so every cell text fits the fixed row
  // height.
  FRowHeader->setDefaultSectionSize(QFontMetrics(CellFont(10, true)).height() + 6);
  FColumnHeader->setFixedHeight(QFontMetrics(CellFont(9, true)).height() + 6);

  FCountTimer = new QTimer(this);
  FCountTimer->setObjectName(QStringLiteral("tmrCountAds"));
  // A zero interval fires whenever the event loop is idle, so counting runs in small steps between
  // user events.
  FCountTimer->setInterval(0);
  connect(FCountTimer, &QTimer::timeout, this, &TWeekGridView::CountIdle);
  CreateMenu();
}

TWeekGridView::~TWeekGridView() = default;

// Column or row 0 gives index(-1, …), an invalid index, so header positions never map to a cell.
QModelIndex TWeekGridView::IndexOf(int col, int row) const { return FModel->index(row - 1, col - 1); }

QPoint TWeekGridView::CellAt(const QPoint& viewportPos) const {
  const QModelIndex index = indexAt(viewportPos);
  return index.isValid() ? QPoint(index.column() + 1, index.row() + 1) : QPoint(-1, -1);
}

// ---------------------------------------------------------------------------
// The grid

void TWeekGridView::BuildGrid() {
  FModel->Reset([this] {
    FGrid.Build(AdSettings(), GetFirstDayOfWeek() == 0);
    FGrid.UpdateCellMarks(FAd, AdSettings(), -1, -1);
  });
  // The row header fits a "00:00" time caption plus 10 pixels.
  FRowHeader->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("00:00")) + 10);
  // The rebuilt grid may have other rows, so a hover from before cannot be kept.
  FHover = QPoint(-1, -1);
  ResetCounts();
}

void TWeekGridView::SetAd(TAdTrackPar* ad) {
  FAd = ad;
  UpdateCellMarks(-1, -1);
}

void TWeekGridView::SetMark(int col, int row, int mode) {
  FGrid.SetMark(FAd, AdSettings(), col, row, mode);
  MarkAdsChanged();
  viewport()->update(visualRect(IndexOf(col, row)));
}

void TWeekGridView::UpdateCellMarks(int col, int row) {
  FGrid.UpdateCellMarks(FAd, AdSettings(), col, row);
  viewport()->update();
}

void TWeekGridView::CountCell(int col, int row) {
  // Counts are kept only while cells show them; header positions are skipped.
  if (!AdSettings().FShowAdCountInCells || !FGrid.IsDataCell(col, row)) return;
  TCellData& cell = FGrid.Cell(col, row);
  cell.TrackCount = CountBlockAds(ProcessAdContext(), cell);
  viewport()->update(visualRect(IndexOf(col, row)));
}

void TWeekGridView::ResetCounts() {
  if (!AdSettings().FShowAdCountInCells) return;
  FGrid.ResetCounts();
  viewport()->update();
  // If nothing is left to count, the timer is not started and CountingBusy is not emitted.
  if (FGrid.CountDone()) return;
  FCountTimer->start();
  emit CountingBusy(true);
}

void TWeekGridView::CountIdle() {
  // Each tick makes a context of its own: an export or a profile switch in
  // between must never be counted through a settings object it replaced.
  const TAdContext context = ProcessAdContext();
  bool columnDone = false;
  bool done = false;
  try {
    // CountStep reports both the end of counting and columnDone; the view repaints only on those,
    // not on every tick.
    done = FGrid.CountStep(2, [&](const TCellData& cell) { return CountBlockAds(context, cell); }, &columnDone);
  } catch (const Exception& e) {
    // A failure ends counting at once, so the timer cannot show one box per tick.
    done = true;
    ShowErrorMessage(e.Message());
  }
  if (columnDone || done) viewport()->update();
  if (!done) return;
  FCountTimer->stop();
  emit CountingBusy(false);
}

QString TWeekGridView::CellCaption(int col, int row) const { return FGrid.CellCaption(col, row, QLocale()); }

void TWeekGridView::SetShowWarnings(bool show) {
  FShowWarnings = show;
  viewport()->update();
}

// ---------------------------------------------------------------------------
// Mouse and keyboard

void TWeekGridView::ToggleAt(const QPoint& pos) {
  const QPoint cell = CellAt(pos);
  if (!FGrid.IsDataCell(cell.x(), cell.y())) return;
  SetMark(cell.x(), cell.y(), -1);
  // The toggled cell is counted at once instead of waiting for the timer.
  CountCell(cell.x(), cell.y());
  emit BlockPreviewRequested();
  emit MarksEdited();
}

void TWeekGridView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // The base press handler is not called for the right button; making the cell current first
    // keeps the focus frame on the toggled cell.
    setCurrentIndex(indexAt(event->position().toPoint()));
    ToggleAt(event->position().toPoint());
    return;
  }
  QTableView::mousePressEvent(event);
  // Emitted after the base handler, so the preview sees the cell just made current.
  emit BlockPreviewRequested();
}

void TWeekGridView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    ToggleAt(event->position().toPoint());
  else
    QTableView::mouseDoubleClickEvent(event);
}

void TWeekGridView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) {
    QTableView::keyPressEvent(event);
    return;
  }
  QModelIndexList cells = selectionModel()->selectedIndexes();
  // With no selection the current cell alone is marked.
  if (cells.isEmpty() && currentIndex().isValid()) cells << currentIndex();
  if (cells.isEmpty()) return;
  // The start values lie beyond any data cell (columns 1..7, rows 1..RowCount-1). Example: cells
  // at column 2, row 3 and column 4, row 1 give columns 2..4 and rows 1..3.
  int col1 = 8, row1 = FGrid.RowCount(), col2 = 0, row2 = 0;
  for (const QModelIndex& i : cells) {
    col1 = std::min(col1, i.column() + 1);
    col2 = std::max(col2, i.column() + 1);
    row1 = std::min(row1, i.row() + 1);
    row2 = std::max(row2, i.row() + 1);
  }
  ApplySpaceMarks(FGrid, FAd, AdSettings(), col1, row1, col2, row2);
  MarkAdsChanged();
  for (int c = col1; c <= col2; ++c)
    for (int r = row1; r <= row2; ++r) CountCell(c, r);
  viewport()->update();
  emit BlockPreviewRequested();
  emit MarksEdited();
}

void TWeekGridView::SetHover(QPoint cell) {
  if (cell == FHover) return;
  const QPoint old = FHover;
  FHover = cell;
  // Only the two header cells that show the hover change.
  for (const QPoint& p : {old, cell}) {
    // Passing both the old and the new hover repaints the section losing the highlight and the one
    // gaining it.
    FColumnHeader->UpdateSection(p.x() - 1);
    FRowHeader->UpdateSection(p.y() - 1);
  }
  // Off the grid the caption is empty.
  emit HoverCaptionChanged(cell.x() < 0 ? QString() : CellCaption(cell.x(), cell.y()));
}

void TWeekGridView::mouseMoveEvent(QMouseEvent* event) {
  SetHover(CellAt(event->position().toPoint()));
  QTableView::mouseMoveEvent(event);
}

bool TWeekGridView::viewportEvent(QEvent* event) {
  // The cells are in the viewport: leaving it leaves the grid.
  if (event->type() == QEvent::Leave) SetHover(QPoint(-1, -1));
  return QTableView::viewportEvent(event);
}

// ---------------------------------------------------------------------------
// The grid menu

void TWeekGridView::CreateMenu() {
  FMenu = new QMenu(this);
  FMenu->setObjectName(QStringLiteral("pmGrid"));
  QAction* check = FMenu->addAction(QStringLiteral("Check all"));
  check->setObjectName(QStringLiteral("CheckAll1"));
  check->setData(1);
  connect(check, &QAction::triggered, this, [this] { CheckAll(true); });
  QAction* uncheck = FMenu->addAction(QStringLiteral("Uncheck all"));
  uncheck->setObjectName(QStringLiteral("UncheckAll1"));
  uncheck->setData(0);
  connect(uncheck, &QAction::triggered, this, [this] { CheckAll(false); });
  FMenu->addSeparator();
  QAction* copy = FMenu->addAction(QStringLiteral("Copy"));
  copy->setObjectName(QStringLiteral("Copy1"));
  connect(copy, &QAction::triggered, this, &TWeekGridView::CopyGrid);
  QAction* paste = FMenu->addAction(QStringLiteral("Paste"));
  paste->setObjectName(QStringLiteral("Paste1"));
  connect(paste, &QAction::triggered, this, &TWeekGridView::PasteGrid);
  FMenu->addSeparator();
  FPresetMenu = FMenu->addMenu(QStringLiteral("Preset"));
  FPresetMenu->setObjectName(QStringLiteral("Preset1"));
  QAction* save = FMenu->addAction(QStringLiteral("Save preset..."));
  save->setObjectName(QStringLiteral("SavePreset1"));
  connect(save, &QAction::triggered, this, &TWeekGridView::SavePreset);
  FDeletePresetMenu = FMenu->addMenu(QStringLiteral("Delete preset"));
  FDeletePresetMenu->setObjectName(QStringLiteral("DeletePreset1"));
  // The preset manager is made at the first opening of the menu; UpdateMenus runs at every opening
  // so presets added or removed in the folder show up.
  connect(FMenu, &QMenu::aboutToShow, this, [this] {
    if (FGridPresetManager == nullptr) {
      FGridPresetManager = new TPresetManager(
          GridPresetFolder(), GridPresetExt(), [this](QObject*, const QString& file) { LoadPreset(file); }, this,
          FDeletePresetMenu, FPresetMenu);
      FGridPresetManager->OnBeforeDeletePreset = [](QObject*, bool& allow) {
        // The preset is deleted only on Yes.
        allow = MyMessageBox(QStringLiteral("Are you sure?"), QStringLiteral("Delete preset"),
                             MB_YESNO | MB_ICONWARNING) == IDYES;
      };
    }
    FGridPresetManager->UpdateMenus();
  });
}

void TWeekGridView::CheckAll(bool check) {
  // The loops start at 1 and stop before ColCount and RowCount, skipping the caption column and
  // row.
  for (int c = 1; c < FGrid.ColCount(); ++c)
    for (int r = 1; r < FGrid.RowCount(); ++r) FGrid.SetMark(FAd, AdSettings(), c, r, check ? 1 : 0);
  MarkAdsChanged();
  viewport()->update();
  emit AllMarksEdited();
  // Every cell may have changed, so all counts start over through the timer.
  ResetCounts();
}

// Copy only fills GridClipboard(); PasteGrid reads it back from there.
void TWeekGridView::CopyGrid() { GridClipboard() = FGrid.CopyMarks(); }

void TWeekGridView::PasteGrid() {
  // When PasteMarks returns false, nothing is marked changed and no signal is sent.
  if (!FGrid.PasteMarks(GridClipboard(), FAd, AdSettings())) return;
  MarkAdsChanged();
  viewport()->update();
  emit MarksReplaced();
  ResetCounts();
}

void TWeekGridView::SavePreset() {
  const QString folder = GridPresetFolder();
  // The folder is made before the name is asked, so it exists even if the dialog is cancelled.
  QDir().mkpath(folder);
  QString name;
  if (!ShowRenameDialog(QStringLiteral("Save grid"), name)) return;
  switch (SaveGridPreset(FAd, name, folder)) {
    case gpNoAd:
      MyMessageBox(QStringLiteral("Grid can not be saved. Please select one of the files in the list."),
                   QStringLiteral("Error"), MB_ICONERROR);
      break;
    case gpInvalidName:
      MyMessageBox(QStringLiteral("\"%1\" can not be the name of a preset.").arg(name), QStringLiteral("Error"),
                   MB_ICONERROR);
      break;
    case gpSaved:
    case gpSaveFailed:  // Save has said why
      break;
  }
}

void TWeekGridView::LoadPreset(const QString& fileName) {
  // A failed load leaves the marks and counts as they were.
  if (!LoadGridPreset(FAd, fileName)) return;
  UpdateCellMarks(-1, -1);
  MarkAdsChanged();
  emit MarksReplaced();
  ResetCounts();
}
