/*
 * Builds the main window's ad list as a Qt item tree, plus the proxy that sorts, filters and
 * numbers it. Rebuild flattens the settings' AdTracks into FNodes, a vector of group and ad nodes
 * addressed by index. Each QModelIndex carries its node index as internal id, so index, parent,
 * rowCount and data all resolve through NodeAt without holding pointers into the vector. The text
 * colour and stripe rules are free functions. They read a file-existence cache that data only
 * reads and TFileExistsCache::Refresh fills; until it runs, every track counts as present.
 * TAdsListProxy wraps the model, filters by a lower-cased name search and supplies the row numbers
 * and backgrounds that depend on the order.
 */
#include "ads_list_model.h"

#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <cmath>

#include "ad_settings.h"
#include "foundation/hx_utils.h"
#include "platform/widgets/qt_colors.h"

namespace ads_list_model {

// Header captions by column index, copied into FHeaders by the constructor; their order follows
// TAdsColumn, so "#" sits at acNumber.
const char* const kHeaders[kAdsColumnCount] = {"Name",   "Start Date", "End Date", "Priority",
                                               "Tracks", "Type",       "Comment",  "#"};
// Rows dragged inside the list; the drop is handled by the list itself.
const QString kAdsMime = QStringLiteral("application/x-spotwell-ad-rows");

// Milliseconds per day and per hour, so TDateTime instants can be compared as whole integers.
constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMsPerHour = 3600000;

// Converts a TDateTime counted in days to rounded milliseconds; for example, 1.5 days gives
// 129600000.
int64_t ToMs(TDateTime t) { return std::llround(t * double(kMsPerDay)); }

// Formats a whole day number as the locale's short date, for the Start and End columns.
QString DayText(int64_t days) {
  return QLocale().toString(DateTimeToQt(TDateTime(days)).date(), QLocale::ShortFormat);
}

// Case-insensitive three-way text comparison, used for names, types, comments and group names.
int CompareText(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive); }

template <class T>
int Compare3(T a, T b) {
  // Three-way comparison built only on operator<, returning -1, 0 or 1 in the form CompareAds
  // hands to lessThan.
  return a < b ? -1 : (b < a ? 1 : 0);
}

/// The ad rows' comparison for a column; 0 for a column without one.
int CompareAds(const TAdTrackPar& a, const TAdTrackPar& b, int column) {
  switch (column) {
    case acName:
      return CompareText(a.FDisplayName, b.FDisplayName);
    case acStart:
      // An ad without a start date sorts as day 0, whatever its stored FStart; the end column does
      // the same with FEnd2.
      return Compare3(a.FIsStart ? a.FStart : 0, b.FIsStart ? b.FStart : 0);
    case acEnd:
      return Compare3(a.FIsEnd ? a.FEnd2 : 0, b.FIsEnd ? b.FEnd2 : 0);
    case acPriority:
      return Compare3(a.FPriority, b.FPriority);
    case acTracks:
      // Sorts by the number of tracks, the same figure the Tracks column shows.
      return Compare3(a.FAltTracks.Count(), b.FAltTracks.Count());
    case acType:
      return CompareText(a.FAType, b.FAType);
    case acComment:
      return CompareText(a.FComment, b.FComment);
    default:
      return 0;
  }
}

}  // namespace ads_list_model

using namespace ads_list_model;

// ---------------------------------------------------------------------------
// Rules

TAdTextColor AdTextColorKind(const TAdTrackPar& ad, TDateTime now, const std::function<bool(const QString&)>& exists) {
  // Inactive is checked first, so it beats every other rule; then come missing files, not started
  // and ended, in that order.
  if (!ad.FActive) return tcInactive;
  const TStringList& tracks = ad.FAltTracks;
  bool missing = tracks.Count() == 0;
  // An ad with no tracks counts as missing; otherwise the loop stops at the first track that
  // exists rejects.
  for (int i = 0; !missing && i < tracks.Count(); ++i) missing = !exists(tracks[i]);
  if (missing) return tcMissing;
  const int64_t nowMs = ToMs(now);
  // The start instant is the start day plus FStartH whole hours, so day D at hour 6 starts at
  // D*86400000 + 21600000 ms. For the end, FEndH 23 puts the limit at the end day's start plus
  // 86399000 ms.
  if (ad.FIsStart && nowMs < ad.FStart * kMsPerDay + ad.FStartH * kMsPerHour) return tcNotStarted;
  // The end hour counts to its last second.
  if (ad.FIsEnd && nowMs > ad.FEnd2 * kMsPerDay + ad.FEndH * kMsPerHour + kMsPerHour - 1000) return tcEnded;
  return tcNormal;
}

// Maps a rule to its fixed colour; tcNormal and any other value return normal, and only
// not-started and inactive depend on darkTheme.
TColor AdTextColor(TAdTextColor kind, TColor normal, bool darkTheme) {
  switch (kind) {
    case tcEnded:
      return TColor(0x808080);
    case tcNotStarted:
      return TColor(darkTheme ? 0xE8A200 : 0xFF0000);
    case tcMissing:
      return TColor(0x0000FF);
    case tcInactive:
      // Light grey is the normal text of a dark list: there it is darkened.
      return TColor(darkTheme ? 0x707070 : 0xC8C8C8);
    default:
      return normal;
  }
}

// Parity comes from the row under the parent in the proxy's order, so stripes restart inside each
// group: row 0 gets the scaled colour, row 1 the plain list colour.
TColor AdStripeColor(TColor listColor, int rowUnderParent) {
  if (rowUnderParent % 2 == 1) return listColor;
  // A luminance below 100 picks the factor 0.2; anything else picks -0.03.
  return ScaleColorBrightness(listColor, ColorLuminance(listColor) < 100 ? 0.2 : -0.03);
}

// The map is cleared first, so removed tracks are forgotten and every file is checked again; each
// distinct name costs one look-up per call, counted in FLookups.
void TFileExistsCache::Refresh(const TSpotwellIni& settings) {
  FExists.clear();
  for (int i = 0; i < settings.FAdTracks.Count(); ++i) {
    const TStringList& tracks = settings.FAdTracks[i].Value().FAltTracks;
    for (int t = 0; t < tracks.Count(); ++t) {
      // A track shared by several ads is looked up only once per Refresh.
      if (FExists.contains(tracks[t])) continue;
      ++FLookups;
      FExists.insert(tracks[t], QFileInfo::exists(tracks[t]));
    }
  }
}

bool TFileExistsCache::Exists(const QString& fileName) const { return FExists.value(fileName, true); }

// Example: from {2, ascending}, a click on 2 gives {2, descending}; another gives {-1, ascending};
// a click on 5 from either gives {5, ascending}.
TAdsSortState NextAdsSortState(TAdsSortState current, int clickedColumn) {
  if (clickedColumn != current.Column) return {clickedColumn, Qt::AscendingOrder};
  if (current.Order == Qt::AscendingOrder) return {clickedColumn, Qt::DescendingOrder};
  return {-1, Qt::AscendingOrder};
}

QStringList AdGroupList(const TSpotwellIni& settings) {
  QStringList groups;
  QHash<QString, bool> seen;
  for (int i = 0; i < settings.FAdTracks.Count(); ++i) {
    const QString& g = settings.FAdTracks[i].Value().FDisplayGroup;
    // Groups are de-duplicated on their case-folded form, so "Jingles" and "JINGLES" give one
    // entry, spelled as first met.
    if (g.isEmpty() || seen.contains(g.toCaseFolded())) continue;
    seen.insert(g.toCaseFolded(), true);
    groups << g;
  }
  std::stable_sort(groups.begin(), groups.end(), [](const QString& a, const QString& b) { return CompareText(a, b) < 0; });
  return groups;
}

// ---------------------------------------------------------------------------
// The model

TAdsListModel::TAdsListModel(QObject* parent) : QAbstractItemModel(parent) {
  for (const char* h : kHeaders) FHeaders << QString::fromLatin1(h);
}

// Resets the whole model: nodes are appended in AdTracks order, with a group node created just
// before its first ad. Example: ads A (group "x"), B (none) and C (group "X") give node 0 group
// "x", 1 A, 2 B, 3 C, with FTop [0, 2] and group children [1, 3].
void TAdsListModel::Rebuild(TSpotwellIni* settings) {
  beginResetModel();
  FSettings = settings;
  FNodes.clear();
  FTop.clear();
  if (settings) {
    const int count = settings->FAdTracks.Count();
    // Room for every ad plus some groups; nodes are referred to by index, so growing past this
    // only costs a reallocation.
    FNodes.reserve(size_t(count) + 16);
    QHash<QString, int> groups;  // case-folded name -> node index
    for (int i = 0; i < count; ++i) {
      TAdTrackPar& ad = settings->FAdTracks[i].Value();
      TNode node;
      node.Ad = &ad;
      node.Index = i;
      if (!ad.FDisplayGroup.isEmpty()) {
        const QString key = ad.FDisplayGroup.toCaseFolded();
        auto it = groups.find(key);
        if (it == groups.end()) {
          TNode group;
          group.Group = ad.FDisplayGroup;
          group.Row = int(FTop.size());
          FTop.push_back(int(FNodes.size()));
          it = groups.insert(key, int(FNodes.size()));
          FNodes.push_back(std::move(group));
        }
        node.Parent = *it;
        node.Row = int(FNodes[size_t(*it)].Children.size());
        // The child's node index is FNodes.size() here because a new group has already been pushed
        // and the ad is pushed right after; reordering these steps would store wrong indexes.
        FNodes[size_t(*it)].Children.push_back(int(FNodes.size()));
      } else {
        // An ungrouped ad takes the next top-level row beside the group rows, in AdTracks order.
        node.Row = int(FTop.size());
        FTop.push_back(int(FNodes.size()));
      }
      FNodes.push_back(std::move(node));
    }
  }
  endResetModel();
}

void TAdsListModel::SetListTextColor(TColor normal, bool darkTheme) {
  FTextColor = normal;
  FDarkTheme = darkTheme;
  // Only the foreground role is announced as changed, over the top-level rows and all columns.
  if (!FNodes.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kAdsColumnCount - 1), {Qt::ForegroundRole});
}

const TAdsListModel::TNode* TAdsListModel::NodeAt(const QModelIndex& index) const {
  // Indexes of another model, such as the proxy, are rejected: callers must map proxy indexes to
  // the source first.
  if (!index.isValid() || index.model() != this) return nullptr;
  const auto node = size_t(index.internalId());
  return node < FNodes.size() ? &FNodes[node] : nullptr;
}

TAdTrackPar* TAdsListModel::AdAt(const QModelIndex& index) const {
  const TNode* n = NodeAt(index);
  return n ? n->Ad : nullptr;
}

int TAdsListModel::AdIndexAt(const QModelIndex& index) const {
  const TNode* n = NodeAt(index);
  return n ? n->Index : -1;
}

bool TAdsListModel::IsGroupRow(const QModelIndex& index) const {
  const TNode* n = NodeAt(index);
  return n && !n->Ad;
}

QString TAdsListModel::GroupAt(const QModelIndex& index) const {
  const TNode* n = NodeAt(index);
  return n ? n->Group : QString();
}

// Linear scan of the nodes, skipping group nodes; the first ad node with that AdTracks index wins.
QModelIndex TAdsListModel::IndexOfAd(int adIndex) const {
  for (size_t i = 0; i < FNodes.size(); ++i)
    if (FNodes[i].Ad && FNodes[i].Index == adIndex) return createIndex(FNodes[i].Row, 0, quintptr(i));
  return {};
}

// Group rows exist only at the top level, so scanning FTop finds all of them, in order of their
// first ad.
std::vector<QModelIndex> TAdsListModel::GroupRows() const {
  std::vector<QModelIndex> rows;
  for (int node : FTop)
    if (!FNodes[size_t(node)].Ad) rows.push_back(createIndex(FNodes[size_t(node)].Row, 0, quintptr(node)));
  return rows;
}

QModelIndex TAdsListModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kAdsColumnCount) return {};
  // Top-level rows map straight through FTop; every column of a row shares the row's node index as
  // internal id.
  if (!parent.isValid()) return row < int(FTop.size()) ? createIndex(row, column, quintptr(FTop[size_t(row)])) : QModelIndex();
  const TNode* p = NodeAt(parent);
  // Only column 0 of a group row has children; ad rows and other columns give no child index,
  // matching rowCount.
  if (!p || p->Ad || parent.column() != 0 || row >= int(p->Children.size())) return {};
  return createIndex(row, column, quintptr(p->Children[size_t(row)]));
}

// The tree is two levels deep: a child's parent is its group node at column 0, and top-level nodes
// have Parent -1.
QModelIndex TAdsListModel::parent(const QModelIndex& child) const {
  const TNode* n = NodeAt(child);
  if (!n || n->Parent < 0) return {};
  return createIndex(FNodes[size_t(n->Parent)].Row, 0, quintptr(n->Parent));
}

int TAdsListModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return int(FTop.size());
  const TNode* p = NodeAt(parent);
  return p && parent.column() == 0 ? int(p->Children.size()) : 0;
}

int TAdsListModel::columnCount(const QModelIndex&) const { return kAdsColumnCount; }

// A group row shows only its name, in the Name column; its other cells are empty.
QString TAdsListModel::Text(const TNode& node, int column) const {
  if (!node.Ad) return column == acName ? node.Group : QString();
  const TAdTrackPar& ad = *node.Ad;
  switch (column) {
    case acName:
      return ad.FDisplayName.isEmpty() ? QStringLiteral("(no name)") : ad.FDisplayName;
    case acStart:
      return ad.FIsStart ? DayText(ad.FStart) : QString();
    case acEnd:
      return ad.FIsEnd ? DayText(ad.FEnd2) : QString();
    case acPriority: {
      const bool extended = FSettings && FSettings->FExtendedPriorityRange;
      // Priority is shown one-based, and outside the extended range it is also divided by ten:
      // FPriority 45 shows 4, or 46 when extended.
      return QString::number(extended ? ad.FPriority + 1 : (ad.FPriority + 1) / 10);
    }
    case acTracks:
      return QString::number(ad.FAltTracks.Count());
    case acType:
      return ad.FAType;
    case acComment:
      return ad.FComment;
    default:
      return QString();  // "#" depends on the order: the proxy gives it
  }
}

QVariant TAdsListModel::data(const QModelIndex& index, int role) const {
  const TNode* n = NodeAt(index);
  if (!n) return {};
  switch (role) {
    case Qt::DisplayRole: {
      const QString text = Text(*n, index.column());
      // Empty text becomes a single space, so the display role never yields an empty string, while
      // the tooltip gives no hint for an empty cell.
      return text.isEmpty() ? QStringLiteral(" ") : text;
    }
    case Qt::ToolTipRole: {
      // The list's hints: the cell's whole text, for a column too narrow.
      const QString text = Text(*n, index.column());
      return text.isEmpty() ? QVariant() : QVariant(text);
    }
    case Qt::FontRole:
      if (!n->Ad && index.column() == acName) {
        QFont f;
        f.setBold(true);
        return f;
      }
      return {};
    case Qt::ForegroundRole: {
      if (!n->Ad) return ToQColor(FTextColor);
      // FNow, when set, replaces the clock, so the rules are judged against a chosen time.
      const TDateTime now = FNow ? FNow() : NowDateTime();
      const TAdTextColor kind = AdTextColorKind(*n->Ad, now, [this](const QString& f) { return FExists.Exists(f); });
      return ToQColor(AdTextColor(kind, FTextColor, FDarkTheme));
    }
    case kAdIndexRole:
      return n->Index;
    case kGroupRole:
      return n->Group;
    default:
      return {};
  }
}

QVariant TAdsListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kAdsColumnCount) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole) return FHeaders[section];
  return {};
}

bool TAdsListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
  if (orientation != Qt::Horizontal || section < 0 || section >= kAdsColumnCount ||
      (role != Qt::DisplayRole && role != Qt::EditRole))
    return false;
  FHeaders[section] = value.toString();
  emit headerDataChanged(orientation, section, section);
  return true;
}

Qt::ItemFlags TAdsListModel::flags(const QModelIndex& index) const {
  // The invalid index (the root) still accepts drops, so a drop outside any row is allowed.
  if (!NodeAt(index)) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList TAdsListModel::mimeTypes() const { return {kAdsMime}; }

QMimeData* TAdsListModel::mimeData(const QModelIndexList&) const {
  // The rows are the list's selection; the drop reads them from there.
  auto* data = new QMimeData;
  data->setData(kAdsMime, QByteArray());
  return data;
}

// ---------------------------------------------------------------------------
// The proxy

TAdsListProxy::TAdsListProxy(QObject* parent) : QSortFilterProxyModel(parent) {
  setDynamicSortFilter(false);  // the list re-sorts when it rebuilds, not on every change
}

TAdsListModel* TAdsListProxy::Ads() const { return static_cast<TAdsListModel*>(sourceModel()); }

// The search is lower-cased once here and matched against lower-cased names, so matching ignores
// case; invalidateFilter re-runs filterAcceptsRow.
void TAdsListProxy::SetSearch(const QString& text) {
  FSearch = text.toLower();
  invalidateFilter();
}

bool TAdsListProxy::AdShown(const QModelIndex& sourceIndex) const {
  const TAdTrackPar* ad = Ads()->AdAt(sourceIndex);
  // A group row has no ad, so this test never shows one.
  return ad && (FSearch.isEmpty() || ad->FDisplayName.toLower().contains(FSearch));
}

bool TAdsListProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  // Column 0 is used because only there do group rows have children.
  const QModelIndex i = Ads()->index(sourceRow, 0, sourceParent);
  if (!Ads()->IsGroupRow(i)) return AdShown(i);
  // With no search, every group is shown without checking its children.
  if (FSearch.isEmpty()) return true;
  // A group stays when at least one of its ads matches; for example, a search for "news" keeps a
  // group if any ad under it has "News" in its name.
  for (int r = 0, n = Ads()->rowCount(i); r < n; ++r)
    if (AdShown(Ads()->index(r, 0, i))) return true;
  return false;
}

// Sorts by CompareAds for the sort column; a column without a comparison, such as "#", and equal
// values fall back to AdTracks order.
bool TAdsListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const TAdTrackPar* a = Ads()->AdAt(left);
  const TAdTrackPar* b = Ads()->AdAt(right);
  if (a && b) {
    const int c = CompareAds(*a, *b, sortColumn());
    if (c != 0) return c < 0;
    // Ties fall back to the AdTracks index, so equal rows keep a repeatable order.
    return Ads()->AdIndexAt(left) < Ads()->AdIndexAt(right);
  }
  // Group rows stay after the ungrouped ads and in ascending name order
  // whatever the direction: the proxy reverses this result when descending.
  bool less;
  if (!a && !b)
    less = CompareText(Ads()->GroupAt(left), Ads()->GroupAt(right)) < 0;
  else
    less = a != nullptr;
  // Example, descending: an ad against a group gives less true, turned false here, and the proxy's
  // own reversal puts the ad first again.
  return sortOrder() == Qt::DescendingOrder ? !less : less;
}

QVariant TAdsListProxy::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const QModelIndex source = mapToSource(index);
  const bool adRow = Ads()->AdAt(source) != nullptr;
  // Numbers come from the proxy row, so they follow the current sort and filter and restart at 1
  // under each group; group rows show a space.
  if (role == Qt::DisplayRole && index.column() == acNumber)
    return adRow ? QString::number(index.row() + 1) : QStringLiteral(" ");
  if (role == Qt::BackgroundRole && adRow) {
    const TColor own = Ads()->AdAt(source)->FBgColor;
    // An ad's own background wins unless it is clWindow, the default; a system colour is shown as
    // the style's colour for it.
    if (own != clWindow) return StyleShownColor(own, QGuiApplication::palette());
    // Stripes use the proxy row, so they keep alternating after sorting and filtering.
    return ToQColor(AdStripeColor(FListColor, index.row()));
  }
  return QSortFilterProxyModel::data(index, role);
}
