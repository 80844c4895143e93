#pragma once

// The track list of the library window without its widgets: the 42 column
// texts of a track, the sort clause and the header's sort cycle, the status
// texts, the colours chosen by luminance, and TLibraryRows, the lazy row
// model over a library query. Main thread, except the pure functions, which
// any thread may call.

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "foundation/BaseType.h"
#include "platform/sys_colors.h"
#include "store/db_sqlite.h"

class TProfile;

/// The columns of the track list; the index is the column's identifier.
inline constexpr int kLibraryColumnCount = 42;
enum TLibraryColumn : int {
  lcArtist = 0, lcTitle = 1, lcAlbum = 2, lcYear = 3, lcGenre = 4, lcComment = 5, lcDuration = 6,
  lcFilename = 7, lcAdded = 8, lcLastPlayed = 9, lcPlaycount = 10, lcFileType = 11, lcStartDate = 12,
  lcEndDate = 13, lcTags = 14, lcLevel = 15, lcDisabled = 16, lcIntro = 17, lcOutro = 18, lcHookIn = 19,
  lcHookOut = 20, lcVoiceover = 21, lcRating = 22, lcUserField1 = 23, lcUserField5 = 27, lcBPM = 28,
  lcGender = 29, lcPrelisten = 30, lcNumber = 31, lcLanguage = 32, lcPublisher = 33, lcAlbumArtist = 34,
  lcComposer = 35, lcCopyright = 36, lcTrackNumber = 37, lcLyrics = 38, lcMix = 39, lcCueIn = 40, lcCueOut = 41
};
inline constexpr int kFirstUserFieldColumn = lcUserField1;

/// The built-in captions, index = column.
[[nodiscard]] QStringList LibraryColumnCaptions();
/// The default width of a column in px at 96 DPI; 0 where the header's own
/// default applies.
[[nodiscard]] int LibraryColumnDefaultWidth(int column);
/// Columns 39..41 start hidden.
[[nodiscard]] bool LibraryColumnHiddenByDefault(int column);

// ---- Texts of one track ----

/// Milliseconds as "%d:%.2d:%.2d" from one hour on, else "%.2d:%.2d".
[[nodiscard]] QString LibraryTimeText(int64_t ms);
/// max(CueIn, 0).
[[nodiscard]] int32_t EffectiveCueIn(const TPlaylistEntry& e);
/// CueOut, or Duration when CueOut is below 0.
[[nodiscard]] int32_t EffectiveCueOut(const TPlaylistEntry& e);
/// Effective cue-out minus effective cue-in (may be 0 or less).
[[nodiscard]] int64_t LibraryPlayLength(const TPlaylistEntry& e);

/// What the column texts depend on besides the track.
struct TLibraryTextContext {
  int FilenameColumn = 0;               // 0: full path; else "name (folder/)"
  const TProfile* Profile = nullptr;    // file type names; null: none shown
};

/// The text of column for a loaded entry at list position row (0-based).
/// Column 14 gives the raw tags string (the list paints it as chips), 30
/// nothing.
[[nodiscard]] QString LibraryColumnText(const TPlaylistEntry& e, int column, int row,
                                        const TLibraryTextContext& context);

/// Qt::AlignCenter for the mark columns (disabled, voice-over, lyrics); 0
/// for the others, which take the list's own alignment.
[[nodiscard]] Qt::Alignment LibraryColumnAlignment(int column);

/// Fills blank artist and title (both, after trimming) from the file name;
/// true when it did.
bool DeriveArtistTitle(TPlaylistEntry& e);

// ---- Sorting ----

/// The store's sort key of a column; lskNone for the columns that do not sort.
[[nodiscard]] TLibrarySortKey LibraryColumnSortKey(int column);

/// The sort column and its direction; Column -1: unsorted.
struct TLibrarySort {
  int Column = -1;
  bool Descending = false;
  bool operator==(const TLibrarySort&) const = default;
};

/// The clause appended to the library query: empty without a sort column or
/// for a column without a key; with the collation only on the SQLite kinds.
[[nodiscard]] QString LibrarySortClause(const TLibrarySort& sort, TAddInfoStorageType storage,
                                        bool titleSortArtist);

/// A left click on a header section: the sort column (and the file-type
/// column, which never sorts) goes ascending, descending, unsorted; another
/// column starts ascending.
[[nodiscard]] TLibrarySort LibraryHeaderClick(const TLibrarySort& sort, int column);

// ---- Status bar ----

/// The four window strings in their order: "Tracks", "Duration", "Selected",
/// "(clear)".
struct TLibraryStrings {
  QString Tracks = QStringLiteral("Tracks");
  QString Duration = QStringLiteral("Duration");
  QString Selected = QStringLiteral("Selected");
};

/// "Tracks: n Duration: t <selection>"; daysSuffix goes after the day count.
/// Without totalMs (still being counted) "Tracks: n <selection>": no
/// duration at all beats a wrong one. incomplete: some tracks have no known
/// length, and t is followed by "+" as the selection's total is.
[[nodiscard]] QString LibraryStatusText(const TLibraryStrings& s, uint32_t totalTracks,
                                        std::optional<int64_t> totalMs, const QString& daysSuffix,
                                        const QString& selectedTotals, bool incomplete = false);
/// "| Selected Tracks: n Duration: t" with "+" when some selected row was
/// not loaded; empty for one row or none.
[[nodiscard]] QString LibrarySelectionText(const TLibraryStrings& s, int selectedCount, int64_t sumMs,
                                           bool someUnloaded, const QString& daysSuffix);

// ---- Colours (0x00BBGGRR) ----

/// The ground of a disabled track on a list of that colour.
[[nodiscard]] TColor DisabledRowColor(TColor listColor);
/// The grid lines under a style whose list-view colour is that.
[[nodiscard]] TColor GridLineColor(TColor listViewColor);
inline constexpr TColor kDerivedTagTextColor = 0x808080;
/// The text colour of a cell: grey for artist and title taken from the file
/// name when such rows are marked, else normal.
[[nodiscard]] TColor LibraryCellTextColor(int column, bool derived, bool markEmptyTags, TColor normal);

/// The rows of the track list: a track id and a file name each, the track's
/// information once it is first needed (a text, a paint, navigation). The
/// list owns it; main thread.
class TLibraryRows : public QAbstractTableModel {
  Q_OBJECT
public:
  /// A row as callers see it: its track, and its entry once read.
  struct TRow {
    int64_t TrackId = 0;
    QString FileName;
    std::shared_ptr<TPlaylistEntry> Entry;  // absent until needed
    bool Derived = false;                   // artist and title come from the file name
  };
  /// Reads a row's entry; tests and benchmarks may replace it.
  using TEntryLoader = std::function<TPlaylistEntry(int64_t trackId, const QString& fileName)>;

  /// Roles beyond Qt's.
  enum TRole : int {
    DisabledRole = Qt::UserRole + 1,  // bool: the track is disabled
    DerivedRole,                      // bool: artist and title came from the file name
  };

  explicit TLibraryRows(QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  /// Display texts load the row's entry when it is missing.
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
  [[nodiscard]] QStringList mimeTypes() const override;
  /// The files of the rows as a URI list.
  [[nodiscard]] QMimeData* mimeData(const QModelIndexList& indexes) const override;
  [[nodiscard]] Qt::DropActions supportedDragActions() const override;

  [[nodiscard]] static QStringList DefaultCaptions() { return LibraryColumnCaptions(); }
  [[nodiscard]] QString Caption(int column) const { return FCaptions.value(column); }
  void SetCaption(int column, const QString& caption);

  void SetContext(const TLibraryTextContext& context);
  [[nodiscard]] const TLibraryTextContext& Context() const { return FContext; }
  void SetEntryLoader(TEntryLoader loader) { FLoader = std::move(loader); }

  void SetRows(const QVector<TRow>& rows);
  /// The query result as rows with nothing loaded; with keepLoaded a track
  /// that was loaded in the rows before keeps its entry (a filter or sort
  /// change reads nothing again).
  void SetTracks(QVector<TLibraryTrack> tracks, bool keepLoaded = false);
  /// A copy of the row; TrackId, FileName and Loaded read in place.
  [[nodiscard]] TRow Row(int row) const;
  [[nodiscard]] int64_t TrackId(int row) const { return FTracks[row].TrackId; }
  [[nodiscard]] const QString& FileName(int row) const { return FTracks[row].FN; }
  [[nodiscard]] bool IsLoaded(int row) const { return FLoaded.find(row) != FLoaded.end(); }
  /// The row's entry when it is loaded, else null.
  [[nodiscard]] const TPlaylistEntry* Loaded(int row) const;
  /// Whether the loaded row's artist and title come from its file name.
  [[nodiscard]] bool IsDerived(int row) const;
  /// The rows in [first, last] that hold an entry, in no order.
  [[nodiscard]] QVector<int> LoadedRowsIn(int first, int last) const;
  /// Fills the row's entry from its file and the database when it is not
  /// loaded yet, and returns it.
  const TPlaylistEntry& LoadEntry(int row) const;
  /// Forgets the row's information so that it is read again: the track
  /// changed, and so may its play length (EntryDropped).
  void DropEntry(int row);
  /// The row's file (and its loaded entry's) after the file was moved.
  void SetRowFileName(int row, const QString& fileName);
  /// How many rows hold an entry.
  [[nodiscard]] int LoadedCount() const { return int(FLoaded.size()); }
  /// Forgets the entries of loaded rows outside [first, last] once more
  /// than limit rows are loaded; a long scroll stays bounded in memory.
  void TrimLoaded(int first, int last, int limit);

  /// The store's own reading of one track: tags and information with the
  /// database's values, and the media duration when no length was read.
  static TPlaylistEntry ReadRowEntry(int64_t trackId, const QString& fileName);

signals:
  /// DropEntry forgot a row's information; a trim does not count.
  void EntryDropped(int row);

private:
  struct TLoaded {
    std::shared_ptr<TPlaylistEntry> Entry;
    bool Derived = false;
  };
  using TLoadedMap = std::unordered_map<int, TLoaded>;  // by row

  /// Takes the query's list as the rows; the old ones are freed aside.
  void Adopt(QVector<TLibraryTrack> tracks, TLoadedMap loaded);
  /// Frees rows no longer shown; large lists on a worker thread.
  static void ReleaseRows(QVector<TLibraryTrack> rows);
  static constexpr qsizetype kReleaseAsideRows = 5000;

  QStringList FCaptions;
  // The query's own list, taken whole: a refresh of 100,000 rows copies
  // nothing. The entries read so far are held apart, by row.
  QVector<TLibraryTrack> FTracks;
  mutable TLoadedMap FLoaded;  // LoadEntry fills it from const reads
  TLibraryTextContext FContext;
  TEntryLoader FLoader;
};
