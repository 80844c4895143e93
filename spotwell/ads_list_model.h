#pragma once

// The ads of the main window's list as a two-level tree: a group row for
// every non-empty display group (names compared without regard to case, the
// first spelling met names the row) with its ads under it, and the ads
// without a group beside the group rows. The sort and search proxy above it
// orders rows as the list does (ads before groups, groups by name in both
// directions) and numbers them per parent.
//
// The model holds raw pointers to the ads of one settings object; Rebuild
// after every change of AdTracks, before anything paints. Main thread only.

#include <QAbstractItemModel>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "foundation/hx_datetime.h"
#include "foundation/com_settings.h"

class TAdTrackPar;
class TSpotwellIni;

/// The list's columns by index; "#" shows first.
enum TAdsColumn : int {
  acName = 0,
  acStart = 1,
  acEnd = 2,
  acPriority = 3,
  acTracks = 4,
  acType = 5,
  acComment = 6,
  acNumber = 7,
};
inline constexpr int kAdsColumnCount = 8;

/// Role of a row's ad index in AdTracks (-1 for a group row), and of a group
/// row's name (empty for an ad row).
inline constexpr int kAdIndexRole = Qt::UserRole + 1;
inline constexpr int kGroupRole = Qt::UserRole + 2;

/// Which text colour rule an ad row falls under; later rules win.
enum TAdTextColor : int {
  tcNormal = 0,
  tcEnded = 1,       // IsEnd and past the end day's EndH:59:59
  tcNotStarted = 2,  // IsStart and before the start day's StartH:00
  tcMissing = 3,     // no tracks, or one of them is not on disk
  tcInactive = 4,    // wins over all the others
};
/// The rule for ad at now (host time zone); exists answers whether a track
/// is on disk (from a cache: this runs on every paint).
[[nodiscard]] TAdTextColor AdTextColorKind(const TAdTrackPar& ad, TDateTime now,
                                           const std::function<bool(const QString&)>& exists);
/// The colour of a rule, in the 0x00BBGGRR form; normal is the style's list
/// text colour. Inactive is light grey, or a darker grey on a dark list.
[[nodiscard]] TColor AdTextColor(TAdTextColor kind, TColor normal, bool darkTheme);
/// The ground of an ad row without its own colour: odd rows the list
/// colour, even rows lighter by 20 % on a dark list or darker by 3 %.
[[nodiscard]] TColor AdStripeColor(TColor listColor, int rowUnderParent);

/// Which of the ads' track files are on disk, looked up once per Refresh so
/// that painting never asks the file system. A folder counts as present.
class TFileExistsCache {
public:
  /// Looks up every track of every ad of settings again.
  void Refresh(const TSpotwellIni& settings);
  /// A name not looked up yet counts as present until the next Refresh.
  [[nodiscard]] bool Exists(const QString& fileName) const;
  /// File-system look-ups since construction, for the tests and benchmarks.
  [[nodiscard]] int Lookups() const noexcept { return FLookups; }

private:
  QHash<QString, bool> FExists;
  int FLookups = 0;
};

/// The header's three-step cycle for a click on column: another column
/// sorts ascending, the sort column ascending turns descending, descending
/// turns sorting off (column -1).
struct TAdsSortState {
  int Column = -1;
  Qt::SortOrder Order = Qt::AscendingOrder;
};
[[nodiscard]] TAdsSortState NextAdsSortState(TAdsSortState current, int clickedColumn);

/// The distinct non-empty display groups, sorted without regard to case,
/// first spelling kept.
[[nodiscard]] QStringList AdGroupList(const TSpotwellIni& settings);

class TAdsListModel : public QAbstractItemModel {
  Q_OBJECT
public:
  explicit TAdsListModel(QObject* parent = nullptr);

  /// The rows of settings' AdTracks (kept as a pointer until the next
  /// Rebuild). minimized: the groups the caller keeps collapsed.
  void Rebuild(TSpotwellIni* settings);
  [[nodiscard]] TSpotwellIni* Settings() const noexcept { return FSettings; }

  /// The ad of an ad row, null for a group row or an invalid index.
  [[nodiscard]] TAdTrackPar* AdAt(const QModelIndex& index) const;
  [[nodiscard]] int AdIndexAt(const QModelIndex& index) const;
  [[nodiscard]] bool IsGroupRow(const QModelIndex& index) const;
  [[nodiscard]] QString GroupAt(const QModelIndex& index) const;
  /// The ad row of the ad with that AdTracks index (column 0); invalid when none.
  [[nodiscard]] QModelIndex IndexOfAd(int adIndex) const;
  /// The top-level group rows (column 0).
  [[nodiscard]] std::vector<QModelIndex> GroupRows() const;

  /// What the text colour rules are judged against.
  void SetNow(std::function<TDateTime()> now) { FNow = std::move(now); }
  void SetListTextColor(TColor normal, bool darkTheme);
  [[nodiscard]] TFileExistsCache& ExistsCache() { return FExists; }

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

private:
  struct TNode {
    TAdTrackPar* Ad = nullptr;  // null for a group row
    int Index = -1;             // in AdTracks; -1 for a group row
    QString Group;              // group rows only
    int Parent = -1;            // node index of the group row; -1 at the top
    int Row = 0;                // row under its parent
    std::vector<int> Children;  // node indexes, group rows only
  };
  [[nodiscard]] const TNode* NodeAt(const QModelIndex& index) const;
  [[nodiscard]] QString Text(const TNode& node, int column) const;

  TSpotwellIni* FSettings = nullptr;
  std::vector<TNode> FNodes;
  std::vector<int> FTop;  // node indexes of the top-level rows
  QStringList FHeaders;
  std::function<TDateTime()> FNow;
  TColor FTextColor = clWindowText;
  bool FDarkTheme = false;
  TFileExistsCache FExists;
};

/// The list's order and search over TAdsListModel, and the row numbers and
/// stripes, which depend on the order.
class TAdsListProxy : public QSortFilterProxyModel {
  Q_OBJECT
public:
  explicit TAdsListProxy(QObject* parent = nullptr);

  /// Shows the ad rows whose name holds text (lower-cased; empty: all) and
  /// the group rows with at least one shown ad.
  void SetSearch(const QString& text);
  [[nodiscard]] const QString& Search() const noexcept { return FSearch; }
  void SetListColor(TColor color) { FListColor = color; }

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
  [[nodiscard]] TAdsListModel* Ads() const;
  [[nodiscard]] bool AdShown(const QModelIndex& sourceIndex) const;

  QString FSearch;  // lower-cased
  TColor FListColor = clWindow;
};
