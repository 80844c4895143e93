/*
 * Tests the export of library tracks to M3U8 and CSV playlists, sending a selection to a host
 * player through a temporary playlist, and building the print page from an HTML template. The
 * formatting helpers are checked on their own. The rest runs on ExportTest, which points the data
 * folder at a temporary directory, opens an SQLite track database there and creates one library,
 * so tracks added through Add exist only in the database. Written files are compared byte for
 * byte, so the leading byte order mark, CRLF separators and the missing line end after the last
 * line are all part of each expectation.
 */
#include "cb_export.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLocale>

#include "foundation/com_paths.h"
#include "library_rows.h"
#include "platform/winmsg/winmsg_messages.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "support/hostsim_client.h"
#include "support/temp_dir.h"

namespace cb_export_test {

namespace {

using namespace Qt::StringLiterals;

// The UTF-8 byte order mark that every written playlist and print page is expected to begin with.
const QByteArray kBom("\xEF\xBB\xBF");

// Only file name, artist and title are set; every other field keeps its default, which the CSV
// tests expect as empty or zero columns.
TPlaylistEntry Track(const QString& fn, const QString& artist, const QString& title) {
  TPlaylistEntry e;
  e.Filename = fn;
  e.Artist = artist;
  e.Title = title;
  return e;
}

/// A data folder with the track database on SQLite and a library whose
/// tracks are stored in the database (their files do not exist).
class ExportTest : public ::testing::Test {
protected:
  // Order matters: the data folder is set before DataFolder() is read for the database's user
  // directory, and the library is created only after the database answers a ping.
  void SetUp() override {
    InitStoreUnits();
    SetDataFolder(FDir.Path() + u'/');
    TDatabaseParams p;
    p.Init();
    p.DBPath = FDir.File(u"tracks.db"_s);
    p.UsrDir = DataFolder();
    InitAdditionalInfoStorage(aiSQLite, p);
    ASSERT_TRUE(Db()->PingResult());
    ASSERT_TRUE(Db()->LibraryCreate(u"Main"_s, FLibrary));
  }
  void TearDown() override {
    // CsvFileBytesInACommaDecimalLocale changes the default locale, so it is put back here to keep
    // later tests on the C locale.
    QLocale::setDefault(QLocale::c());
    DoneStoreUnits();  // its log writes into the folder: closed before the folder goes
  }

  // Every database call in these tests goes through this atomic dmSQLite pointer.
  static TdmSQLite* Db() { return dmSQLite.load(); }

  /// Adds the track to the library with its tags in the cache and its
  /// information in the database; returns its id.
  int64_t Add(TPlaylistEntry e) {
    // The true argument asks for an id for a file name the database has not seen; that one id then
    // ties together the library row, the cached tags and the stored parameters.
    const int64_t id = Db()->GetTrackId(e.Filename, true);
    EXPECT_TRUE(Db()->LibraryAddTrack(FLibrary, id, e.Filename));
    // The id is set in the entry before it is cached and stored, so both copies carry it.
    e.TrackId = id;
    Db()->CacheSet(e.Filename, id, e, crTag);
    EXPECT_TRUE(Db()->SetTrackParams(id, e));
    return id;
  }

  // Destroyed after TearDown, which closes the store's log first, so the folder is removed only
  // when nothing writes into it.
  TTestDir FDir;
  // Stays -1 until LibraryCreate fills it in SetUp.
  int FLibrary = -1;
};

// Only a final .csv extension, in any case and with any folder, selects CSV; .txt, no extension,
// or .csv followed by .m3u8 all fall back to M3U8.
TEST(ExportFormatTest, TheExtensionDecidesTheKind) {
  const struct {
    const char* Name;
    TExportKind Kind;
  } cases[] = {{"LIST.CSV", ekCSV}, {"/a/list.csv", ekCSV}, {"list.txt", ekM3U8},
               {"list.m3u8", ekM3U8}, {"list.csv.m3u8", ekM3U8}, {"listcsv", ekM3U8}};
  for (const auto& c : cases) EXPECT_EQ(ExportKindOf(QString::fromLatin1(c.Name)), c.Kind) << c.Name;
}

// Fields are quoted for commas, spaces, tabs or quotes, with inner quotes doubled. A leading =, +,
// - or @ gets an apostrophe in front and the field is quoted, so a spreadsheet keeps it as text;
// an = inside the field, as in a=b, changes nothing, and an empty string stays empty.
TEST(ExportFormatTest, CsvFieldsAreQuotedOnlyWhenNeededAndFormulasStayText) {
  const struct {
    QString In;
    QString Out;
  } cases[] = {
      {u"plain"_s, u"plain"_s},
      {QString(), QString()},
      {u"a, b"_s, u"\"a, b\""_s},
      {u"two words"_s, u"\"two words\""_s},
      {u"say \"hi\""_s, u"\"say \"\"hi\"\"\""_s},
      {u"tab\there"_s, u"\"tab\there\""_s},
      {u"=HYPERLINK(\"x\")"_s, u"\"'=HYPERLINK(\"\"x\"\")\""_s},
      {u"+1"_s, u"\"'+1\""_s},
      {u"-2"_s, u"\"'-2\""_s},
      {u"@SUM(A1)"_s, u"\"'@SUM(A1)\""_s},
      {u"a=b"_s, u"a=b"_s},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.In), c.Out) << c.In.toStdString();
}

// Durations are in milliseconds: 0 or less shows en-dash placeholders, 65000 is 1 min 5 s shown as
// 01:05 with a padded minute, and 3725000 is 1 h 2 min 5 s shown as 1:02:05 with an unpadded hour.
TEST(ExportFormatTest, DurationsAsTheListShowsThem) {
  EXPECT_EQ(ExportDurationText(0), u"\u2013\u2013:\u2013\u2013"_s);
  EXPECT_EQ(ExportDurationText(-5), u"\u2013\u2013:\u2013\u2013"_s);
  EXPECT_EQ(ExportDurationText(65000), u"01:05"_s);
  EXPECT_EQ(ExportDurationText(3725000), u"1:02:05"_s);
}

TEST_F(ExportTest, M3u8FileBytes) {
  TPlaylistFileWriter w;
  const QString fn = FDir.File(u"out.m3u8"_s);
  ASSERT_TRUE(w.Open(fn, ekM3U8));
  w.Add(Track(u"/music/a b.mp3"_s, {}, {}));
  w.Add(Track(u"/music/\u00e9t\u00e9.flac"_s, {}, {}));
  ASSERT_TRUE(w.Close());
  // Header, then one path per line with CRLF between lines and none after the last; spaces are not
  // quoted and the accented name is written as plain UTF-8.
  EXPECT_EQ(TTestDir::Read(fn), kBom + "#EXTM3U\r\n/music/a b.mp3\r\n/music/\xC3\xA9t\xC3\xA9.flac");
}

// A line feed or carriage return in a name would break the file into extra playlist lines, so such
// entries are left out, reported by Skipped() in the order added and not counted by Written().
TEST_F(ExportTest, M3u8LeavesOutNamesWithControlCharacters) {
  TPlaylistFileWriter w;
  const QString fn = FDir.File(u"out.m3u8"_s);
  ASSERT_TRUE(w.Open(fn, ekM3U8));
  w.Add(Track(u"/music/ok.mp3"_s, {}, {}));
  w.Add(Track(u"/music/evil.mp3\nstop"_s, {}, {}));
  w.Add(Track(u"/music/cr\r.mp3"_s, {}, {}));
  w.Add(Track(u"/music/last.mp3"_s, {}, {}));
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(TTestDir::Read(fn), kBom + "#EXTM3U\r\n/music/ok.mp3\r\n/music/last.mp3");
  EXPECT_EQ(w.Skipped(), (QStringList{u"/music/evil.mp3\nstop"_s, u"/music/cr\r.mp3"_s}));
  EXPECT_EQ(w.Written(), 2);
}

TEST_F(ExportTest, CsvFileBytesInACommaDecimalLocale) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  TPlaylistEntry e = Track(u"/music/one.mp3"_s, u"=cmd|' /C calc'!A0"_s, u"Hello, \"World\"\tTab"_s);
  e.Album = u"Album"_s;
  e.Year = u"1999"_s;
  e.Genre = u"Pop"_s;
  // 3725000 ms appears below as 1:02:05 in the duration column.
  e.Duration = 3725000;
  e.Bitrate = 320;
  e.Gender = 2;
  e.PlayCount = 7;
  e.Rating = 4;
  e.Level = -1.5;
  e.ExtW().BPM = u"128"_s;
  e.ExtW().Language = u"en"_s;
  e.ExtW().TagsList = u"Calm\tRock"_s;
  e.ExtW().DateAdded = u"2024-05-01 10:00:00"_s;
  e.ExtW().AlbumArtist = u"Various"_s;
  e.ExtW().TrackNumber = u"3"_s;
  TPlaylistFileWriter w;
  const QString fn = FDir.File(u"out.csv"_s);
  ASSERT_TRUE(w.Open(fn, ekCSV));
  w.Add(e);
  w.Add(Track(u"/music/two.mp3"_s, u"B"_s, u"T"_s));
  ASSERT_TRUE(w.Close());
  // The header is the fixed column order. The German locale turns the level -1.5 into -1,5, quoted
  // for its comma, while the other numbers are unchanged. The artist with a leading = gets the
  // apostrophe, and the title with a comma, quotes and a tab is quoted. The second row shows the
  // defaults: en-dash duration, zeros for gender, playcount and rating, and 0,0 for the level.
  const QByteArray expected =
      kBom +
      "artist,title,album,year,comment,genre,filename,duration,bitrate,BPM,gender,language,playcount,tags,rating,"
      "dateadded,lastplayed,level,albumartist,composer,copyright,tracknumber\r\n"
      "\"'=cmd|' /C calc'!A0\",\"Hello, \"\"World\"\"\tTab\",Album,1999,,Pop,/music/one.mp3,1:02:05,320,128,2,en,7,"
      "\"Calm\tRock\",4,\"2024-05-01 10:00:00\",,\"-1,5\",Various,,,3\r\n"
      "B,T,,,,,/music/two.mp3,\xE2\x80\x93\xE2\x80\x93:\xE2\x80\x93\xE2\x80\x93,,,0,,0,,0,,,\"0,0\",,,,";
  EXPECT_EQ(TTestDir::Read(fn), expected);
}

TEST_F(ExportTest, AFileThatCannotBeCreatedGivesTheErrorText) {
  QString error;
  // The file cannot be created in a folder that does not exist, so the call fails and the error
  // text both names the file and ends with the create-error tag.
  EXPECT_FALSE(SaveAsPlaylist({nullptr, {}, FLibrary}, FDir.File(u"missing/dir/out.m3u8"_s), error, false));
  EXPECT_TRUE(error.endsWith(u"[EFCreateError]"_s)) << error.toStdString();
  EXPECT_TRUE(error.contains(u"out.m3u8"_s)) << error.toStdString();
}

// Tracks are added as c, a, b, which is the database order the whole export follows. The selection
// export instead reads entries through the row loader (artist Listed) in the order of the indexes
// {1, 0}: row 1 is c, row 0 is b.
TEST_F(ExportTest, WholeLibraryInDatabaseOrderAndSelectionInListOrder) {
  for (const char* name : {"c", "a", "b"})
    Add(Track(u"/music/"_s + QLatin1String(name) + u".mp3"_s, u"Artist "_s + QLatin1String(name), u"T"_s));
  // The list shows only two of them, sorted the other way: the whole
  // export ignores that.
  TLibraryRows rows;
  rows.SetEntryLoader([](int64_t id, const QString& fn) {
    TPlaylistEntry e = Track(fn, u"Listed"_s, u"T"_s);
    e.TrackId = id;
    return e;
  });
  rows.SetTracks({{3, u"/music/b.mp3"_s}, {1, u"/music/c.mp3"_s}});
  const QString whole = FDir.File(u"whole.m3u8"_s), selected = FDir.File(u"sel.csv"_s);
  QString error;
  ASSERT_TRUE(SaveAsPlaylist({&rows, {1, 0}, FLibrary}, whole, error, false)) << error.toStdString();
  EXPECT_EQ(TTestDir::Read(whole), kBom + "#EXTM3U\r\n/music/c.mp3\r\n/music/a.mp3\r\n/music/b.mp3");
  ASSERT_TRUE(SaveAsPlaylist({&rows, {1, 0}, FLibrary}, selected, error, true)) << error.toStdString();
  // Splitting on LF gives the header and two track lines, because the last line has no line end.
  const QList<QByteArray> lines = TTestDir::Read(selected).split('\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[1].startsWith("Listed,T,,,,,/music/c.mp3,")) << lines[1].constData();
  EXPECT_TRUE(lines[2].startsWith("Listed,T,,,,,/music/b.mp3,")) << lines[2].constData();
}

TEST_F(ExportTest, TheWholeLibraryAndTheSelectionExportTheSameValues) {
  TPlaylistEntry e = Track(u"/music/a.mp3"_s, u"A"_s, u"T"_s);
  e.Level = 14.2;
  e.PlayCount = 5;
  e.ExtW().BPM = u"120"_s;
  e.ExtW().TrackNumber = u"3"_s;
  e.ExtW().AlbumArtist = u"Various"_s;
  e.ExtW().Composer = u"Someone"_s;
  e.ExtW().Copyright = u"(c) 1999"_s;
  e.TrackId = Add(e);
  TLibraryRows rows;
  rows.SetEntryLoader([e](int64_t, const QString&) { return e; });
  rows.SetTracks({{e.TrackId, e.Filename}});
  const QString whole = FDir.File(u"whole.csv"_s), selected = FDir.File(u"sel.csv"_s);
  QString error;
  ASSERT_TRUE(SaveAsPlaylist({&rows, {0}, FLibrary}, whole, error, false)) << error.toStdString();
  ASSERT_TRUE(SaveAsPlaylist({&rows, {0}, FLibrary}, selected, error, true)) << error.toStdString();
  const QList<QByteArray> lines = TTestDir::Read(whole).split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[1], CsvTrackLine(e).toUtf8());
  EXPECT_TRUE(lines[1].contains(",14.2,Various,Someone,\"(c) 1999\",3")) << lines[1].constData();
  EXPECT_EQ(TTestDir::Read(whole), TTestDir::Read(selected));
}

// ---- The host ----

TEST_F(ExportTest, AStoppedExportLeavesNoFile) {
  QVector<TLibraryTrack> listed;
  for (const char* name : {"a", "b", "c"}) {
    const QString fn = u"/music/"_s + QLatin1String(name) + u".mp3"_s;
    listed.append({Add(Track(fn, u"Artist"_s, u"T"_s)), fn});
  }
  TLibraryRows rows;
  rows.SetEntryLoader([](int64_t id, const QString& fn) {
    TPlaylistEntry e = Track(fn, u"Listed"_s, u"T"_s);
    e.TrackId = id;
    return e;
  });
  rows.SetTracks(listed);
  for (const bool selected : {false, true}) {
    SCOPED_TRACE(selected ? "selection" : "whole library");
    const QString fn = FDir.File(u"stopped.m3u8"_s);
    QString error;
    int asked = 0;
    // The step gets the count of tracks done and returns whether to go on. With done < 1 the first
    // call (0) passes and the second (1) stops, so it is asked exactly twice, the result is false
    // with the cancel text, and no partial file is left.
    EXPECT_FALSE(SaveAsPlaylist({&rows, {0, 1, 2}, FLibrary}, fn, error, selected, nullptr,
                                [&](int done) { return ++asked, done < 1; }));
    EXPECT_EQ(error, ExportCancelledText());
    EXPECT_FALSE(QFileInfo::exists(fn));
    EXPECT_EQ(asked, 2) << "nothing is asked once stopped";
    // A step that lets it go counts every track.
    int last = -1;
    ASSERT_TRUE(SaveAsPlaylist({&rows, {0, 1, 2}, FLibrary}, fn, error, selected, nullptr,
                               [&](int done) { return last = done, true; }));
    // A step that always goes on sees all three tracks done on its last call.
    EXPECT_EQ(last, 3);
  }
}

class SendTest : public ExportTest {
protected:
  TLibraryRows FRows;
  void SetUp() override {
    ExportTest::SetUp();
    FRows.SetEntryLoader([](int64_t id, const QString& fn) {
      TPlaylistEntry e = Track(fn, {}, {});
      e.TrackId = id;
      return e;
    });
    // The middle name holds a CR LF, so every send skips it from the temporary playlist.
    FRows.SetTracks({{1, u"/music/one.mp3"_s}, {2, u"/music/bad\r\nstop.mp3"_s}, {3, u"/music/three.mp3"_s}});
  }
};

TEST_F(SendTest, AReadyHostLoadsTheFileWrittenBeforeTheMessage) {
  THostSimClient host({}, FDir.Path());
  ASSERT_TRUE(host.Start());
  QString error;
  QStringList skipped;
  // Indexes {2, 1, 0} are written in that order minus the skipped row, so three comes before one.
  // The host first gets the ready query, then the load message carrying the insert position 3 as
  // lParam, and the file is already complete when that message arrives.
  EXPECT_EQ(SendSelectionToHost({&FRows, {2, 1, 0}, FLibrary}, host.Handle(), 3, error, &skipped), srSent);
  ASSERT_TRUE(host.WaitForEntries(2));
  const QList<QJsonObject> got = host.Received();
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0].value(u"name"_s).toString(), u"MSG_QUERY_READY"_s);
  EXPECT_EQ(got[1].value(u"name"_s).toString(), u"MSG_LOAD_TEMP_PLAYLIST"_s);
  EXPECT_EQ(got[1].value(u"wParam"_s).toInteger(), 1);
  EXPECT_EQ(got[1].value(u"lParam"_s).toInteger(), 3);
  EXPECT_EQ(THostSimClient::FileContent(got[1]), kBom + "#EXTM3U\r\n/music/three.mp3\r\n/music/one.mp3");
  EXPECT_EQ(skipped, QStringList{u"/music/bad\r\nstop.mp3"_s});
}

TEST_F(SendTest, AHostThatIsNotReadyOrAbsentGetsOnlyTheFile) {
  // The host is set up with a ready value of 5, which SendSelectionToHost reports as srNotReady:
  // only the query arrives, yet the temporary playlist is still written. The second call, with
  // handle 0, also gives srNotReady and rewrites the same file with the new selection.
  THostSimClient host(QJsonObject{{u"ready"_s, 5}}, FDir.Path());
  ASSERT_TRUE(host.Start());
  QString error;
  EXPECT_EQ(SendSelectionToHost({&FRows, {0}, FLibrary}, host.Handle(), 2, error), srNotReady);
  ASSERT_TRUE(host.WaitForEntries(1));
  ASSERT_EQ(host.Received().size(), 1);
  EXPECT_EQ(host.Received()[0].value(u"name"_s).toString(), u"MSG_QUERY_READY"_s);
  EXPECT_EQ(TTestDir::Read(TempPlaylistFile()), kBom + "#EXTM3U\r\n/music/one.mp3");

  EXPECT_EQ(SendSelectionToHost({&FRows, {2}, FLibrary}, 0, 2, error), srNotReady);
  EXPECT_EQ(TTestDir::Read(TempPlaylistFile()), kBom + "#EXTM3U\r\n/music/three.mp3");
}

TEST_F(SendTest, AnUnwritableTempFolderIsReported) {
  // A file where the Temp folder should be.
  FDir.Write(u"Temp"_s, "x");
  QString error;
  // With a plain file named Temp in the data folder the temporary playlist cannot be saved, so the
  // result is srNotSaved with a non-empty error; handle 0 means no host is involved.
  EXPECT_EQ(SendSelectionToHost({&FRows, {0}, FLibrary}, 0, 1, error), srNotSaved);
  EXPECT_FALSE(error.isEmpty());
}

TEST(InsertPositionTest, OutOfRangeMeansTheEnd) {
  // Positions 1 to 4 are kept; 0, anything above 4 and negatives become 1, which the send dialog
  // shows as the end of the playlist.
  const int cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}, {7, 1}, {-3, 1}};
  for (const auto& c : cases) EXPECT_EQ(ValidInsertPosition(c[0]), c[1]) << c[0];
}

// ---- The print page ----

class PrintTest : public ExportTest {
protected:
  // BuildPrintPage reads Templates/PrintCratebook.htm from the data folder, so the template is
  // written there.
  void WriteTemplate(const QByteArray& text) {
    QDir().mkpath(FDir.File(u"Templates"_s));
    FDir.Write(u"Templates/PrintCratebook.htm"_s, text);
  }
  QList<int64_t> FIds;
  // The titles hold <, >, & and quotes to check HTML escaping, and a literal %index to check that
  // field text is not expanded as a macro.
  void AddThree() {
    FIds << Add(Track(u"/m/1.mp3"_s, u"Ann & Bo"_s, u"<script>x</script>"_s));
    FIds << Add(Track(u"/m/2.mp3"_s, u"Cy"_s, u"%index \"q\""_s));
    FIds << Add(Track(u"/m/3.mp3"_s, u"Di"_s, u"Three"_s));
  }
};

TEST_F(PrintTest, ThreeTracksEscapedAndNumbered) {
  WriteTemplate("\xEF\xBB\xBF<html><body><table>\r\n<!--LIBRARYLISTITEMSTART-->\r\n"
                "  <tr><td>%index</td><td>%artist</td><td>%title</td></tr>  \r\n"
                "<!--LIBRARYLISTITEMEND-->\r\n</table></body></html>\r\n");
  AddThree();
  QString error;
  ASSERT_EQ(BuildPrintPage(FLibrary, nullptr, error), prOk) << error.toStdString();
  // The block between the markers is repeated once per track with %index, %artist and %title
  // filled in. The item line loses its leading and trailing spaces, each copy ends with CRLF, and
  // the page keeps only one byte order mark although the template has one too.
  EXPECT_EQ(TTestDir::Read(PrintPageFile()),
            kBom + "<html><body><table>\r\n\r\n"
                   "<tr><td>1</td><td>Ann &amp; Bo</td><td>&lt;script&gt;x&lt;/script&gt;</td></tr>\r\n"
                   "<tr><td>2</td><td>Cy</td><td>%index &quot;q&quot;</td></tr>\r\n"
                   "<tr><td>3</td><td>Di</td><td>Three</td></tr>\r\n"
                   "\r\n</table></body></html>\r\n");
}

TEST_F(PrintTest, AFilteredListPrintsOnlyItsTracksNumberedInDatabaseOrder) {
  WriteTemplate("H<!--LIBRARYLISTITEMSTART-->%index:%artist<!--LIBRARYLISTITEMEND-->F");
  AddThree();
  Add(Track(u"/m/4.mp3"_s, u"Ed"_s, u"Four"_s));
  // Only the tracks whose ids are in the set are printed, numbered from 1 in database order (Ann
  // before Di) and not in the set's order; the fourth track is outside the set.
  const QSet<int64_t> ids{FIds[2], FIds[0]};
  QString error;
  ASSERT_EQ(BuildPrintPage(FLibrary, &ids, error), prOk) << error.toStdString();
  // The item follows the start marker on the same line and keeps its first
  // character.
  EXPECT_EQ(TTestDir::Read(PrintPageFile()), kBom + "H\r\n1:Ann &amp; Bo\r\n2:Di\r\nF");
}

TEST_F(PrintTest, AStoppedBuildWritesNoPage) {
  WriteTemplate("<table>\r\n<!--LIBRARYLISTITEMSTART--><tr><td>%title</td></tr><!--LIBRARYLISTITEMEND-->\r\n</table>");
  AddThree();
  QString error;
  // The step stops once done reaches 2, giving prCancelled and no page file. A step that always
  // goes on then reports 3 as its last count.
  EXPECT_EQ(BuildPrintPage(FLibrary, nullptr, error, [](int done) { return done < 2; }), prCancelled);
  EXPECT_FALSE(QFileInfo::exists(PrintPageFile()));
  int last = -1;
  EXPECT_EQ(BuildPrintPage(FLibrary, nullptr, error, [&](int done) { return last = done, true; }), prOk);
  EXPECT_EQ(last, 3);
}

TEST_F(PrintTest, AMissingTemplateOrMarkerIsAnError) {
  QString error;
  // With no template at all the result is prNoTemplate. A template with no markers, only the start
  // marker, or the end marker before the start gives prError with a message.
  EXPECT_EQ(BuildPrintPage(FLibrary, nullptr, error), prNoTemplate);
  for (const QByteArray& bad : {QByteArray("no markers"), QByteArray("<!--LIBRARYLISTITEMSTART-->x"),
                                QByteArray("<!--LIBRARYLISTITEMEND-->x<!--LIBRARYLISTITEMSTART-->")}) {
    WriteTemplate(bad);
    error.clear();
    EXPECT_EQ(BuildPrintPage(FLibrary, nullptr, error), prError) << bad.constData();
    EXPECT_FALSE(error.isEmpty());
  }
}

TEST_F(PrintTest, TheShippedTemplateFillsEveryColumn) {
  // The macro names the folder of the shipped templates, so this test follows whatever template is
  // shipped.
  QFile shipped(QStringLiteral(CRATEBOOK_TEMPLATES_DIR "/PrintCratebook.htm"));
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  WriteTemplate(shipped.readAll());
  TPlaylistEntry e = Track(u"/m/x.mp3"_s, u"Artist"_s, u"Title"_s);
  e.Album = u"Album"_s;
  e.Duration = 61000;
  Add(e);
  QString error;
  ASSERT_EQ(BuildPrintPage(FLibrary, nullptr, error), prOk) << error.toStdString();
  const QString page = QString::fromUtf8(TTestDir::Read(PrintPageFile()));
  // The shipped template starts its row with the number, artist, title and album cells, and none
  // of the listed macros may survive unexpanded, not even year and genre, which are empty here.
  EXPECT_TRUE(page.contains(u"<td class=\"n\">1</td><td>Artist</td><td>Title</td><td>Album</td>"_s))
      << page.toStdString();
  for (const char* macro : {"%index", "%artist", "%title", "%album", "%year", "%genre", "%len"})
    EXPECT_FALSE(page.contains(QLatin1String(macro))) << macro;
}

}  // namespace

}  // namespace cb_export_test
