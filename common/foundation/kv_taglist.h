#pragma once

// The user's tag list: named, coloured tags a track can carry. A track's
// tags travel as names joined by TAB; the list of all tags lives in
// tagslist.lst (GetTagsListFile()), one INI section per tag in list order
// with the key "Color".
//
// TKVTags holds class operations only. The reading, search and ordering
// operations are windowless and live in `foundation`; the painters and the
// dialog helpers (PaintTagsCell, LVCustomDrawItemProc, ReadFormPos,
// WriteFormPos) are defined in `foundation_widgets`
// (widgets/kv_taglist_widgets.cpp), which callers of those must link.
// Main thread only.

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "platform/sys_colors.h"

class QFont;
class QIcon;
class QListWidget;
class QListWidgetItem;
class QPainter;
class QRect;
class QWidget;

/// One tag of the user's list.
struct TKVTrackTag {
  QString Name;
  TColor Color = 0xFFFFFF;  // 0x00BBGGRR, as the host stores it
};
using TKVTrackTags = std::vector<TKVTrackTag>;  // in file order

/// A colour given where none applies: the chip takes the row's own colour
/// (LVCustomDrawItemProc), a control draws no frame (TTagsList::FrameColor).
constexpr TColor kNoTagColor = 0x1FFFFFFF;
/// The colour of a tag the file gives none for.
constexpr TColor kDefaultTagColor = 0xFFFFFF;

/// Tag name to colour, names compared without regard to case.
class TTagColors {
public:
  void Insert(const QString& name, TColor color) { FColors.insert(name.toCaseFolded(), color); }
  bool Contains(const QString& name) const { return FColors.contains(name.toCaseFolded()); }
  /// def when the name is not in the list.
  TColor Value(const QString& name, TColor def = kDefaultTagColor) const {
    return FColors.value(name.toCaseFolded(), def);
  }
  void Clear() { FColors.clear(); }
  qsizetype Count() const { return FColors.size(); }

private:
  QHash<QString, TColor> FColors;
};

/// How LVCustomDrawItemProc draws check marks.
struct TTagsImageParams {
  /// Index 0 checked, 1 unchecked; empty: no check images are drawn.
  const std::vector<QIcon>* ImageList = nullptr;
  int IdxChecked = 0;
  int IdxUnchecked = 1;
  TColor BgColor = 0xFFFFFF;  // the list's background: picks light or dark highlights
  void Init() { ImageList = nullptr; }
};

using TInitTagFormCallback = std::function<void(QWidget* form)>;

class TKVTags {
public:
  TKVTags() = delete;

  /// The tags of the file in file order; a missing file gives none. A file
  /// that cannot be read shows "Unable to load list of tags: <error>"
  /// (caption "Error") and gives what was read (nothing).
  static TKVTrackTags LoadKVTrackTags(const QString& FN);
  static TTagColors GetTagColors(const QString& FN);
  /// Writes the list anew as tagslist.lst does: UTF-8 with byte-order mark,
  /// one section per tag in order (the name cleaned by CleanTagName), key
  /// "Color" in decimal. The file is replaced only once it is complete.
  /// Throws EFCreateError or EWriteError.
  static void SaveKVTrackTags(const QString& FN, const TKVTrackTags& tags);

  /// A name as the list may store it: without "[" and "]" (they would break
  /// the file's sections) and without TAB, line breaks and other control
  /// characters (they would split a track's tags string), trimmed.
  [[nodiscard]] static QString CleanTagName(const QString& name);

  /// True when search is empty, else when every name of it is one of the
  /// track's tags (exact, case included).
  static bool ContainsAllTags(const QStringList& ASearch, const QString& ATrack);
  /// True when search is empty, else when one of its names is a track's tag.
  static bool ContainsAnyTags(const QStringList& ASearch, const QString& ATrack);
  /// True when search is empty or the track has no tags (blanks only), else
  /// when none of its names is a track's tag.
  static bool ContainsNoneOfTags(const QStringList& ASearch, const QString& ATrack);

  /// White (0xFFFFFF) on a dark chip (brightness below 150), else black.
  [[nodiscard]] static TColor GetTrackTagFontColor(TColor ABackColor);

  /// The track's tags in the order of the user's list and spelled as there;
  /// tags not in the list are dropped. Matching ignores case.
  static void SortTagsStringList(QStringList& ATags, const QStringList& ATagsList);

  /// A tags string split as the host's string list reads delimited text
  /// (TAB, strict, "\"" quoting with doubled inner quotes). Empty: no tags.
  [[nodiscard]] static QStringList SplitTagsString(const QString& tags);
  /// The reverse: names holding a quote or TAB are quoted.
  [[nodiscard]] static QString JoinTagsString(const QStringList& tags);

  // ---- painting and dialogs (foundation_widgets) ----

  /// Paints the track's tags (a tags string) as chips in the cell, in the
  /// order of tagsList, coloured from colors; "..." when the next chip does
  /// not fit.
  static void PaintTagsCell(QPainter& ACanvas, const QRect& ARect, const QFont& AFont,
                            const QString& ATags, const QStringList& ATagsList,
                            const TTagColors& AColors);
  /// Paints one row of a tag list: the row's hot or selected ground, the chip
  /// (ABgColor, or the item's colour when it is kNoTagColor) and the check
  /// image. The item's colour is its Qt::UserRole + 1 data (a TColor).
  static void LVCustomDrawItemProc(QPainter& painter, const QListWidget& Sender,
                                   const QListWidgetItem& Item, const QRect& bounds, bool selected,
                                   bool hot, const TTagsImageParams& AParams, TColor ABgColor);

  /// Width and height of the form from the window-position file's section
  /// ("Tags.Add", "Tags.Delete"); nothing without a file name.
  static void ReadFormPos(QWidget* F, const QString& Section);
  /// Writes them; nothing without a file name. Write errors are dropped.
  static void WriteFormPos(QWidget* F, const QString& Section);

  // ---- process-wide state, set by the start-up ----

  static void SetWindowPosFile(const QString& fileName);
  static QString WindowPosFile();
  static void SetInitFormCallback(TInitTagFormCallback ACallback);
  static void CallInitFormCallback(QWidget* AForm);

  /// Where the tag painters' DPI comes from (tests); empty: 96.
  static void SetDpiSource(std::function<int()> source);
  static int ScaledPixels(int value);
};

/// The callback the settings start-up installs for the tag dialogs: the
/// widget side sets it (InstallTagsListFormTranslation) before the start-up
/// runs. Empty until then.
void SetTagsListFormTranslator(TInitTagFormCallback translator);
const TInitTagFormCallback& TagsListFormTranslator();
/// The start-up step: the window-position file dataFolder + "windowpos.ini"
/// and TagsListFormTranslator() as the dialogs' callback.
void InitTagListUnit(const QString& dataFolder);
void DoneTagListUnit();

/// The chips of a tags cell: where each one goes, and where "..." goes when
/// the next does not fit. Pure layout, so the painter's rules can be tested
/// without pixels.
struct TTagChip {
  QString Text;   // " " + name + " "
  int X = 0;      // left edge in the cell
  int Width = 0;  // text width
  TColor Color = kDefaultTagColor;
};
struct TTagCellLayout {
  std::vector<TTagChip> Chips;
  bool Ellipsis = false;
  int EllipsisX = 0;
  int TextY = 0;  // top of the text line
};
/// textWidth measures a text in the cell's font; textHeight is the height
/// of "Wy"; gap is the scaled chip gap, one the scaled 1.
TTagCellLayout LayoutTagsCell(int cellWidth, int cellHeight, int textHeight, int gap, int one,
                              const std::function<int(const QString&)>& textWidth,
                              const QString& tags, const QStringList& tagsList,
                              const TTagColors& colors);
