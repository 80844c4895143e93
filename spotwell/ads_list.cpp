/*
 * Drives the ad tree and the block preview of the main window. Attach finds the owner's controls
 * by object name and connects their signals; most other methods use those controls, so Attach must
 * run before them. Edits change AdSettings().FAdTracks first. RebuildList then rebuilds the model
 * from the settings, sorts through the proxy, and restores collapsed groups and the scroll
 * position. The block preview runs separately: UpdateBlockDisplay restarts a single-shot timer,
 * and RefreshBlockDisplay asks FCellSource for the selected block and fills FBlockModel from the
 * built preview. The ad dialog and the bulk editor are reached only through the two file-level
 * opener functions.
 */
#include "ads_list.h"

#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>
#include <algorithm>

#include "HxVirtualTrees.h"
#include "ad_export.h"
#include "ad_settings.h"
#include "ads_list_model.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/hx_assert.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_timetext.h"
#include "foundation/kv_utils.h"
#include "foundation/widgets/frm_columns.h"
#include "foundation/widgets/frm_myinputquery.h"
#include "foundation/widgets/hx_formutils.h"
#include "frm_main.h"
#include "frm_prelistenblock.h"
#include "platform/msgbox.h"
#include "platform/widgets/style_manager.h"

namespace ads_list {

// Empty until SetAdEditOpener stores one; while it is empty UpdateButtons keeps "Add..." and
// single-row "Edit" disabled, and AddTrack and EditAd return at once.
TAdEditOpener gAdEditOpener;
TAdBulkEditOpener gBulkEditOpener;

// A drag of more rows than this does nothing.
constexpr int kMaxDragRows = 500;
// How often the missing-file colour looks at the disk again, ms.
constexpr int kFileExistenceRefreshMs = 30000;

// Accepts any text with "://", any existing folder, ".m3u"/".m3u8" in any case, and whatever
// IsPlayableFile accepts. For example, "D:/x/Spot.M3U" has the lowered suffix "m3u" and is taken.
bool IsDroppablePath(const QString& path) {
  if (path.contains(QStringLiteral("://"))) return true;
  // isDir asks the disk, so a folder that does not exist yet is not droppable by this test.
  if (QFileInfo(path).isDir()) return true;
  const QString ext = QFileInfo(path).suffix().toLower();
  return ext == u"m3u" || ext == u"m3u8" || IsPlayableFile(path);
}

/// The ad's name for a dropped path: the file name without folder and
/// extension; a web address keeps its full text.
QString DroppedName(const QString& path) {
  if (path.contains(QStringLiteral("://"))) return path;
  // completeBaseName cuts only the last suffix: "jingle.v2.mp3" gives "jingle.v2". A name like
  // ".mp3" has an empty base, so the whole file name ".mp3" is used instead.
  return QFileInfo(path).completeBaseName().isEmpty() ? QFileInfo(path).fileName()
                                                       : QFileInfo(path).completeBaseName();
}

// Looks up the child recursively by object name. When none matches, the VERIFY_OR_DEBUG_ASSERT
// block throws, so a caller such as Attach stops at the first missing control and leaves the later
// pointers null.
template <class T>
T* Find(QObject* owner, const char* name) {
  T* w = owner->findChild<T*>(QString::fromLatin1(name));
  VERIFY_OR_DEBUG_ASSERT(w) { throw Exception(QStringLiteral("Control %1 is missing").arg(QLatin1String(name))); }
  return w;
}

}  // namespace ads_list

using namespace ads_list;

// Takes effect on the next UpdateButtons call; the buttons are not re-enabled here.
void SetAdEditOpener(TAdEditOpener opener) { gAdEditOpener = std::move(opener); }

void SetAdBulkEditOpener(TAdBulkEditOpener opener) { gBulkEditOpener = std::move(opener); }

// The model and proxy are children of this object, and the proxy wraps the model. No controls are
// touched until Attach.
TAdsList::TAdsList(TAdsMainFrm* owner)
    : QObject(owner), FOwner(owner), FModel(new TAdsListModel(this)), FProxy(new TAdsListProxy(this)) {
  setObjectName(QStringLiteral("AdsList"));
  FProxy->setSourceModel(FModel);
  // The lambda reads FNow on every call and falls back to NowWithTimeZone while FNow is empty.
  FModel->SetNow([this] { return FNow ? FNow() : NowWithTimeZone(); });
}

TAdsList::~TAdsList() = default;

// Meant to run once: a second call would connect every signal and install every event filter
// again.
void TAdsList::Attach() {
  FLV = Find<THxVirtualTree>(FOwner, "FLV");
  BLV = Find<QTreeView>(FOwner, "BLV");
  edSearch = Find<QLineEdit>(FOwner, "edSearch");
  Button3 = Find<QPushButton>(FOwner, "Button3");
  btEdit = Find<QPushButton>(FOwner, "btEdit");
  BitBtn9 = Find<QPushButton>(FOwner, "BitBtn9");
  Button6 = Find<QPushButton>(FOwner, "Button6");
  btPrelistenBlock = Find<QPushButton>(FOwner, "btPrelistenBlock");
  Label1 = Find<QLabel>(FOwner, "Label1");
  Image1 = Find<QLabel>(FOwner, "Image1");

  // The list.
  FLV->setTreePosition(acName);
  FLV->setDragEnabled(true);
  FLV->setAcceptDrops(true);
  // The view's drag and drop only produces the events: moving the rows is done by eventFilter on
  // the viewport's Drop.
  FLV->setDragDropMode(QAbstractItemView::DragDrop);
  FLV->setDropIndicatorShown(true);
  FLV->setContextMenuPolicy(Qt::CustomContextMenu);
  FLV->setMouseTracking(true);  // hot tracking
  // Key presses on the list and drops on its viewport both go through eventFilter.
  FLV->installEventFilter(this);
  FLV->viewport()->installEventFilter(this);
  QHeaderView* header = FLV->header();
  header->setSectionsClickable(true);
  // The header gets the larger of 25 scaled pixels and the font height plus 9 scaled pixels. At a
  // scale of one with a 20 px font, that is max(25, 29) = 29.
  header->setFixedHeight(std::max(ScaleDPI(25), FLV->fontMetrics().height() + ScaleDPI(9)));
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header, &QHeaderView::sectionClicked, this, &TAdsList::HeaderClicked);
  connect(header, &QHeaderView::customContextMenuRequested, this, &TAdsList::ShowHeaderMenu);
  connect(FLV, &QWidget::customContextMenuRequested, this, &TAdsList::ShowPopup);
  connect(FLV->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TAdsList::SelectionChanged);
  // Expand and collapse are recorded in FMinimizedGroups through GroupExpanded, which ignores them
  // while FRebuilding is set.
  connect(FLV, &QTreeView::expanded, this, [this](const QModelIndex& i) { GroupExpanded(i, true); });
  connect(FLV, &QTreeView::collapsed, this, [this](const QModelIndex& i) { GroupExpanded(i, false); });
  connect(FLV, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
    // Group rows are not ads, so only ad rows open the ad dialog.
    if (!FModel->IsGroupRow(FProxy->mapToSource(i))) EditAd();
  });

  // The buttons and the search.
  connect(Button3, &QPushButton::clicked, this, &TAdsList::AddTrack);
  connect(btEdit, &QPushButton::clicked, this, &TAdsList::EditClick);
  connect(BitBtn9, &QPushButton::clicked, this, &TAdsList::DeleteClick);
  edSearch->setEnabled(true);
  edSearch->installEventFilter(this);
  // After filtering, all groups are expanded so matches show, and then groups listed in
  // FMinimizedGroups are closed again. A search therefore never opens a minimized group.
  connect(edSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
    FProxy->SetSearch(text);
    FLV->expandAll();
    for (const QModelIndex& g : FModel->GroupRows()) {
      const QModelIndex p = FProxy->mapFromSource(g);
      if (p.isValid() && AdSettings().FMinimizedGroups.IndexOf(FModel->GroupAt(g)) >= 0) FLV->collapse(p);
    }
  });

  // The block preview.
  FBlockModel = new QStandardItemModel(0, 2, BLV);
  BLV->setModel(FBlockModel);
  BLV->setRootIsDecorated(false);
  BLV->setEditTriggers(QAbstractItemView::NoEditTriggers);
  BLV->setSelectionBehavior(QAbstractItemView::SelectRows);
  BLV->header()->setStretchLastSection(false);
  BLV->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  BLV->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  connect(BLV, &QAbstractItemView::doubleClicked, this, &TAdsList::PreviewDoubleClicked);
  tmrUpdateBlockDisplay = new QTimer(this);
  tmrUpdateBlockDisplay->setObjectName(QStringLiteral("tmrUpdateBlockDisplay"));
  // Single-shot and restarted on each UpdateBlockDisplay, so a burst of requests within 10 ms
  // gives one RefreshBlockDisplay.
  tmrUpdateBlockDisplay->setInterval(10);
  tmrUpdateBlockDisplay->setSingleShot(true);
  connect(tmrUpdateBlockDisplay, &QTimer::timeout, this, &TAdsList::RefreshBlockDisplay);
  Button6->setEnabled(true);
  connect(Button6, &QPushButton::clicked, this, &TAdsList::TestAllBlocks);
  connect(btPrelistenBlock, &QPushButton::clicked, this, &TAdsList::PrelistenBlock);
  Label1->setText(FPreview.TotalLabel(LangStrings()[75]));

  tmrFileExistence = new QTimer(this);
  tmrFileExistence->setObjectName(QStringLiteral("tmrFileExistence"));
  tmrFileExistence->setInterval(kFileExistenceRefreshMs);
  connect(tmrFileExistence, &QTimer::timeout, this, &TAdsList::RefreshFileExistence);
  // Every 30 s the existence cache is refreshed; window activation does the same through
  // eventFilter.
  tmrFileExistence->start();
  FOwner->installEventFilter(this);  // window activation looks at the files again
  // Paths dropped anywhere on the main window become new ads.
  FOwner->SetDropHandler([this](const QStringList& files) { AddDroppedFiles(files); });
  // Works now because FLV is set; earlier calls return at once.
  UpdateButtons();
}

TAdContext TAdsList::Context() const { return FContextSource ? FContextSource() : ProcessAdContext(); }

// Reinstalls the model's clock; it reads FNow each time, so later changes to FNow show on the next
// repaint.
void TAdsList::SetNow(std::function<TDateTime()> now) {
  FNow = std::move(now);
  FModel->SetNow([this] { return FNow ? FNow() : NowWithTimeZone(); });
}

// Translatable texts are kept as labels on the owner; the fallback is used when no label has that
// object name.
QString TAdsList::HiddenText(const char* name, const QString& fallback) const {
  const QLabel* l = FOwner->findChild<QLabel*>(QString::fromLatin1(name));
  return l ? l->text() : fallback;
}

// Can run before Attach: the viewport repaint is skipped while FLV is null.
void TAdsList::StyleChanged(bool darkTheme) {
  FProxy->SetListColor(TStyleManager::GetStyleColor(scListView));
  FModel->SetListTextColor(TStyleManager::GetStyleFontColor(sfListItemTextNormal), darkTheme);
  if (FLV) FLV->viewport()->update();
}

void TAdsList::RefreshFileExistence() {
  // Without settings (before the first rebuild) there is nothing to check the files against.
  if (!FModel->Settings()) return;
  FModel->ExistsCache().Refresh(*FModel->Settings());
  if (FLV) FLV->viewport()->update();
}

// ---------------------------------------------------------------------------
// The tree

void TAdsList::ApplySort() {
  QHeaderView* header = FLV->header();
  // Column -1 when no indicator is shown; QSortFilterProxyModel::sort(-1) returns the rows to the
  // source model's order.
  const int column = header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1;
  FProxy->sort(column, header->sortIndicatorOrder());
}

void TAdsList::RebuildList() {
  TSpotwellIni& settings = AdSettings();
  // FRebuilding makes GroupExpanded ignore the expandAll and collapse calls below, so they do not
  // rewrite FMinimizedGroups.
  FRebuilding = true;
  const int scroll = FLV ? FLV->verticalScrollBar()->value() : 0;
  if (FLV) FLV->setUpdatesEnabled(false);
  // Dropped before Rebuild, since the selected ad's pointer may not survive it.
  SetSelectedAd(nullptr);
  // The preview's rows point at ads a rebuild may follow the removal of
  // (a delete, another profile): it is built again from the grid's cell.
  ClearBlockDisplay();
  UpdateBlockDisplay();
  // Refreshed first, so the rebuilt model reads current file existence.
  FModel->ExistsCache().Refresh(settings);
  FModel->Rebuild(&settings);

  // Groups that are gone leave the collapsed list.
  QStringList groups;
  for (const QModelIndex& g : FModel->GroupRows()) groups << FModel->GroupAt(g);
  TStringList& minimized = settings.FMinimizedGroups;
  // Walks backwards because Delete shifts the later entries down. A minimized name is kept only
  // when some current group matches it, ignoring case.
  for (int i = minimized.Count() - 1; i >= 0; --i)
    if (!groups.contains(minimized[i], Qt::CaseInsensitive)) minimized.Delete(i);
  if (FLV) {
    ApplySort();
    // One layout for all groups, then the few collapsed ones: expanding each
    // group on its own lays the tree out once per group.
    FLV->expandAll();
    for (const QModelIndex& g : FModel->GroupRows()) {
      const QModelIndex p = FProxy->mapFromSource(g);
      if (p.isValid() && minimized.IndexOf(FModel->GroupAt(g)) >= 0) FLV->collapse(p);
    }
    // Set after the layout is final; an earlier value would be clamped to the range before
    // expandAll.
    FLV->verticalScrollBar()->setValue(scroll);
    FLV->setUpdatesEnabled(true);
  }
  FRebuilding = false;
  // Emitted only after FRebuilding is cleared and the tree is complete, so receivers see the new
  // rows.
  emit ListRebuilt();
  UpdateButtons();
}

void TAdsList::GroupExpanded(const QModelIndex& index, bool expanded) {
  if (FRebuilding) return;
  const QModelIndex source = FProxy->mapToSource(index);
  if (!FModel->IsGroupRow(source)) return;
  TStringList& minimized = AdSettings().FMinimizedGroups;
  const QString name = FModel->GroupAt(source);
  // The at >= 0 and at < 0 tests keep each name at most once in the list.
  const int at = minimized.IndexOf(name);
  if (expanded && at >= 0) minimized.Delete(at);
  if (!expanded && at < 0) minimized.Add(name);
}

void TAdsList::HeaderClicked(int section) {
  // Only a left click reaches here: QHeaderView clicks are left-button ones.
  QHeaderView* header = FLV->header();
  TAdsSortState current{header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1,
                        header->sortIndicatorOrder()};
  // NextAdsSortState chooses the next step of the cycle. A result of column -1 hides the
  // indicator, and sort(-1) restores source order.
  const TAdsSortState next = NextAdsSortState(current, section);
  header->setSortIndicatorShown(next.Column >= 0);
  if (next.Column >= 0) header->setSortIndicator(next.Column, next.Order);
  FProxy->sort(next.Column, next.Order);
}

std::vector<TAdTrackPar*> TAdsList::SelectedAds() const {
  std::vector<TAdTrackPar*> ads;
  if (!FLV) return ads;
  // Group rows are dropped below because AdAt gives null for them.
  QModelIndexList rows = FLV->selectionModel()->selectedRows();
  // Selection order is tree order, top to bottom.
  std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
    // Rows at the same height are ordered by QModelIndex's own comparison, so the order is total.
    return FLV->visualRect(a).top() < FLV->visualRect(b).top() ||
           (FLV->visualRect(a).top() == FLV->visualRect(b).top() && a < b);
  });
  for (const QModelIndex& r : rows)
    if (TAdTrackPar* ad = FModel->AdAt(FProxy->mapToSource(r))) ads.push_back(ad);
  return ads;
}

void TAdsList::SelectionChanged() {
  const QModelIndexList rows = FLV->selectionModel()->selectedRows();
  // Only a single selected row can give an ad; several rows, or one group row, give null.
  TAdTrackPar* ad = rows.size() == 1 ? FModel->AdAt(FProxy->mapToSource(rows.front())) : nullptr;
  SetSelectedAd(ad);
  UpdateButtons();
  emit SelectedAdChanged();
  // The first ad selected after a test turns the grid's warning marks off, once.
  if (ad && FShowWarnings) {
    FShowWarnings = false;
    emit WarningsChanged();  // the grid drops its "!" marks too
  }
}

void TAdsList::UpdateButtons() {
  if (!FLV) return;
  const qsizetype rows = FLV->selectionModel()->selectedRows().size();
  const bool any = rows > 0;
  Button3->setEnabled(bool(gAdEditOpener));
  // One row: needs a real ad and the ad opener. More rows: need the bulk opener. No rows: false. A
  // single selected group row therefore leaves "Edit" off.
  btEdit->setEnabled(rows == 1 ? SelectedAd() && gAdEditOpener : rows > 1 && gBulkEditOpener);
  BitBtn9->setEnabled(any);
  // "Prelisten block" needs at least one previewed row.
  btPrelistenBlock->setEnabled(!FPreview.Rows.empty());
}

void TAdsList::SelectAdByIndex(int index) {
  // Cleared first, so an index with no visible row (unknown, or hidden by the search) leaves
  // nothing selected.
  FLV->clearSelection();
  const QModelIndex source = FModel->IndexOfAd(index);
  const QModelIndex row = FProxy->mapFromSource(source);
  if (!row.isValid()) return;
  FLV->setCurrentIndex(row);
  FLV->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FLV->scrollTo(row);
}

QStringList TAdsList::GetGroupList() const { return AdGroupList(AdSettings()); }

void TAdsList::AddTrack() {
  if (!gAdEditOpener) return;
  TAdTrackPar ad;
  // The dialog edits a local ad; only on OK is it appended to FAdTracks as the last entry.
  if (!gAdEditOpener(FOwner, ad, GetGroupList())) return;
  TSpotwellIni& settings = AdSettings();
  settings.FAdTracks.AddNew(&ad);
  RebuildList();
  // The new row exists only after the rebuild, at index Count() - 1.
  SelectAdByIndex(settings.FAdTracks.Count() - 1);
  FOwner->Changed();
}

void TAdsList::EditAd() {
  TAdTrackPar* ad = SelectedAd();
  if (!ad || !gAdEditOpener) return;
  // Taken before the dialog because RebuildList clears the selection; the index restores it
  // afterwards.
  const int index = AdSettings().FAdTracks.IndexOf(ad);
  if (!gAdEditOpener(FOwner, *ad, GetGroupList())) return;
  FOwner->SaveSettings(false);
  RebuildList();
  UpdateBlockDisplay();
  SelectAdByIndex(index);
}

void TAdsList::EditClick() {
  const QModelIndexList rows = FLV->selectionModel()->selectedRows();
  if (rows.size() == 1) {
    EditAd();
    return;
  }
  const std::vector<TAdTrackPar*> ads = SelectedAds();
  // An empty ads list here means only group rows were selected.
  if (rows.size() < 2 || ads.empty() || !gBulkEditOpener) return;
  if (!gBulkEditOpener(FOwner, ads)) return;
  // The bulk edit changes what the export writes: like every edit it frees
  // the active-ads cache and marks the settings changed.
  FOwner->Changed();
  RebuildList();
  UpdateBlockDisplay();
}

void TAdsList::DeleteClick() {
  // The list is built before the question, while the selection is still intact.
  const std::vector<TAdTrackPar*> ads = SelectedAds();
  if (!FLV->selectionModel()->hasSelection()) return;
  if (MyMessageBox(LangStrings()[31], QStringLiteral("Delete"), MB_YESNO | MB_ICONWARNING) != IDYES) return;
  TAdTracks& tracks = AdSettings().FAdTracks;
  int first = -1;
  FLV->setUpdatesEnabled(false);
  for (TAdTrackPar* ad : ads) {
    const int i = tracks.IndexOf(ad);
    if (i < 0) continue;
    // The smallest index taken at delete time always equals the smallest original index. Deleting
    // 2 and then 5 of eight ads gives first = min(2, 4) = 2. The ad that followed it is selected
    // afterwards.
    first = first < 0 ? i : std::min(first, i);
    tracks.Delete(i);
  }
  FLV->setUpdatesEnabled(true);
  FOwner->Changed();
  SetSelectedAd(nullptr);
  RebuildList();
  UpdateBlockDisplay();
  if (first >= 0) SelectAdByIndex(first);
}

void TAdsList::SetGroupOfSelection(const QString& group) {
  // Group rows in the selection are skipped, since SelectedAds returns ad rows only.
  for (TAdTrackPar* ad : SelectedAds()) ad->FDisplayGroup = group;
  MarkAdsChanged();
  RebuildList();
}

void TAdsList::DuplicateSelected() {
  TAdTrackPar* ad = SelectedAd();
  if (!ad) return;
  TSpotwellIni& settings = AdSettings();
  // Appended at the end, so the copy is at Count() - 1 after the rebuild.
  settings.FAdTracks.AddNew(ad);
  RebuildList();
  SelectAdByIndex(settings.FAdTracks.Count() - 1);
  FOwner->Changed();
}

void TAdsList::EnableGroup(const QString& group, bool active) {
  TAdTracks& tracks = AdSettings().FAdTracks;
  for (int i = 0; i < tracks.Count(); ++i) {
    TAdTrackPar& ad = tracks[i].Value();
    // Matches the name case-insensitively, so "News" and "news" are one group here.
    if (QString::compare(ad.FDisplayGroup, group, Qt::CaseInsensitive) == 0) ad.FActive = active;
  }
  // What the export takes changed: the preview must not use the old cache,
  // and closing must offer the export.
  FOwner->Changed();
  UpdateBlockDisplay();
  if (FLV) FLV->viewport()->update();
}

void TAdsList::ShowPopup(const QPoint& pos) {
  QMenu menu(FLV);
  menu.setObjectName(QStringLiteral("pmList"));
  const QModelIndexList rows = FLV->selectionModel()->selectedRows();
  QModelIndexList sorted = rows;
  std::sort(sorted.begin(), sorted.end(),
            [this](const QModelIndex& a, const QModelIndex& b) { return FLV->visualRect(a).top() < FLV->visualRect(b).top(); });
  // The topmost selected row decides the menu. A group row shows Enable/Disable All for that
  // group; an ad row shows Set group and Duplicate.
  const QModelIndex first = sorted.isEmpty() ? QModelIndex() : FProxy->mapToSource(sorted.front());
  const bool groupFirst = FModel->IsGroupRow(first);

  QMenu* setGroup = menu.addMenu(QStringLiteral("Set group"));
  setGroup->setObjectName(QStringLiteral("SetGroup1"));
  const QString noGroup = HiddenText("sNoGroup", QStringLiteral("(no group)"));
  // An empty group name means "no group".
  connect(setGroup->addAction(noGroup), &QAction::triggered, this, [this] { SetGroupOfSelection(QString()); });
  connect(setGroup->addAction(QStringLiteral("New group...")), &QAction::triggered, this, [this] {
    QString name;
    if (ShowRenameDialog(HiddenText("sNewGroup", QStringLiteral("New group")), name)) SetGroupOfSelection(name);
  });
  setGroup->addSeparator();
  for (const QString& g : GetGroupList()) {
    // A menu caption takes "&" as a mnemonic mark: the name itself rides
    // in the data.
    QAction* a = setGroup->addAction(QString(g).replace(u'&', QStringLiteral("&&")));
    a->setData(g);
    // Captures the action by pointer; the menu owns it and lives until exec returns, which is when
    // triggered fires.
    connect(a, &QAction::triggered, this, [this, a] { SetGroupOfSelection(a->data().toString()); });
  }
  QAction* duplicate = menu.addAction(QStringLiteral("Duplicate"));
  duplicate->setObjectName(QStringLiteral("Duplicate1"));
  connect(duplicate, &QAction::triggered, this, &TAdsList::DuplicateSelected);
  QAction* enable = menu.addAction(QStringLiteral("Enable All"));
  enable->setObjectName(QStringLiteral("EnableAll1"));
  QAction* disable = menu.addAction(QStringLiteral("Disable All"));
  disable->setObjectName(QStringLiteral("DisableAll1"));
  // Captured by value now, because the lambdas run later, inside exec.
  const QString group = FModel->GroupAt(first);
  connect(enable, &QAction::triggered, this, [this, group] { EnableGroup(group, true); });
  connect(disable, &QAction::triggered, this, [this, group] { EnableGroup(group, false); });
  setGroup->menuAction()->setVisible(!groupFirst);
  duplicate->setVisible(!groupFirst);
  enable->setVisible(groupFirst);
  disable->setVisible(groupFirst);
  menu.exec(FLV->viewport()->mapToGlobal(pos));
}

void TAdsList::ShowHeaderMenu(const QPoint& pos) {
  QMenu menu(FLV);
  QAction* columns = menu.addAction(QStringLiteral("Columns..."));
  columns->setObjectName(QStringLiteral("Columns1"));
  connect(columns, &QAction::triggered, this, [this] {
    TColumnsFrm form(FOwner);
    form.ShowForm(FLV);
  });
  menu.exec(FLV->header()->mapToGlobal(pos));
}

void TAdsList::DropSelectionOn(const QModelIndex& target) {
  const QModelIndexList rows = FLV->selectionModel()->selectedRows();
  // Drags of more than 500 rows, or drops outside any row, do nothing.
  if (rows.size() > kMaxDragRows || !target.isValid()) return;
  const QModelIndex source = FProxy->mapToSource(target.siblingAtColumn(0));
  QString targetGroup;
  int targetIndex = -1;
  // Dropped on a group row: the ads join that group and keep their order. Dropped on an ad row:
  // they take that row's parent group (empty at top level) and move to its index.
  if (FModel->IsGroupRow(source)) {
    targetGroup = FModel->GroupAt(source);
  } else {
    targetIndex = FModel->AdIndexAt(source);
    const QModelIndex parent = source.parent();
    if (parent.isValid()) targetGroup = FModel->GroupAt(parent);
  }
  const std::vector<TAdTrackPar*> ads = SelectedAds();
  // Turns repainting back on however the function ends, including the throw below.
  struct TEndUpdate {
    QWidget* W;
    ~TEndUpdate() { W->setUpdatesEnabled(true); }
  } endUpdate{FLV};
  FLV->setUpdatesEnabled(false);
  for (auto it = ads.rbegin(); it != ads.rend(); ++it) (*it)->FDisplayGroup = targetGroup;
  TAdTracks& tracks = AdSettings().FAdTracks;
  // AdIndexAt can give -1, and only indexes inside the collection reorder anything.
  if (targetIndex >= 0 && targetIndex < tracks.Count()) {
    for (TAdTrackPar* ad : ads) {
      const int at = tracks.IndexOf(ad);
      if (at < 0) throw Exception(QStringLiteral("Event does not exist in the list."));
      tracks.Move(at, targetIndex);
    }
  }
  // The order is what the export walks: the cache must not keep the old one.
  MarkAdsChanged();
  // The list is rebuilt once the drag has ended.
  QMetaObject::invokeMethod(this, &TAdsList::RebuildList, Qt::QueuedConnection);
}

void TAdsList::AddDroppedFiles(const QStringList& paths) {
  TSpotwellIni& settings = AdSettings();
  int added = 0;
  for (const QString& path : paths) {
    if (!IsDroppablePath(path)) continue;
    // Each accepted path becomes one new ad with that path as its only track. For ["a.mp3",
    // "notes.txt"], at most "a.mp3" is added, named "a".
    TAdTrackPar& ad = settings.FAdTracks.AddNew();
    ad.FAltTracks.Add(path);
    ad.FDisplayName = DroppedName(path);
    ++added;
  }
  // A drop with no usable path changes nothing and marks nothing changed.
  if (added == 0) return;
  // New ads change the export like any other addition.
  FOwner->Changed();
  RebuildList();
  UpdateBlockDisplay();
}

bool TAdsList::eventFilter(QObject* watched, QEvent* event) {
  // Exceptions from the drop are caught here and shown. The event still reaches the base filter,
  // apart from the consumed keys below.
  try {
    if (watched == FOwner && event->type() == QEvent::WindowActivate) {
      RefreshFileExistence();
    } else if (watched == edSearch && event->type() == QEvent::FocusIn) {
      // Deferred until the line edit has finished its own focus and mouse handling, which would
      // otherwise undo the selection.
      QTimer::singleShot(0, edSearch, &QLineEdit::selectAll);
    } else if (watched == FLV && event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Goes through the button, so its enabled state applies; returning true keeps the key from
        // the tree.
        btEdit->click();
        return true;
      }
      if (key == Qt::Key_Delete) {
        BitBtn9->click();
        return true;
      }
    } else if (event->type() == QEvent::Drop && FLV && watched == FLV->viewport()) {
      // The type is asked first: the list's destruction sends its viewport's
      // last events here when the list is no longer a scroll area. Only rows
      // dragged inside this list move; the view then drops nothing itself,
      // since the model takes no data.
      auto* drop = static_cast<QDropEvent*>(event);
      // Only drags whose source is this list move rows; files from outside go to the window's drop
      // handler.
      if (drop->source() == FLV) DropSelectionOn(FLV->indexAt(drop->position().toPoint()));
    }
  } catch (const Exception& e) {
    FLV->setUpdatesEnabled(true);
    ShowErrorMessage(e.Message());
  }
  return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// The block preview

void TAdsList::UpdateBlockDisplay() {
  // Before Attach there is no timer and the request is ignored.
  if (tmrUpdateBlockDisplay) tmrUpdateBlockDisplay->start();
}

void TAdsList::ClearBlockDisplay() {
  FPreview = TBlockPreview();
  // Each widget is checked, so this also works before Attach.
  if (FBlockModel) FBlockModel->removeRows(0, FBlockModel->rowCount());
  if (Label1) Label1->setText(FPreview.TotalLabel(LangStrings()[75]));
  if (Image1) Image1->hide();
  UpdateButtons();
}

void TAdsList::RefreshBlockDisplay() {
  // Stopped in case this was called directly while a request is pending, so no second refresh
  // follows.
  tmrUpdateBlockDisplay->stop();
  TBlockCell cell;
  // No source, or a grid selection that is not a data cell, empties the preview.
  if (!FCellSource || !FCellSource(cell)) {
    ClearBlockDisplay();
    return;
  }
  try {
    if (auto* box = FOwner->findChild<QGroupBox*>(QStringLiteral("GroupBox3"))) box->setTitle(cell.Caption);
    FPreview = BuildBlockPreview(Context(), cell.Day, cell.Hour, cell.Minute);
  } catch (const Exception& e) {
    // A failed build leaves an empty preview, so the rows below are emptied too.
    FPreview = TBlockPreview();
    ShowErrorMessage(e.Message());
  }
  FBlockModel->removeRows(0, FBlockModel->rowCount());
  for (const TBlockPreviewRow& r : FPreview.Rows) {
    auto* caption = new QStandardItem(r.Caption);
    // Each row keeps its AdTracks index for PreviewDoubleClicked.
    caption->setData(r.Index, kAdIndexRole);
    auto* length = new QStandardItem(FormatPlayTime(r.LengthMs));
    length->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (r.Bold) {
      QFont f = BLV->font();
      f.setBold(true);
      caption->setFont(f);
      length->setFont(f);
    }
    FBlockModel->appendRow({caption, length});
  }
  Label1->setText(FPreview.TotalLabel(LangStrings()[75]));
  // The picture shows only when the preview has a warning; its tooltip lists the reasons.
  Image1->setVisible(FPreview.Warning());
  Image1->setToolTip(FPreview.WarningHint(HiddenText("sWarnLarge", QStringLiteral("Block is too large")),
                                          HiddenText("sWarnSameType",
                                                     QStringLiteral("Two or more ads in a row of the same type"))));
  UpdateButtons();
}

void TAdsList::PreviewDoubleClicked(const QModelIndex& index) {
  const int adIndex = index.siblingAtColumn(0).data(kAdIndexRole).toInt();
  // The index must be inside FAdTracks and have a row in the model; otherwise an error box
  // appears.
  if (adIndex < 0 || adIndex >= AdSettings().FAdTracks.Count() || !FModel->IndexOfAd(adIndex).isValid()) {
    MyMessageBox(QStringLiteral("Ad not found"), QStringLiteral("Error"), MB_OK | MB_ICONERROR);
    return;
  }
  SelectAdByIndex(adIndex);
}

void TAdsList::TestAllBlocks() {
  // Settings are saved and the ad cache freed, so the test reads the current ads.
  FOwner->SaveSettings(true);
  FShowWarnings = true;
  // Clearing fires SelectionChanged with no ad, which leaves FShowWarnings set.
  if (FLV) FLV->clearSelection();
  FreeAdCache();
  int count = 0;
  {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TRestore {
      // Restores the cursor on every exit of the block, including the return after an error.
      ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    try {
      FWarnings = ::TestAllBlocks(Context());
      count = CountWarnedBlocks(FWarnings);
    } catch (const Exception& e) {
      FWarnings.clear();
      ShowErrorMessage(e.Message());
      // On error there is no count box and no WarningsChanged.
      return;
    }
  }
  QString text = HiddenText("sTestComplete", QStringLiteral("%d blocks have warnings. The blocks are marked with "
                                                             "\"!\" in the grid."));
  // The translated text is never a printf format.
  text.replace(QStringLiteral("%d"), QString::number(count));
  MyMessageBox(text, QStringLiteral("Test"), MB_OK | MB_ICONINFORMATION);
  emit WarningsChanged();
}

void TAdsList::PrelistenBlock() {
  if (FPreview.Rows.empty()) return;
  const TAdContext context = Context();
  // The files are drawn with the context's random generator. FPrelisten, when set, replaces the
  // prelisten dialog.
  const QStringList files = PickBlockFiles(FPreview, context.Rng());
  if (FPrelisten)
    FPrelisten(files);
  else
    ShowBlockPrelisten(files, FOwner);
}
