/*
 * Tests the library list's text, sort, status and colour helpers, then the row model that reads
 * each track's entry through an injected loader only when a cell needs it. The helper tests are
 * tables of input and expected output checked one case at a time. The model tests install a loader
 * that records every id it is asked for. That record shows when an entry is read, when a cached
 * one is reused, and when one is dropped or carried into a new result.
 */
#include "library_rows.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>

#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;

// Below an hour the text is minutes and seconds, and from one hour it gains an unpadded hour part.
// Milliseconds are cut, not rounded: 999 gives 00:00. Hours never roll into days: 3 × 36000000 ms
// is 30 h, giving 30:00:00. A negative time keeps its sign in front of the positive text.
TEST(LibraryTimeText, SplitsHoursOnlyFromOneHour) {
  const struct {
    int64_t Ms;
    const char* Text;
  } cases[] = {{0, "00:00"}, {999, "00:00"}, {61000, "01:01"}, {3599999, "59:59"}, {3600000, "1:00:00"},
               {3723000, "1:02:03"}, {36000000 * 3, "30:00:00"}, {-4000, "-00:04"}};
  // Streaming the input into the check puts the failing millisecond value into the failure
  // message.
  for (const auto& c : cases) EXPECT_EQ(LibraryTimeText(c.Ms), QString::fromLatin1(c.Text)) << c.Ms;
}

/// A track with every column's field set to something telling.
TPlaylistEntry FullEntry() {
  TPlaylistEntry e;
  e.Artist = u"Granite Road"_s;
  e.Title = u"Night Drive"_s;
  e.Album = u"Highways"_s;
  e.Year = u"1999"_s;
  e.Genre = u"Rock"_s;
  e.Comment = u"live"_s;
  e.Filename = u"/music/rock/night drive.mp3"_s;
  e.Duration = 181000;
  e.CueIn = 1000;
  e.CueOut = 175000;
  e.Intro = 5000;
  e.Outro = 170000;
  e.HookIn = 62000;
  // Minus one is the unset value, so the hook-out column stays empty.
  e.HookOut = -1;
  // Zero counts as set: the voiceover column shows the mark for it, while a default entry shows
  // nothing there.
  e.VoiceIns = 0;
  // Cue and mix points are milliseconds shown as seconds with two decimals: 12340 becomes 12.34,
  // and the cue-in of 1000 becomes 1.00.
  e.MixPoint = 12340;
  e.PlayCount = 0;
  e.Rating = 4;
  // Gender code 2 shows as Female.
  e.Gender = 2;
  e.Level = -3.5;
  e.DisableSong = true;
  TPlaylistEntryExt& x = e.ExtW();
  x.TagsList = u"rock\tcalm"_s;
  x.BPM = u"128"_s;
  x.Language = u"en"_s;
  x.Publisher = u"Pub"_s;
  x.AlbumArtist = u"Various"_s;
  x.Composer = u"Comp"_s;
  x.Copyright = u"(c)"_s;
  x.TrackNumber = u"7"_s;
  x.Lyrics = u"la la"_s;
  // Custom fields 1 to 5 appear as columns 23 to 27 of the table below: columns 23, 25 and 27 read
  // f1, f3 and f5.
  for (int i = 1; i <= 5; ++i) x.KVField[i] = u"f"_s + QString::number(i);
  return e;
}

TEST(LibraryColumnText, EveryColumnOfAFullTrack) {
  const TPlaylistEntry e = FullEntry();
  const struct {
    int Column;
    QString Text;
  } cases[] = {
      {lcArtist, u"Granite Road"_s}, {lcTitle, u"Night Drive"_s}, {lcAlbum, u"Highways"_s}, {lcYear, u"1999"_s},
      {lcGenre, u"Rock"_s}, {lcComment, u"live"_s},
      {lcDuration, u"02:54"_s},                            // 175 s cue-out - 1 s cue-in
      {lcFilename, u"/music/rock/night drive.mp3"_s}, {lcPlaycount, u"0"_s}, {lcFileType, QString()},
      {lcTags, u"rock\tcalm"_s}, {lcLevel, u"-3.5 dB"_s}, {lcDisabled, u"\u25CF"_s},
      {lcIntro, u"00:04"_s},                               // from the cue-in
      {lcOutro, u"02:44"_s},                               // 170 s moved by the cue-out, 6 s before the end
      {lcHookIn, u"01:02"_s}, {lcHookOut, QString()}, {lcVoiceover, u"\u25CF"_s}, {lcRating, u"4"_s},
      {23, u"f1"_s}, {25, u"f3"_s}, {27, u"f5"_s}, {lcBPM, u"128"_s}, {lcGender, u"Female"_s},
      {lcPrelisten, QString()}, {lcNumber, u"7"_s}, {lcLanguage, u"en"_s}, {lcPublisher, u"Pub"_s},
      {lcAlbumArtist, u"Various"_s}, {lcComposer, u"Comp"_s}, {lcCopyright, u"(c)"_s}, {lcTrackNumber, u"7"_s},
      {lcLyrics, u"\u2714"_s}, {lcMix, u"12.34"_s}, {lcCueIn, u"1.00"_s}, {lcCueOut, u"175.00"_s},
  };
  // The file type, hook-out and prelisten columns give an empty string even on a full entry.
  for (const auto& c : cases) EXPECT_EQ(LibraryColumnText(e, c.Column, 6, {}), c.Text) << "column " << c.Column;
}

// The entry keeps a comment's line breaks for the next tag write; the row
// shows it without them.
TEST(LibraryColumnText, ACommentShowsWithoutTheBlanksAroundIt) {
  TPlaylistEntry e;
  e.Comment = u" live\r\n"_s;
  EXPECT_EQ(LibraryColumnText(e, lcComment, 0, {}), u"live"_s);
}

TEST(LibraryColumnText, UnsetValuesShowNothingOrTheNoLengthMark) {
  TPlaylistEntry e;
  e.Filename = u"/a/b.mp3"_s;
  for (int column : {int(lcLevel), int(lcDisabled), int(lcIntro), int(lcOutro), int(lcHookIn), int(lcVoiceover),
                     int(lcRating), int(lcLyrics), int(lcMix), int(lcCueIn), int(lcCueOut), int(lcGender)})
    EXPECT_EQ(LibraryColumnText(e, column, 0, {}), QString()) << "column " << column;
  // No cue-out and no known length.
  EXPECT_EQ(LibraryColumnText(e, lcDuration, 0, {}), u"\u2013\u2013:\u2013\u2013"_s);
  // The cue-in of 6000 lies past the 5000 ms cue-out, so the span would be negative, and the
  // no-length mark shows instead of a time.
  e.Duration = 5000;
  e.CueOut = 5000;
  e.CueIn = 6000;  // a cue-in past the end
  EXPECT_EQ(LibraryColumnText(e, lcDuration, 0, {}), u"\u2013\u2013:\u2013\u2013"_s);
  // Minus one means no cue-in, so the span runs from the start to the 5000 ms cue-out: 00:05.
  e.CueIn = -1;
  EXPECT_EQ(LibraryColumnText(e, lcDuration, 0, {}), u"00:05"_s);
}

TEST(LibraryColumnText, FileNameWithItsFolderApart) {
  TPlaylistEntry e;
  e.Filename = u"/music/rock/night drive.mp3"_s;
  TLibraryTextContext context;
  // A filename column mode of 1 puts the bare name first and the folder in parentheses after it.
  // The folder keeps its trailing slash.
  context.FilenameColumn = 1;
  EXPECT_EQ(LibraryColumnText(e, lcFilename, 0, context), u"night drive.mp3 (/music/rock/)"_s);
}

// The file name is split at " - " into artist and title. An artist of only spaces still counts as
// blank.
TEST(DeriveArtistTitle, OnlyWhenBothAreBlank) {
  TPlaylistEntry e;
  e.Filename = u"/m/Blue Quarter - Late Set.mp3"_s;
  e.Artist = u"  "_s;
  ASSERT_TRUE(DeriveArtistTitle(e));
  EXPECT_EQ(e.Artist, u"Blue Quarter"_s);
  EXPECT_EQ(e.Title, u"Late Set"_s);
  // A title of its own stops the derivation: the call returns false and the blank artist stays
  // empty.
  TPlaylistEntry titled;
  titled.Filename = e.Filename;
  titled.Title = u"Own title"_s;
  EXPECT_FALSE(DeriveArtistTitle(titled));
  EXPECT_EQ(titled.Artist, QString());
}

TEST(LibrarySortClause, KeyCollationAndDirectionPerStorageKind) {
  // The collation string brings its own spaces, so the expected clauses have two spaces before
  // COLLATE.
  const QString collate = u" COLLATE NOCASEACC "_s;
  const struct {
    int Column;
    bool Descending;
    TAddInfoStorageType Storage;
    bool TitleSortArtist;
    QString Clause;
  } cases[] = {
      {lcArtist, false, aiSQLite, false, u"ORDER BY artist "_s + collate + u"ASC"_s},
      {lcArtist, true, aiAPE, false, u"ORDER BY artist "_s + collate + u"DESC"_s},
      {lcArtist, true, aiMySQL, false, u"ORDER BY artist DESC"_s},
      {lcArtist, false, aiNotSet, false, u"ORDER BY artist ASC"_s},
      // Only the title takes the collation and the direction.
      {lcTitle, true, aiFile, true, u"ORDER BY artist, title "_s + collate + u"DESC"_s},
      {lcTitle, false, aiFileSubdir, false, u"ORDER BY title "_s + collate + u"ASC"_s},
      {lcDuration, false, aiMySQL, false, u"ORDER BY len2 ASC"_s},
      {lcFilename, false, aiSQLite, false, u"ORDER BY `T`.`fn` "_s + collate + u"ASC"_s},
      {lcTrackNumber, false, aiMySQL, false, u"ORDER BY CAST(tracknumber AS SIGNED) ASC"_s},
      {lcTrackNumber, true, aiSQLite, false, u"ORDER BY CAST(tracknumber AS INTEGER) "_s + collate + u"DESC"_s},
      {27, false, aiMySQL, false, u"ORDER BY field5 ASC"_s},
      {lcLyrics, false, aiMySQL, false, u"ORDER BY lyrics ASC"_s},
      {lcFileType, false, aiSQLite, false, QString()}, {lcPrelisten, false, aiSQLite, false, QString()},
      {lcNumber, false, aiSQLite, false, QString()},   {lcMix, false, aiSQLite, false, QString()},
      {lcCueOut, true, aiSQLite, false, QString()},    {-1, false, aiSQLite, false, QString()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LibrarySortClause({c.Column, c.Descending}, c.Storage, c.TitleSortArtist), c.Clause)
        << "column " << c.Column << " storage " << c.Storage;
}

// Clicking a new column sorts it ascending. A second click on the same column turns it descending,
// and a third clears the sort to -1. The file type column always clears the sort.
TEST(LibraryHeaderClick, CyclesTheSortColumnAndNeverSortsTheFileType) {
  const struct {
    TLibrarySort Before;
    int Column;
    TLibrarySort After;
  } cases[] = {
      {{-1, false}, lcArtist, {lcArtist, false}},
      {{lcArtist, false}, lcArtist, {lcArtist, true}},
      {{lcArtist, true}, lcArtist, {-1, false}},
      {{lcArtist, true}, lcTitle, {lcTitle, false}},
      {{lcArtist, false}, lcFileType, {-1, false}},
      {{-1, false}, lcFileType, {-1, false}},
  };
  for (const auto& c : cases) {
    const TLibrarySort after = LibraryHeaderClick(c.Before, c.Column);
    EXPECT_EQ(after.Column, c.After.Column) << c.Before.Column << "/" << c.Column;
    // When the result is unsorted, the direction is not compared.
    if (after.Column != -1) {
      EXPECT_EQ(after.Descending, c.After.Descending) << c.Before.Column << "/" << c.Column;
    }
  }
}

TEST(LibraryStatusText, TotalsAndSelection) {
  const TLibraryStrings s;
  // The duration part ends with a space, and the selection text is appended after it, here as an
  // empty string.
  EXPECT_EQ(LibraryStatusText(s, 3, 3723000, u"d"_s, QString()), u"Tracks: 3 Duration: 1:02:03 "_s);
  // 90000000 ms is 25 h. The whole day goes in front with the given suffix, giving "1 days", and
  // the remaining hour follows as 1:00:00.
  EXPECT_EQ(LibraryStatusText(s, 0, 90000000, u" days"_s, u"| x"_s), u"Tracks: 0 Duration: 1 days 1:00:00 | x"_s);
  EXPECT_EQ(LibraryStatusText(s, 4, std::nullopt, u"d"_s, u"| x"_s), u"Tracks: 4 | x"_s) << "the total not counted yet";
  EXPECT_EQ(LibraryStatusText(s, 3, 3723000, u"d"_s, QString(), true), u"Tracks: 3 Duration: 1:02:03+ "_s)
      << "some tracks have no known length";
  // The true flag adds a plus to the selected duration, as it does to the total.
  EXPECT_EQ(LibrarySelectionText(s, 2, 61000, true, u"d"_s), u"| Selected Tracks: 2 Duration: 01:01+"_s);
  EXPECT_EQ(LibrarySelectionText(s, 100000, 0, false, u"d"_s), u"| Selected Tracks: 100000 Duration: 00:00"_s);
  // A selection of one track, or of none, gives no text at all, even with a duration.
  EXPECT_EQ(LibrarySelectionText(s, 1, 61000, true, u"d"_s), QString());
  EXPECT_EQ(LibrarySelectionText(s, 0, 0, false, u"d"_s), QString());
  // Only the words come from the strings object; the layout around them stays the same.
  TLibraryStrings german;
  german.Tracks = u"Titel"_s;
  german.Duration = u"Dauer"_s;
  german.Selected = u"Gewählt"_s;
  EXPECT_EQ(LibrarySelectionText(german, 3, 0, false, u"d"_s), u"| Gewählt Titel: 3 Dauer: 00:00"_s);
}

TEST(LibraryColours, ChosenByLuminance) {
  // The same value goes into each of the three bytes. The pure colours below show the byte order:
  // 0x0000FF is red.
  const auto gray = [](int v) { return TColor(v | v << 8 | v << 16); };
  const struct {
    TColor In;
    TColor Disabled;
    TColor Grid;
  } cases[] = {
      {gray(255), 0xDCDCDC, 0xF3F3F3}, {gray(152), 0xDCDCDC, 0xF3F3F3}, {gray(148), 0xDCDCDC, 0x323232},
      {gray(102), 0xDCDCDC, 0x323232}, {gray(99), 0x5A5A5A, 0x323232},  {0, 0x5A5A5A, 0x323232},
      {0x0000FF, 0x5A5A5A, 0x323232},  // pure red is dark
      {0x00FF00, 0xDCDCDC, 0xF3F3F3},  // pure green is light
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisabledRowColor(c.In), c.Disabled) << std::hex << c.In;
    EXPECT_EQ(GridLineColor(c.In), c.Grid) << std::hex << c.In;
  }
}

TEST(LibraryColours, DerivedArtistAndTitleAreGreyWhenMarked) {
  const TColor normal = 0x102030;
  // Only artist and title turn grey, and only when both flags are set. Clearing either flag keeps
  // the normal colour.
  EXPECT_EQ(LibraryCellTextColor(lcArtist, true, true, normal), kDerivedTagTextColor);
  EXPECT_EQ(LibraryCellTextColor(lcTitle, true, true, normal), kDerivedTagTextColor);
  EXPECT_EQ(LibraryCellTextColor(lcAlbum, true, true, normal), normal);
  EXPECT_EQ(LibraryCellTextColor(lcArtist, true, false, normal), normal);
  EXPECT_EQ(LibraryCellTextColor(lcArtist, false, true, normal), normal);
}

/// A model whose entries come from a counting loader.
class LibraryRowsModel : public ::testing::Test {
protected:
  void SetUp() override {
    // The loader logs each id it serves. It gives each track a duration of id seconds. It leaves
    // track 2 without an artist, so its tags come from the file name, and it marks track 3
    // disabled.
    FRows.SetEntryLoader([this](int64_t id, const QString& fn) {
      Loads << id;
      TPlaylistEntry e;
      e.Filename = fn;
      e.Duration = 1000 * int(id);
      if (id != 2) e.Artist = u"Artist "_s + QString::number(id);
      e.DisableSong = id == 3;
      return e;
    });
    QVector<TLibraryTrack> tracks;
    // Rows 0 to 3 hold tracks 1 to 4, named "Band i - Song i".
    for (int i = 1; i <= 4; ++i) tracks.append({i, QStringLiteral("/m/Band %1 - Song %1.mp3").arg(i)});
    FRows.SetTracks(tracks);
  }
  TLibraryRows FRows;
  QList<int64_t> Loads;
};

TEST_F(LibraryRowsModel, AnEntryLoadsOnItsFirstTextAndStaysUntilDropped) {
  { QAbstractItemModelTester tester(&FRows, QAbstractItemModelTester::FailureReportingMode::Fatal); }
  for (int r = 0; r < 4; ++r) FRows.DropEntry(r);  // whatever the tester read
  ASSERT_EQ(FRows.LoadedCount(), 0);
  Loads.clear();
  EXPECT_FALSE(FRows.IsLoaded(1));
  // The position column reads one past the row, 2 for row 1, without calling the loader.
  EXPECT_EQ(FRows.data(FRows.index(1, lcNumber), Qt::DisplayRole).toString(), u"2"_s);
  EXPECT_TRUE(Loads.isEmpty());  // the position needs no entry

  EXPECT_EQ(FRows.data(FRows.index(0, lcArtist), Qt::DisplayRole).toString(), u"Artist 1"_s);
  EXPECT_EQ(FRows.data(FRows.index(0, lcDuration), Qt::DisplayRole).toString(), u"00:01"_s);
  // The artist and duration reads of row 0 share one load.
  EXPECT_EQ(Loads, QList<int64_t>{1});
  EXPECT_TRUE(FRows.IsLoaded(0));
  EXPECT_FALSE(FRows.IsLoaded(1));

  // Row 2 has no artist and no title: both come from its file name.
  EXPECT_EQ(FRows.data(FRows.index(1, lcTitle), Qt::DisplayRole).toString(), u"Song 2"_s);
  EXPECT_TRUE(FRows.data(FRows.index(1, lcTitle), TLibraryRows::DerivedRole).toBool());
  EXPECT_FALSE(FRows.data(FRows.index(0, lcTitle), TLibraryRows::DerivedRole).toBool());
  // The derived and disabled roles need the entry as well, so these reads load tracks 2 and 3.
  EXPECT_TRUE(FRows.data(FRows.index(2, lcArtist), TLibraryRows::DisabledRole).toBool());

  FRows.DropEntry(0);
  EXPECT_FALSE(FRows.IsLoaded(0));
  (void)FRows.data(FRows.index(0, lcArtist), Qt::DisplayRole);
  // After the drop, the same cell loads track 1 again, so it appears twice in the log.
  EXPECT_EQ(Loads, (QList<int64_t>{1, 2, 3, 1}));
}

TEST_F(LibraryRowsModel, ANewResultKeepsTheEntriesOfTracksAlreadyReadOnlyWhenAsked) {
  (void)FRows.LoadEntry(1);  // track 2, derived
  (void)FRows.LoadEntry(2);  // track 3
  Loads.clear();
  // The true flag keeps cached entries by track id, wherever the id lands in the new order. Tracks
  // 3 and 2 move to rows 0 and 1 already loaded. The new track 9 stays unloaded, and nothing is
  // read again.
  FRows.SetTracks({{3, u"/m/3.mp3"_s}, {2, u"/m/2.mp3"_s}, {9, u"/m/9.mp3"_s}}, true);
  EXPECT_EQ(FRows.LoadedCount(), 2);
  EXPECT_TRUE(FRows.IsLoaded(0) && FRows.IsLoaded(1));
  EXPECT_FALSE(FRows.IsLoaded(2));
  // The derived mark moves with the kept entry.
  EXPECT_TRUE(FRows.Row(1).Derived);
  EXPECT_EQ(FRows.index(0, lcArtist).data().toString(), u"Artist 3"_s);
  EXPECT_TRUE(Loads.isEmpty());
  // Without the flag, every cached entry is discarded, even for track 3, which is still in the
  // list.
  FRows.SetTracks({{3, u"/m/3.mp3"_s}});
  EXPECT_FALSE(FRows.IsLoaded(0));
  EXPECT_EQ(FRows.LoadedCount(), 0);
}

TEST_F(LibraryRowsModel, ALargeResultKeepsItsEntriesWhileTheOldRowsAreFreedAside) {
  QVector<TLibraryTrack> tracks;
  // This result is large enough that the replaced rows are freed on a worker thread.
  for (int i = 1; i <= 6000; ++i) tracks.append({i, QStringLiteral("/m/%1.mp3").arg(i)});
  FRows.SetTracks(tracks);
  (void)FRows.LoadEntry(10);    // track 11
  (void)FRows.LoadEntry(5000);  // track 5001
  Loads.clear();
  std::reverse(tracks.begin(), tracks.end());
  // After the reversal, track 11 sits at row 5989 and track 5001 at row 999. Their entries follow
  // them there.
  FRows.SetTracks(tracks, true);  // the old 6000 rows go to a worker
  // The checks run only after every job in the global pool has finished.
  QThreadPool::globalInstance()->waitForDone();
  // The list passed in is still in its reversed order, not emptied or reordered by the call.
  EXPECT_EQ(tracks.first().FN, u"/m/6000.mp3"_s);  // the caller's list is left whole
  EXPECT_EQ(FRows.LoadedCount(), 2);
  ASSERT_TRUE(FRows.IsLoaded(5989) && FRows.IsLoaded(999));
  EXPECT_EQ(FRows.Row(5989).FileName, u"/m/11.mp3"_s);
  EXPECT_EQ(FRows.index(5989, lcArtist).data().toString(), u"Artist 11"_s);
  EXPECT_EQ(FRows.index(999, lcArtist).data().toString(), u"Artist 5001"_s);
  EXPECT_EQ(FRows.Row(0).FileName, u"/m/6000.mp3"_s);
  EXPECT_TRUE(Loads.isEmpty());
}

TEST_F(LibraryRowsModel, TrimmingKeepsTheRowsInViewAndBoundsTheRest) {
  QVector<TLibraryTrack> tracks;
  for (int i = 1; i <= 1000; ++i) tracks.append({i, QStringLiteral("/m/%1.mp3").arg(i)});
  FRows.SetTracks(tracks);
  // Every one of the 1000 rows is loaded before trimming.
  for (int r = 0; r < 1000; ++r) (void)FRows.LoadEntry(r);
  FRows.TrimLoaded(500, 520, 2000);  // under the limit: nothing goes
  EXPECT_EQ(FRows.LoadedCount(), 1000);
  // With a limit of 100, the count drops to 100 or fewer. Rows 500 to 520, the ones in view, all
  // stay loaded.
  FRows.TrimLoaded(500, 520, 100);
  EXPECT_LE(FRows.LoadedCount(), 100);
  for (int r = 500; r <= 520; ++r) EXPECT_TRUE(FRows.IsLoaded(r)) << r;
}

TEST_F(LibraryRowsModel, DraggedRowsCarryTheirFiles) {
  // The indexes cover rows 2, 0 and 2. The data yields one URL per row, ordered by row, so row 0
  // comes first. The caller owns the returned object.
  std::unique_ptr<QMimeData> mime(FRows.mimeData({FRows.index(2, 0), FRows.index(0, 3), FRows.index(2, 5)}));
  ASSERT_NE(mime, nullptr);
  const QList<QUrl> urls = mime->urls();
  ASSERT_EQ(urls.size(), 2);
  EXPECT_EQ(urls[0].toLocalFile(), u"/m/Band 1 - Song 1.mp3"_s);
  EXPECT_EQ(urls[1].toLocalFile(), u"/m/Band 3 - Song 3.mp3"_s);
  // An empty index list gives no data object.
  EXPECT_EQ(FRows.mimeData({}), nullptr);
}

}  // namespace
