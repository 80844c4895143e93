/*
 * Implements the tag list editor and its parts: check images, a delegate that paints rows as
 * coloured chips, a list view that takes only its own drags, and the dialog itself. The dialog
 * keeps a working copy of the tag list in FTags, loaded in PrepareShow and saved in FinishClose.
 * FillList rebuilds every row from FTags whenever the filter or the list changes, and each row
 * keeps its FTags index in Qt::UserRole. Ticks live in FChecked under case-folded names, so they
 * survive refills. CollectChoice turns the ticks, or the selection when there are no check boxes,
 * into SelectedTags on OK or a double-click.
 */
#include "store/widgets/frm_taglist.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/com_bootstrap.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_systemsettings.h"
#include "platform/widgets/qt_colors.h"
#include "store/widgets/frm_taglist_edit.h"

namespace {

// Paints at device ratio 2, so 28 pixels give a 14 x 14 logical box. The tick is drawn only when
// checked, in colours that contrast with the light or dark list.
QPixmap CheckImage(bool checked, bool dark) {
  QPixmap pm(28, 28);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor frame = dark ? QColor(0xB4, 0xB4, 0xB4) : QColor(0x50, 0x50, 0x50);
  const QColor fill = dark ? QColor(0x28, 0x28, 0x28) : QColor(0xFF, 0xFF, 0xFF);
  p.setPen(QPen(frame, 1));
  p.setBrush(fill);
  p.drawRect(QRectF(0.5, 0.5, 13, 13));
  if (checked) {
    p.setPen(QPen(dark ? QColor(0xF0, 0xF0, 0xF0) : QColor(0x20, 0x20, 0x20), 1.8, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(3.2, 7.2), QPointF(5.8, 10), QPointF(10.8, 3.8)}));
  }
  return pm;
}

// A colour whose luminance is under 100 counts as dark and gets the dark check images.
bool IsDark(TColor color) { return ColorLuminance(color) < 100; }

}  // namespace

std::vector<QIcon> MakeTagCheckImages(bool dark) {
  return {QIcon(CheckImage(true, dark)), QIcon(CheckImage(false, dark))};
}

TTagRowDelegate::TTagRowDelegate(QListWidget* list)
    : QStyledItemDelegate(list), FList(list), FLight(MakeTagCheckImages(false)), FDark(MakeTagCheckImages(true)) {}

void TTagRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QListWidgetItem* item = FList->item(index.row());
  // A row index with no item paints nothing.
  if (!item) return;
  TTagsImageParams params;
  // The style's list-view colour picks light or dark highlights and checks.
  params.BgColor = FromQColor(FList->palette().color(QPalette::Base));
  // With ShowChecks off, ImageList is null and plain chips are drawn; the delete dialog uses this.
  params.ImageList = ShowChecks ? (IsDark(params.BgColor) ? &FDark : &FLight) : nullptr;
  TKVTags::LVCustomDrawItemProc(*painter, *FList, *item, option.rect, (option.state & QStyle::State_Selected) != 0,
                                (option.state & QStyle::State_MouseOver) != 0, params, kNoTagColor);
}

QSize TTagRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The height is the larger of 18 scaled pixels and the font height plus 3 scaled pixels. At
  // scale 1 a 20-pixel font gives max(18, 23) = 23. The width comes from the base delegate.
  const int h = std::max(TKVTags::ScaledPixels(18), option.fontMetrics.height() + TKVTags::ScaledPixels(3));
  return QSize(QStyledItemDelegate::sizeHint(option, index).width(), h);
}

TTagListView::TTagListView(QWidget* parent) : QListWidget(parent) {
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setAutoScroll(true);  // scrolls while a drag is near the edge
}

void TTagListView::dragEnterEvent(QDragEnterEvent* event) {
  // Drags from other widgets or other applications are refused, so a drop can only reorder rows.
  if (event->source() == this)
    event->acceptProposedAction();
  else
    event->ignore();
}

void TTagListView::dragMoveEvent(QDragMoveEvent* event) {
  if (event->source() != this) {
    event->ignore();
    return;
  }
  // The base handler runs first for the drop indicator and auto-scroll. The proposed move is then
  // accepted whatever the base decided.
  QListWidget::dragMoveEvent(event);
  event->acceptProposedAction();
}

void TTagListView::dropEvent(QDropEvent* event) {
  if (event->source() != this) {
    event->ignore();
    return;
  }
  // The dragged row is taken to be the current row. A drop below the last item hits no index and
  // targets the last row.
  const int from = currentRow();
  const QModelIndex target = indexAt(event->position().toPoint());
  const int to = target.isValid() ? target.row() : count() - 1;
  // The list is refilled from the tags; Qt must not move rows itself.
  event->setDropAction(Qt::IgnoreAction);
  event->accept();
  // In the editor this is MoveRow, which reorders FTags and refills the list.
  if (OnMoveRow) OnMoveRow(from, to);
}

TTagListEditFrm::TTagListEditFrm(QWidget* parent) : TFormEx(QStringLiteral("TagListEditFrm"), parent) {
  setWindowTitle(QStringLiteral("Tags"));
  setMinimumSize(290, 200);
  // Sets the object name and returns the widget as a QWidget, so each caller casts it back to its
  // own type.
  auto named = [this](QWidget* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
  };
  pnlTop = named(new QWidget(this), "pnlTop");
  cbType = static_cast<QComboBox*>(named(new QComboBox(pnlTop), "cbType"));
  cbType->addItems({QStringLiteral("Include"), QStringLiteral("Exclude")});
  // Hidden labels carry the translated texts of the combo's items.
  s0 = static_cast<QLabel*>(named(new QLabel(QStringLiteral("Include"), this), "s0"));
  s1 = static_cast<QLabel*>(named(new QLabel(QStringLiteral("Exclude"), this), "s1"));
  // PrepareShow copies these labels' texts into cbType after the form callback has run.
  s0->hide();
  s1->hide();
  auto* top = new QHBoxLayout(pnlTop);
  top->setContentsMargins(0, 0, 0, 0);
  top->addWidget(cbType, 1);

  edFilter = static_cast<QLineEdit*>(named(new QLineEdit(this), "edFilter"));
  edFilter->setClearButtonEnabled(true);
  edFilter->setPlaceholderText(QStringLiteral("Filter"));
  LV = static_cast<TTagListView*>(named(new TTagListView(this), "LV"));
  LV->setSelectionMode(QAbstractItemView::SingleSelection);
  LV->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LV->setMouseTracking(true);  // hot rows
  FDelegate = new TTagRowDelegate(LV);
  LV->setItemDelegate(FDelegate);
  LV->OnMoveRow = [this](int from, int to) { MoveRow(from, to); };

  auto button = [&](const char* name, const QString& text) {
    return static_cast<QPushButton*>(named(new QPushButton(text, this), name));
  };
  btAdd = button("btAdd", QStringLiteral("Add"));
  btEdit = button("btEdit", QStringLiteral("Edit"));
  btDelete = button("btDelete", QStringLiteral("Delete"));
  btCheckAll = button("btCheckAll", QStringLiteral("Check all"));
  btOK = button("btOK", QStringLiteral("OK"));
  btCancel = button("btCancel", QStringLiteral("Cancel"));
  // The "Tag" property tells Add (0) from Edit (1) in the shared addOrEdit slot.
  btAdd->setProperty("Tag", 0);
  btEdit->setProperty("Tag", 1);
  btOK->setDefault(true);
  // The other buttons are not auto-default, so Enter presses OK whichever button has focus.
  for (QPushButton* b : {btAdd, btEdit, btDelete, btCheckAll, btCancel}) b->setAutoDefault(false);

  auto* side = new QVBoxLayout;
  for (QPushButton* b : {btAdd, btEdit, btDelete, btCheckAll}) side->addWidget(b);
  side->addStretch(1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(LV, 1);
  middle->addLayout(side);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(btOK);
  bottom->addWidget(btCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pnlTop);
  layout->addWidget(edFilter);
  layout->addLayout(middle, 1);
  layout->addLayout(bottom);
  resize(340, 400);

  const auto addOrEdit = [this] {
    // sender() shows which button was clicked. A missing sender counts as Add.
    auto* b = qobject_cast<QPushButton*>(sender());
    AddOrEdit(b && b->property("Tag").toInt() == 1);
  };
  connect(btAdd, &QPushButton::clicked, this, addOrEdit);
  connect(btEdit, &QPushButton::clicked, this, addOrEdit);
  connect(btDelete, &QPushButton::clicked, this, [this] { DeleteTag(); });
  connect(btCheckAll, &QPushButton::clicked, this, [this] { CheckAll(); });
  connect(btOK, &QPushButton::clicked, this, [this] {
    // SelectedTags is rewritten only here and on an accepting double-click. Cancel leaves the
    // caller's value as it was.
    CollectChoice();
    accept();
  });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Each edit of the filter text rebuilds the rows from FTags.
  connect(edFilter, &QLineEdit::textChanged, this, [this] { FillList(); });
  connect(LV, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // Changes are ignored while FillList runs or when there are no check boxes. Otherwise the tick
    // is stored under its trimmed, case-folded name and timestamped for the double-click guard.
    if (FFilling || !FCheckboxes) return;
    const QString key = item->text().trimmed().toCaseFolded();
    if (item->checkState() == Qt::Checked)
      FChecked.insert(key);
    else
      FChecked.remove(key);
    FLastCheck = Now();
  });
  connect(LV, &QListWidget::itemDoubleClicked, this, [this] { DoubleClicked(); });
}

void TTagListEditFrm::SetCheckboxes(bool value) {
  FCheckboxes = value;
  // Check images are drawn and Check all is shown only while check boxes are on.
  FDelegate->ShowChecks = value;
  btCheckAll->setVisible(value);
}

uint64_t TTagListEditFrm::Now() const { return TickSource ? TickSource() : TickCount64(); }

void TTagListEditFrm::PrepareShow() {
  // The index is saved before clear() resets it and restored after the translated texts go in, so
  // the caller's Include / Exclude choice survives.
  const int type = cbType->currentIndex();
  TKVTags::CallInitFormCallback(this);
  cbType->clear();
  cbType->addItems({s0->text(), s1->text()});
  cbType->setCurrentIndex(type);
  pnlTop->setVisible(ShowIncludeExclude);
  if (SystemIni().ScreenReaderMode) SetButtonCaptionsFromHints(this);
  // The throw comes after the translation setup but before the list is loaded, so FTags and
  // FChecked are left untouched.
  if (TagsFN.isEmpty()) throw ETagListError(QStringLiteral("Tag list source not set"));
  FTags = TKVTags::LoadKVTrackTags(TagsFN);
  FChecked.clear();
  // The given tags are keyed the same way as row ticks, so matching ignores case and outer spaces:
  // " Rock" ticks a row named "rock".
  for (const QString& name : TKVTags::SplitTagsString(SelectedTags)) FChecked.insert(name.trimmed().toCaseFolded());
  FillList();
  TKVTags::ReadFormPos(this, QStringLiteral("Tags.Add"));
}

void TTagListEditFrm::FinishClose() {
  // This also runs after Cancel, so additions, edits, deletions and reorders of the list are saved
  // even when the choice is cancelled.
  if (TagsFN.isEmpty()) throw ETagListError(QStringLiteral("Tag list source not set"));
  TKVTags::SaveKVTrackTags(TagsFN, FTags);
  TKVTags::WriteFormPos(this, QStringLiteral("Tags.Add"));
}

int TTagListEditFrm::exec() {
  PrepareShow();
  const int result = TFormEx::exec();
  FinishClose();
  return result;
}

void TTagListEditFrm::FillList() {
  FFilling = true;
  LV->clear();
  // The filter is a case-insensitive substring match done through toLower. An empty filter shows
  // every tag.
  const QString filter = edFilter->text().toLower();
  int widest = 0;
  const QFontMetrics fm(LV->font());
  for (std::size_t i = 0; i < FTags.size(); ++i) {
    const TKVTrackTag& tag = FTags[i];
    if (!filter.isEmpty() && !tag.Name.toLower().contains(filter)) continue;
    auto* item = new QListWidgetItem(tag.Name, LV);
    // The index into FTags is valid only until FTags changes, which is why every change refills
    // the list.
    item->setData(Qt::UserRole, int(i));
    item->setData(Qt::UserRole + 1, int(tag.Color));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
                   (FCheckboxes ? Qt::ItemIsUserCheckable : Qt::NoItemFlags));
    // The user's own ticks stand across refills, not only the given tags.
    if (FCheckboxes)
      item->setCheckState(FChecked.contains(tag.Name.trimmed().toCaseFolded()) ? Qt::Checked : Qt::Unchecked);
    // Captions are measured with a space on each side. At scale 1 a widest caption of 80 px is
    // raised to 100, giving a minimum width of 132.
    widest = std::max(widest, fm.horizontalAdvance(QLatin1Char(' ') + tag.Name + QLatin1Char(' ')));
  }
  // The row's width: the widest caption within 100 .. 300, plus room for the box.
  LV->setMinimumWidth(std::clamp(widest, TKVTags::ScaledPixels(100), TKVTags::ScaledPixels(300)) +
                      TKVTags::ScaledPixels(32));
  FFilling = false;
}

void TTagListEditFrm::CollectChoice() {
  QStringList picked;
  for (int i = 0; i < LV->count(); ++i) {
    const QListWidgetItem* item = LV->item(i);
    // Only rows that pass the filter are looked at, so a ticked tag hidden by the filter has no
    // row and is not picked.
    const bool chosen = FCheckboxes ? item->checkState() == Qt::Checked : item->isSelected();
    if (chosen) picked << item->text().trimmed();
  }
  SelectedTags = TKVTags::JoinTagsString(picked);
}

void TTagListEditFrm::AddOrEdit(bool edit) {
  const QListWidgetItem* row = LV->currentItem();
  // Edit needs a selected current row. Without one, nothing happens.
  if (edit && (!row || !row->isSelected())) return;
  const int idx = edit ? row->data(Qt::UserRole).toInt() : -1;
  TEditTagFrm form(&FTags, idx, this);
  if (form.exec() != QDialog::Accepted) return;
  const TKVTrackTag tag{form.TagName(), form.TagColor()};
  // An index outside FTags makes the dialog's result an added tag rather than an edit.
  if (edit && idx >= 0 && idx < int(FTags.size())) {
    const QString oldKey = FTags[std::size_t(idx)].Name.trimmed().toCaseFolded();
    // A tick moves to the new name only if the old name was ticked.
    if (FChecked.remove(oldKey)) FChecked.insert(tag.Name.toCaseFolded());
    FTags[std::size_t(idx)] = tag;
  } else {
    FTags.push_back(tag);
  }
  FillList();
}

void TTagListEditFrm::DeleteTag() {
  // The question is asked before the row is checked, so with no selected row it is asked and then
  // nothing is deleted.
  if (MyMessageBox(QStringLiteral("Are you sure?"), QStringLiteral("Delete tag"), MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  const QListWidgetItem* row = LV->currentItem();
  if (!row || !row->isSelected()) return;
  const int idx = row->data(Qt::UserRole).toInt();
  // An index outside FTags is ignored.
  if (idx < 0 || idx >= int(FTags.size())) return;
  FChecked.remove(FTags[std::size_t(idx)].Name.trimmed().toCaseFolded());
  FTags.erase(FTags.begin() + idx);
  FillList();
}

void TTagListEditFrm::CheckAll() {
  // If every row is ticked, all are unticked; otherwise all are ticked. An empty list does
  // nothing. Each change fires itemChanged, so FChecked and FLastCheck follow.
  bool all = LV->count() > 0;
  for (int i = 0; i < LV->count(); ++i)
    if (LV->item(i)->checkState() != Qt::Checked) all = false;
  for (int i = 0; i < LV->count(); ++i) LV->item(i)->setCheckState(all ? Qt::Unchecked : Qt::Checked);
}

void TTagListEditFrm::DoubleClicked() {
  const bool multi = LV->selectionMode() == QAbstractItemView::MultiSelection ||
                     LV->selectionMode() == QAbstractItemView::ExtendedSelection;
  // With the SingleSelection set in the constructor, only check-box mode accepts on a
  // double-click.
  if (!FCheckboxes && !multi) return;
  // The second click of a quick tick is no double-click on the row.
  if (Now() - FLastCheck <= 200) return;
  // A tick at 1000 ms followed by a double-click at 1150 ms is ignored; at 1250 ms it accepts. The
  // double-clicked row is ticked so it is among the picked tags.
  if (QListWidgetItem* row = LV->currentItem(); row && FCheckboxes) row->setCheckState(Qt::Checked);
  CollectChoice();
  accept();
}

void TTagListEditFrm::MoveRow(int from, int to) {
  if (from < 0 || from >= LV->count()) return;
  // A target outside the rows becomes the last row.
  if (to < 0 || to >= LV->count()) to = LV->count() - 1;
  if (from == to) return;
  // Row numbers are turned into FTags indices, so the filter does not matter. With A B C D and a
  // filter showing B and D, dropping B onto D erases B from index 1 and inserts it at index 3,
  // giving A C D B.
  const int fromIdx = LV->item(from)->data(Qt::UserRole).toInt();
  const int toIdx = LV->item(to)->data(Qt::UserRole).toInt();
  const TKVTrackTag tag = FTags[std::size_t(fromIdx)];
  FTags.erase(FTags.begin() + fromIdx);
  FTags.insert(FTags.begin() + toIdx, tag);
  FillList();
  // The current row is set to the drop target's row.
  LV->setCurrentRow(to);
}
