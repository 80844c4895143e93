/*
 * Turns library tracks into the text, alignment, colour and sort choices of a 42-column track
 * list, and serves them to Qt views through TLibraryRows. The free functions hold no state:
 * LibraryColumnText formats one column of a TPlaylistEntry using the cue arithmetic of
 * EffectiveCueIn and EffectiveCueOut, and the sort and status helpers build a query clause and
 * status-bar strings. TLibraryRows keeps only a track id and file name per row in FTracks; data()
 * goes through LoadEntry, which reads a row's entry with FLoader on first use and caches it in
 * FLoaded by row number. SetRows and SetTracks replace both lists together in Adopt under a model
 * reset, and TrimLoaded, DropEntry and SetRowFileName keep the cache in step afterwards.
 */
#include "library_rows.h"

#include <QLocale>
#include <QMimeData>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>

#include "foundation/com_lang.h"
#include "foundation/com_profile.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_itemkinds.h"
#include "store/TagEdit.h"
#include "store/media_duration.h"

namespace {

// Indexed by TLibraryColumn, so the order must match the enum; the array size ties it to
// kLibraryColumnCount.
const char* const kColumnCaptions[kLibraryColumnCount] = {
    "Artist", "Title", "Album", "Year", "Genre", "Comment", "Duration", "Filename", "Added", "Last played",
    "Playcount", "File type", "Start date", "End date", "Tags", "Level", "Disabled", "Intro", "Outro", "Hook In",
    "Hook Out", "Voiceover", "Rating", "(userfield1)", "(userfield2)", "(userfield3)", "(userfield4)",
    "(userfield5)", "BPM", "Gender", "Prelisten", "#", "Language", "Publisher", "Album Artist", "Composer",
    "Copyright", "Track Number", "Lyrics", "Mix", "Cue In", "Cue Out"};

// Shown in the duration column when the play length is zero or negative.
const QString kNoLength = QStringLiteral("\u2013\u2013:\u2013\u2013");
const QString kDot = QStringLiteral("\u25CF");
const QString kCheck = QStringLiteral("\u2714");

// Format's "%.nf" uses the locale's decimal separator; rows call this while
// painting, so the separator is looked up once.
QString FixedText(double value, int decimals) {
  // Only the separator is swapped: with a system separator of "," the text "1.50" becomes "1,50".
  static const QString separator = QLocale::system().decimalPoint();
  QString text = QString::number(value, 'f', decimals);
  if (separator != QStringLiteral(".")) text.replace(u'.', separator);
  return text;
}

// Cue and mix points in seconds with two decimals, e.g. 1500 ms gives "1.50"; a negative point
// means unset and shows nothing.
QString SecondsText(int32_t ms) { return ms < 0 ? QString() : FixedText(ms / 1000.0, 2); }

QString PointText(int32_t ms) { return ms < 0 ? QString() : LibraryTimeText(ms); }

}  // namespace

QStringList LibraryColumnCaptions() {
  QStringList captions;
  captions.reserve(kLibraryColumnCount);
  // Captions start in English; SetCaption can replace them per column afterwards.
  for (const char* c : kColumnCaptions) captions << QString::fromUtf8(c);
  return captions;
}

int LibraryColumnDefaultWidth(int column) {
  switch (column) {
    case lcArtist: case lcTitle: case lcAlbum: case lcComment: return 150;
    case lcDuration: return 75;
    case lcAdded: case lcLastPlayed: case lcLanguage: return 100;
    case lcPrelisten: return 30;
    // Zero leaves the header's own default width.
    default: return 0;
  }
}

// The mix, cue-in and cue-out columns, the last three indices.
bool LibraryColumnHiddenByDefault(int column) { return column >= lcMix && column <= lcCueOut; }

QString LibraryTimeText(int64_t ms) {
  // A negative time gets a leading minus, so -65000 gives "-01:05".
  if (ms < 0) return u'-' + LibraryTimeText(-ms);
  const int64_t s = ms / 1000;
  const int64_t hours = s / 3600;
  // Sub-second parts are truncated: 3725000 ms gives s=3725, hours 1, minutes 2, seconds 5, so
  // "1:02:05"; 65000 ms gives "01:05".
  const int minutes = int(s / 60 % 60), seconds = int(s % 60);
  if (hours > 0) return QString::asprintf("%lld:%.2d:%.2d", static_cast<long long>(hours), minutes, seconds);
  return QString::asprintf("%.2d:%.2d", minutes, seconds);
}

// A negative cue-in counts as the start of the file.
int32_t EffectiveCueIn(const TPlaylistEntry& e) { return std::max(e.CueIn, 0); }

// A negative cue-out counts as the end of the file.
int32_t EffectiveCueOut(const TPlaylistEntry& e) { return e.CueOut < 0 ? e.Duration : e.CueOut; }

// Computed in 64 bits so subtracting two 32-bit values cannot overflow; e.g. Duration 200000 with
// CueIn 5000 and CueOut -1 gives 195000, shown as "03:15".
int64_t LibraryPlayLength(const TPlaylistEntry& e) { return int64_t(EffectiveCueOut(e)) - EffectiveCueIn(e); }

QString LibraryColumnText(const TPlaylistEntry& e, int column, int row, const TLibraryTextContext& context) {
  const TPlaylistEntryExt& x = e.Ext();
  switch (column) {
    case lcArtist: return e.Artist;
    case lcTitle: return e.Title;
    case lcAlbum: return e.Album;
    case lcYear: return e.Year;
    case lcGenre: return e.Genre;
    case lcComment: return e.Comment.trimmed();  // kept whole in the entry, for the next tag write
    case lcDuration: {
      const int64_t length = LibraryPlayLength(e);
      return length <= 0 ? kNoLength : LibraryTimeText(length);
    }
    case lcFilename: {
      if (context.FilenameColumn == 0) return e.Filename;
      const qsizetype slash = e.Filename.lastIndexOf(u'/');
      // With no slash lastIndexOf gives -1, so the name is the whole string and the folder part is
      // empty, as in "song.mp3 ()".
      return QStringLiteral("%1 (%2)").arg(e.Filename.mid(slash + 1), e.Filename.left(slash + 1));
    }
    case lcAdded: return StoredDateTimeToDisplay(x.DateAdded);
    case lcLastPlayed: return StoredDateTimeToDisplay(x.DateLastPlayed);
    case lcPlaycount: return QString::number(e.PlayCount);
    case lcFileType: {
      if (!context.Profile) return QString();
      const int type = GetItemFileType(e.Filename, e.Artist + e.Title, x.Identifier, 0);
      const TFileTypesArray& types = context.Profile->FileTypes;
      // Only indices from 2 up to the profile's count have a name shown; any other result leaves
      // the cell blank.
      return type >= 2 && type < types.Count() ? types[type].Name : QString();
    }
    case lcStartDate: return StoredDateToMonthDay(x.StartDate);
    case lcEndDate: return StoredDateToMonthDay(x.EndDate);
    case lcTags: return x.TagsList;
    // A level of exactly 0 shows nothing; -3.5 shows "-3.5 dB".
    case lcLevel: return e.Level == 0.0 ? QString() : FixedText(e.Level, 1) + QStringLiteral(" dB");
    case lcDisabled: return e.DisableSong ? kDot : QString();
    // Intro is shown relative to the effective cue-in: Intro 20000 with CueIn 5000 gives "00:15".
    case lcIntro: return e.Intro < 0 ? QString() : LibraryTimeText(int64_t(e.Intro) - EffectiveCueIn(e));
    case lcOutro:
      // Outro shifted by how far the effective cue-out sits from the end: Outro 10000, CueOut
      // 190000, Duration 200000 gives 0, so "00:00".
      return e.Outro < 0 ? QString() : LibraryTimeText(int64_t(e.Outro) + EffectiveCueOut(e) - e.Duration);
    case lcHookIn: return PointText(e.HookIn);
    case lcHookOut: return PointText(e.HookOut);
    case lcVoiceover: return e.VoiceIns >= 0 ? kDot : QString();
    case lcRating: return e.Rating > 0 ? QString::number(e.Rating) : QString();
    case lcBPM: return x.BPM;
    case lcGender: return GetGenderName(e.Gender, false);
    case lcPrelisten: return QString();
    // The running position, not a stored value; data() answers this column without loading the
    // entry.
    case lcNumber: return QString::number(row + 1);
    case lcLanguage: return x.Language;
    case lcPublisher: return x.Publisher;
    case lcAlbumArtist: return x.AlbumArtist;
    case lcComposer: return x.Composer;
    case lcCopyright: return x.Copyright;
    case lcTrackNumber: return x.TrackNumber;
    case lcLyrics: return x.Lyrics.isEmpty() ? QString() : kCheck;
    case lcMix: return SecondsText(e.MixPoint);
    case lcCueIn: return SecondsText(e.CueIn);
    case lcCueOut: return SecondsText(e.CueOut);
    default:
      // Columns 23 to 27 map to KVField indices 1 to 5, e.g. column 23 reads KVField[1].
      if (column >= lcUserField1 && column <= lcUserField5) return x.KVField[column - lcUserField1 + 1];
      return QString();
  }
}

Qt::Alignment LibraryColumnAlignment(int column) {
  // Zero means no alignment of its own, which data() turns into an empty variant.
  return column == lcDisabled || column == lcVoiceover || column == lcLyrics ? Qt::AlignCenter : Qt::Alignment();
}

bool DeriveArtistTitle(TPlaylistEntry& e) {
  // Derives only when both artist and title are blank after trimming; one non-blank field keeps
  // both as read.
  if (!e.Artist.trimmed().isEmpty() || !e.Title.trimmed().isEmpty()) return false;
  SplitArtistTitle(e.Filename, e.Artist, e.Title);
  // Reports true once the split was attempted, whatever SplitArtistTitle filled in.
  return true;
}

TLibrarySortKey LibraryColumnSortKey(int column) {
  // One key per column in enum order; file type, prelisten, the row number, mix and both cue
  // columns have no key.
  static const TLibrarySortKey keys[kLibraryColumnCount] = {
      lskArtist, lskTitle, lskAlbum, lskYear, lskGenre, lskComment, lskLen2, lskFilename, lskDateAdded,
      lskLastPlayed, lskPlayCount, lskNone, lskStartDate, lskEndDate, lskTagsList, lskLevel, lskDisableSong,
      lskIntro, lskOutro, lskHookIn, lskHookOut, lskVoiceIns, lskRating, lskField1, lskField2, lskField3,
      lskField4, lskField5, lskBPM, lskGender, lskNone, lskNone, lskLanguage, lskPublisher, lskAlbumArtist,
      lskComposer, lskCopyright, lskTrackNumber, lskLyrics, lskNone, lskNone, lskNone};
  // Out-of-range columns, including the unsorted Column -1, give lskNone.
  return column >= 0 && column < kLibraryColumnCount ? keys[column] : lskNone;
}

QString LibrarySortClause(const TLibrarySort& sort, TAddInfoStorageType storage, bool titleSortArtist) {
  const TLibrarySortKey key = LibraryColumnSortKey(sort.Column);
  if (key == lskNone) return QString();
  // The store builds the ORDER BY text for the storage kind; an empty result means the query stays
  // unsorted.
  return TdmSQLite::LibraryOrderByFor(storage, key, sort.Descending, titleSortArtist);
}

TLibrarySort LibraryHeaderClick(const TLibrarySort& sort, int column) {
  // The file-type column cannot sort, so a click on it clears the sort.
  if (column == lcFileType) return {};
  if (column != sort.Column) return {column, false};
  if (!sort.Descending) return {column, true};
  // Third click on the same column: descending goes back to unsorted, Column -1.
  return {};
}

QString LibraryStatusText(const TLibraryStrings& s, uint32_t totalTracks, std::optional<int64_t> totalMs,
                          const QString& daysSuffix, const QString& selectedTotals, bool incomplete) {
  // Without a total the duration part is left out entirely, and selectedTotals follows the track
  // count directly.
  if (!totalMs) return QStringLiteral("%1: %2 %3").arg(s.Tracks, QString::number(totalTracks), selectedTotals);
  return QStringLiteral("%1: %2 %3: %4%5 %6")
      .arg(s.Tracks, QString::number(totalTracks), s.Duration, FormatDurationMs(daysSuffix, false, *totalMs),
           incomplete ? QStringLiteral("+") : QString(), selectedTotals);
}

QString LibrarySelectionText(const TLibraryStrings& s, int selectedCount, int64_t sumMs, bool someUnloaded,
                             const QString& daysSuffix) {
  // Zero or one selected row gives no selection text.
  if (selectedCount <= 1) return QString();
  return QStringLiteral("| %1 %2: %3 %4: %5%6")
      .arg(s.Selected, s.Tracks, QString::number(selectedCount), s.Duration,
           FormatDurationMs(daysSuffix, false, sumMs), someUnloaded ? QStringLiteral("+") : QString());
}

TColor DisabledRowColor(TColor listColor) {
  // Lists above luminance 100 get the light ground, darker lists the dark one.
  return ColorLuminance(listColor) > 100 ? TColor(0xDCDCDC) : TColor(0x5A5A5A);
}

TColor GridLineColor(TColor listViewColor) {
  // The threshold here is 150, not the 100 used for disabled rows.
  return ColorLuminance(listViewColor) >= 150 ? TColor(0xF3F3F3) : TColor(0x323232);
}

TColor LibraryCellTextColor(int column, bool derived, bool markEmptyTags, TColor normal) {
  // Only artist and title can turn grey, and only when the row was derived and marking is on.
  return (column == lcArtist || column == lcTitle) && derived && markEmptyTags ? kDerivedTagTextColor : normal;
}

// ---- the rows ----

TLibraryRows::TLibraryRows(QObject* parent)
    : QAbstractTableModel(parent), FCaptions(LibraryColumnCaptions()), FLoader(&TLibraryRows::ReadRowEntry) {}

// A flat table: no item has children, so a valid parent has no rows.
int TLibraryRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(FTracks.size()); }

int TLibraryRows::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kLibraryColumnCount; }

QVariant TLibraryRows::data(const QModelIndex& index, int role) const {
  // Rows past the end give an empty variant rather than indexing FTracks out of range.
  if (!index.isValid() || index.row() >= FTracks.size()) return {};
  const int row = index.row();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      // The tooltip repeats the display text, and the row number is answered without reading the
      // entry.
      if (index.column() == lcNumber) return QString::number(row + 1);
      return LibraryColumnText(LoadEntry(row), index.column(), row, FContext);
    case Qt::TextAlignmentRole:
      if (const Qt::Alignment a = LibraryColumnAlignment(index.column())) return int(a);
      return {};
    // Reading the disabled flag loads the entry like a display text does.
    case DisabledRole: return LoadEntry(row).DisableSong;
    case DerivedRole:
      (void)LoadEntry(row);
      return IsDerived(row);
    default: return {};
  }
}

QVariant TLibraryRows::headerData(int section, Qt::Orientation orientation, int role) const {
  // value() gives an empty caption for a section out of range.
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return FCaptions.value(section);
  return {};
}

Qt::ItemFlags TLibraryRows::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Rows can be selected and dragged but not edited.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList TLibraryRows::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* TLibraryRows::mimeData(const QModelIndexList& indexes) const {
  QList<int> rows;
  for (const QModelIndex& i : indexes)
    if (i.isValid() && i.row() < FTracks.size()) rows << i.row();
  std::sort(rows.begin(), rows.end());
  // A selection carries one index per column, so rows repeat; sorting then unique leaves each row
  // once, in ascending order.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // Without a valid row no mime data is produced and the drag carries nothing.
  if (rows.isEmpty()) return nullptr;
  QList<QUrl> urls;
  urls.reserve(rows.size());
  // File names come from FTracks, so no entry needs loading to drag.
  for (int r : rows) urls << QUrl::fromLocalFile(FTracks[r].FN);
  auto* mime = new QMimeData;
  mime->setUrls(urls);
  return mime;
}

Qt::DropActions TLibraryRows::supportedDragActions() const { return Qt::CopyAction; }

void TLibraryRows::SetCaption(int column, const QString& caption) {
  if (column < 0 || column >= kLibraryColumnCount) return;
  FCaptions[column] = caption;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

void TLibraryRows::SetContext(const TLibraryTextContext& context) {
  FContext = context;
  // The file-name and file-type texts depend on the context, so every cell is announced as
  // changed.
  if (!FTracks.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kLibraryColumnCount - 1));
}

void TLibraryRows::SetRows(const QVector<TRow>& rows) {
  QVector<TLibraryTrack> tracks;
  tracks.reserve(rows.size());
  TLoadedMap loaded;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    tracks.append({rows[i].TrackId, rows[i].FileName});
    // Rows that arrive with an entry are cached under their new index together with their derived
    // flag.
    if (rows[i].Entry) loaded.emplace(int(i), TLoaded{rows[i].Entry, rows[i].Derived});
  }
  Adopt(std::move(tracks), std::move(loaded));
}

void TLibraryRows::SetTracks(QVector<TLibraryTrack> tracks, bool keepLoaded) {
  TLoadedMap kept;
  if (keepLoaded && !FLoaded.empty()) {
    QHash<int64_t, int> byTrack;  // track id -> old row, only rows holding an entry
    byTrack.reserve(qsizetype(FLoaded.size()));
    // If two loaded rows share a track id, the later one in map order wins the slot.
    for (const auto& [row, loaded] : FLoaded) byTrack.insert(FTracks.at(row).TrackId, row);
    kept.reserve(FLoaded.size());
    // Until every loaded track has its new row: a narrower filter keeps few.
    for (qsizetype i = 0; i < tracks.size() && !byTrack.isEmpty(); ++i) {
      const auto old = byTrack.constFind(tracks[i].TrackId);
      if (old == byTrack.cend()) continue;
      // The entry is moved out of the old map, which Adopt discards anyway; e.g. loaded ids 30 at
      // row 3 and 70 at row 7, new list [70, 5, 30], keep entries at rows 0 and 2.
      TLoaded& from = FLoaded[*old];
      kept.emplace(int(i), std::move(from));
      // Erasing means a track id repeated in the new list gets the entry only at its first
      // position.
      byTrack.erase(old);
    }
  }
  Adopt(std::move(tracks), std::move(kept));
}

void TLibraryRows::Adopt(QVector<TLibraryTrack> tracks, TLoadedMap loaded) {
  beginResetModel();
  // The swap leaves the old rows in the local vector, to be freed after the reset.
  std::swap(FTracks, tracks);
  // Views re-read everything at endResetModel, so FTracks and FLoaded must be replaced together
  // before it.
  FLoaded = std::move(loaded);
  endResetModel();
  // Released only after endResetModel, once the views no longer refer to the old rows.
  ReleaseRows(std::move(tracks));
}

void TLibraryRows::ReleaseRows(QVector<TLibraryTrack> rows) {
  // Freeing 100,000 file names takes longer than the rest of a refresh; a
  // worker does it while the new rows paint. Nothing else holds these rows,
  // and the strings' counts are atomic.
  if (rows.size() < kReleaseAsideRows) return;
  // The move hands the buffer to the heap vector without copying; the task captures only the
  // pointer and deletes it.
  auto* doomed = new QVector<TLibraryTrack>(std::move(rows));
  QThreadPool::globalInstance()->start([doomed] { delete doomed; });
}

TLibraryRows::TRow TLibraryRows::Row(int row) const {
  const TLibraryTrack& track = FTracks[row];
  // An unloaded row returns a null entry and Derived false.
  TRow r{track.TrackId, track.FN, nullptr, false};
  if (const auto it = FLoaded.find(row); it != FLoaded.end()) {
    // The shared pointer is copied, so the caller keeps the entry alive even if the row is trimmed
    // or dropped.
    r.Entry = it->second.Entry;
    r.Derived = it->second.Derived;
  }
  return r;
}

const TPlaylistEntry* TLibraryRows::Loaded(int row) const {
  const auto it = FLoaded.find(row);
  return it == FLoaded.end() ? nullptr : it->second.Entry.get();
}

bool TLibraryRows::IsDerived(int row) const {
  const auto it = FLoaded.find(row);
  return it != FLoaded.end() && it->second.Derived;
}

QVector<int> TLibraryRows::LoadedRowsIn(int first, int last) const {
  QVector<int> rows;
  // Walks the whole cache, so the cost follows the number of loaded rows, not the range width.
  for (const auto& [row, loaded] : FLoaded)
    if (row >= first && row <= last) rows << row;
  return rows;
}

TPlaylistEntry TLibraryRows::ReadRowEntry(int64_t trackId, const QString& fileName) {
  TPlaylistEntry entry;
  entry.Filename = fileName;
  entry.TrackId = trackId;
  try {
    const TTagEditResult result =
        ReadEntryInfo(entry, kReadTagsAndInfo | kReadKeepEntry | kReadInfoFromDatabase, nullptr, trackId);
    // When no length was read, the duration comes from the media file itself.
    if (!result.testFlag(trLength)) entry.Duration = int32_t(GetMediaDuration(fileName, trackId));
  } catch (const Exception& e) {
    // A row that cannot be read shows its file name; painting must go on.
    qWarning("Cratebook: %s", qUtf8Printable(e.Message()));
  }
  // After a failed read the entry still has its file name and track id, other fields at their
  // defaults.
  return entry;
}

const TPlaylistEntry& TLibraryRows::LoadEntry(int row) const {
  // A cached row returns its entry without calling the loader again.
  if (const auto it = FLoaded.find(row); it != FLoaded.end()) return *it->second.Entry;
  const TLibraryTrack& track = FTracks[row];
  TPlaylistEntry entry = FLoader(track.TrackId, track.FN);
  // A loader that leaves Filename empty still yields a row that shows its file.
  if (entry.Filename.isEmpty()) entry.Filename = track.FN;
  TLoaded loaded;
  // Derived is decided once, on load, and kept with the entry.
  loaded.Derived = DeriveArtistTitle(entry);
  loaded.Entry = std::make_shared<TPlaylistEntry>(std::move(entry));
  // The returned reference stays valid until the row leaves FLoaded through DropEntry, TrimLoaded
  // or a new row list, unless a Row() copy still shares the entry.
  return *FLoaded.emplace(row, std::move(loaded)).first->second.Entry;
}

void TLibraryRows::DropEntry(int row) {
  if (row < 0 || row >= FTracks.size()) return;
  FLoaded.erase(row);
  // The view re-asks for every cell of the row, and that request reloads the entry through
  // LoadEntry.
  emit dataChanged(index(row, 0), index(row, kLibraryColumnCount - 1));
  emit EntryDropped(row);
}

void TLibraryRows::SetRowFileName(int row, const QString& fileName) {
  if (row < 0 || row >= FTracks.size()) return;
  FTracks[row].FN = fileName;
  // A loaded entry gets the new name too, so its texts match the row without a reload.
  if (const auto it = FLoaded.find(row); it != FLoaded.end()) it->second.Entry->Filename = fileName;
  emit dataChanged(index(row, 0), index(row, kLibraryColumnCount - 1));
}

void TLibraryRows::TrimLoaded(int first, int last, int limit) {
  // Nothing happens until the cache exceeds limit.
  if (int(FLoaded.size()) <= limit) return;
  // The rows nearest the top go first, as a walk from row 0 would drop them.
  std::vector<int> outside;
  outside.reserve(FLoaded.size());
  for (const auto& [row, loaded] : FLoaded)
    if (row < first || row > last) outside.push_back(row);
  // Sorted ascending so the lowest row numbers go first.
  std::sort(outside.begin(), outside.end());
  for (int row : outside) {
    // Trims down to half the limit so the next few scrolls don't trim again; rows inside [first,
    // last] are never dropped, so with limit 200, 250 loaded and 120 outside, all 120 go and 130
    // stay.
    if (int(FLoaded.size()) <= limit / 2) break;
    FLoaded.erase(row);
  }
}
