#pragma once

// The left and right sides of Spotwell's main window: the ad list (FLV with
// its buttons, search box and menus) and the preview of the block selected
// in the week grid (BLV, its total and warning, "Test all blocks" and
// "Prelisten block"). Owned by the main window, whose controls it finds by
// their object names once they exist (Attach). Main thread only.
//
// The week grid is not part of this unit: it tells the list which block is
// selected (SetBlockCellSource) and reads the warnings of the last "Test all
// blocks" (BlockWarnings, ShowWarnings). The ad dialog and the bulk editor
// come through openers, as the settings dialog does.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "ad_blockpreview.h"
#include "ad_context.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStandardItemModel;
class QTimer;
class QTreeView;
class TAdTrackPar;
class TAdsListModel;
class TAdsListProxy;
class TAdsMainFrm;
class THxVirtualTree;

/// Shows the ad dialog for ad with the current group list; true on OK (ad
/// then holds the edits). Unset until the ad dialog is part of the program:
/// "Add..." and "Edit" stay disabled meanwhile.
using TAdEditOpener = std::function<bool(QWidget* owner, TAdTrackPar& ad, const QStringList& groups)>;
void SetAdEditOpener(TAdEditOpener opener);
/// Shows the bulk editor for the selected ads (in list order) and applies
/// its changes to them; true on OK.
using TAdBulkEditOpener = std::function<bool(QWidget* owner, const std::vector<TAdTrackPar*>& ads)>;
void SetAdBulkEditOpener(TAdBulkEditOpener opener);

/// A block of the week grid.
struct TBlockCell {
  int Day = 0;     // 1 = Sunday .. 7 = Saturday
  int Hour = 0;    // 0..23
  int Minute = 0;  // 0..59
  QString Caption; // the long day name and the time
};

class TAdsList : public QObject {
  Q_OBJECT
public:
  explicit TAdsList(TAdsMainFrm* owner);
  ~TAdsList() override;

  /// Finds and wires the window's controls; once, after they are made.
  void Attach();

  [[nodiscard]] TAdsListModel* Model() const { return FModel; }
  [[nodiscard]] TAdsListProxy* Proxy() const { return FProxy; }

  /// Rebuilds the tree from AdTracks: groups, collapsed groups, scroll
  /// position, order and search kept.
  void RebuildList();
  /// Selects, focuses and shows the ad row with that AdTracks index (the
  /// first in tree order); clears the selection either way.
  void SelectAdByIndex(int index);
  /// A new ad through the ad dialog, appended on OK.
  void AddTrack();
  /// The ad dialog for SelectedAd; nothing without one.
  void EditAd();
  /// "Edit": one row the ad dialog, more the bulk editor.
  void EditClick();
  /// "Delete": after the question, every selected ad.
  void DeleteClick();
  [[nodiscard]] QStringList GetGroupList() const;
  /// Sets the display group of every selected ad row.
  void SetGroupOfSelection(const QString& group);
  /// Appends a copy of SelectedAd and selects it.
  void DuplicateSelected();
  /// Active of every ad of group (without regard to case).
  void EnableGroup(const QString& group, bool active);
  /// The drop of the list's selection on target (a row of the view's
  /// model; invalid: no target). Throws Exception when a moved ad has left
  /// the collection meanwhile.
  void DropSelectionOn(const QModelIndex& target);
  /// Paths dropped on the window: playable files, folders and ".m3u" /
  /// ".m3u8" playlists become new ads.
  void AddDroppedFiles(const QStringList& paths);
  /// The ad rows of the selection, top to bottom.
  [[nodiscard]] std::vector<TAdTrackPar*> SelectedAds() const;

  /// Asks for one refresh of the block preview (10 ms later; requests in a
  /// row give one refresh).
  void UpdateBlockDisplay();
  /// The refresh itself; without a selected block the preview is emptied.
  void RefreshBlockDisplay();
  /// The preview without a block: no rows, no total, "Prelisten block" off.
  void ClearBlockDisplay();
  [[nodiscard]] const TBlockPreview& BlockPreview() const { return FPreview; }
  /// "Test all blocks": every block's warnings, then the count shown.
  void TestAllBlocks();
  /// "Prelisten block": one random file of every previewed ad with tracks.
  void PrelistenBlock();

  /// The week grid's selected block; false when it is no data cell.
  using TBlockCellSource = std::function<bool(TBlockCell& cell)>;
  void SetBlockCellSource(TBlockCellSource source) { FCellSource = std::move(source); }
  [[nodiscard]] const std::vector<TBlockWarning>& BlockWarnings() const { return FWarnings; }
  [[nodiscard]] bool ShowWarnings() const noexcept { return FShowWarnings; }
  /// The world the previews are built in; ProcessAdContext unless set.
  void SetContextSource(std::function<TAdContext()> source) { FContextSource = std::move(source); }
  /// The clock of the text colours; NowWithTimeZone unless set.
  void SetNow(std::function<TDateTime()> now);
  /// Plays the block prelisten's files; ShowBlockPrelisten unless set.
  void SetPrelistenOpener(std::function<void(const QStringList& files)> opener) { FPrelisten = std::move(opener); }

  /// The active style's list colours.
  void StyleChanged(bool darkTheme);
  /// Looks up which track files exist again (not on every paint).
  void RefreshFileExistence();

signals:
  /// The list was rebuilt: the grid starts counting its ads again.
  void ListRebuilt();
  /// SelectedAd changed: the grid shows its marks.
  void SelectedAdChanged();
  /// "Test all blocks" finished: the grid draws its marks.
  void WarningsChanged();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void SelectionChanged();
  void HeaderClicked(int section);
  void ShowPopup(const QPoint& pos);
  void ShowHeaderMenu(const QPoint& pos);
  void GroupExpanded(const QModelIndex& index, bool expanded);
  void PreviewDoubleClicked(const QModelIndex& index);
  void UpdateButtons();
  void ApplySort();
  [[nodiscard]] TAdContext Context() const;
  [[nodiscard]] QString HiddenText(const char* name, const QString& fallback) const;

  TAdsMainFrm* FOwner;
  TAdsListModel* FModel;
  TAdsListProxy* FProxy;
  TBlockCellSource FCellSource;
  std::function<TAdContext()> FContextSource;
  std::function<TDateTime()> FNow;
  std::function<void(const QStringList&)> FPrelisten;
  TBlockPreview FPreview;               // what BLV shows
  std::vector<TBlockWarning> FWarnings; // of the last "Test all blocks"
  bool FShowWarnings = false;           // the grid shows FWarnings
  bool FRebuilding = false;             // expand / collapse signals are the rebuild's own

  THxVirtualTree* FLV = nullptr;
  QTreeView* BLV = nullptr;
  QStandardItemModel* FBlockModel = nullptr;
  QLineEdit* edSearch = nullptr;
  QPushButton* Button3 = nullptr;   // Add...
  QPushButton* btEdit = nullptr;
  QPushButton* BitBtn9 = nullptr;   // Delete
  QPushButton* Button6 = nullptr;   // Test all blocks
  QPushButton* btPrelistenBlock = nullptr;
  QLabel* Label1 = nullptr;         // the total
  QLabel* Image1 = nullptr;         // the warning picture
  QTimer* tmrUpdateBlockDisplay = nullptr;
  QTimer* tmrFileExistence = nullptr;
};
