/*
 * Exercises TTrackListCommon::LoadTrackList, which reads a reference of the form "<source>*<flag>"
 * and fills a string list from a folder, a playlist file or a named library in the track database.
 * Each test gets a temporary folder holding a small music tree and a data folder of its own,
 * swapped in by SetUp and restored by TearDown. The later tests cover three things: the diagnostic
 * log that a marker file in the data folder turns on, the base operations this source refuses, and
 * the global source that InitTrackListSource registers for the process ad context.
 */
#include "TrackListBase.h"

#include <gtest/gtest.h>

#include <QDir>

#include "ad_context.h"
#include "foundation/com_paths.h"
#include "store/db_sqlite.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;

/// A folder of files and a data folder of its own for each test.
class TrackListTest : public ::testing::Test {
protected:
  // The previous data folder is saved before it is replaced, and the new one is created on disk.
  // The music tree has two top-level mp3s whose names sort differently by text and by number, a
  // non-playable jpg, and files one and two levels down.
  void SetUp() override {
    FOldDataFolder = DataFolder();
    SetDataFolder(FDir.File(u"data"_s));
    QDir().mkpath(DataFolder());
    for (const char* name : {"music/a10.mp3", "music/a2.mp3", "music/cover.jpg", "music/sub/b1.mp3",
                             "music/sub/deep/c1.ogg"})
      Touch(QString::fromLatin1(name));
  }
  // Restoring the saved folder keeps the data folder set here from leaking into later tests.
  void TearDown() override { SetDataFolder(FOldDataFolder); }

  // Parent folders are made first so nested names such as music/sub/deep/c1.ogg can be written;
  // the file is empty and its full path is returned.
  QString Touch(const QString& name) {
    const QString path = FDir.File(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return FDir.Write(name, {});
  }
  // With no name this is the music folder itself with no trailing slash, so Music() + "*1" reads
  // as the folder followed by its flag.
  QString Music(const QString& name = {}) const { return FDir.File(u"music"_s) + (name.isEmpty() ? u""_s : u"/"_s + name); }

  // The target is taken by value so a test can seed it with entries that were there before the
  // load and see what LoadTrackList keeps of them.
  QStringList Load(const QString& reference, QStringList target = {}) {
    TTrackListCommon source;
    source.LoadTrackList(reference, target);
    return target;
  }

  TTestDir FDir;
  QString FOldDataFolder;
};

TEST_F(TrackListTest, FolderGivesItsPlayableFilesInLogicalOrder) {
  // Flag 1 reads only the top level: cover.jpg is dropped as not playable, and a2 comes before a10
  // because the order compares the numbers rather than the characters.
  EXPECT_EQ(Load(Music() + u"*1"_s), (QStringList{Music(u"a2.mp3"_s), Music(u"a10.mp3"_s)}));
  // Flag 4 walks every depth; the other flags do not change the files.
  const QStringList all{Music(u"a2.mp3"_s), Music(u"a10.mp3"_s), Music(u"sub/b1.mp3"_s),
                        Music(u"sub/deep/c1.ogg"_s)};
  EXPECT_EQ(Load(Music() + u"*4"_s), all);
  EXPECT_EQ(Load(Music() + u"*D"_s), all);
  // Appended to what the list held, then the whole list is sorted.
  EXPECT_EQ(Load(Music() + u"*0"_s, {Music(u"a3.mp3"_s)}),
            (QStringList{Music(u"a2.mp3"_s), Music(u"a3.mp3"_s), Music(u"a10.mp3"_s)}));
}

TEST_F(TrackListTest, PlaylistReplacesTheListWithItsPlayableEntries) {
  const QString pl = FDir.Write(u"music/list.m3u8"_s,
                                "\xEF\xBB\xBF#EXTM3U\r\na10.mp3\r\ncover.jpg\r\nhttp://radio/stream\r\n"
                                "sub/b1.mp3\r\n");
  // The seeded /old.mp3 is gone, and of the four entries after the header only the two local mp3s
  // remain, resolved against the playlist's own folder; the picture and the http address are
  // dropped.
  EXPECT_EQ(Load(pl + u"*1"_s, {u"/old.mp3"_s}), (QStringList{Music(u"a10.mp3"_s), Music(u"sub/b1.mp3"_s)}));
  // A missing playlist yields nothing, not the list that was there.
  EXPECT_EQ(Load(FDir.File(u"gone.m3u"_s) + u"*0"_s, {u"/old.mp3"_s}), QStringList());
}

TEST_F(TrackListTest, OtherSourcesAddNothing) {
  const QStringList before{u"/old.mp3"_s};
  // An empty reference, a single file, a path that does not exist and a library with no database
  // installed each leave the seeded list as it was.
  for (const QString& ref : {QString(), Music(u"a2.mp3"_s) + u"*0"_s, FDir.File(u"nothing"_s) + u"*1"_s,
                             u"library:Jingles*1"_s /* no track database */})
    EXPECT_EQ(Load(ref, before), before) << ref.toStdString();
}

TEST_F(TrackListTest, LibrarySourceReadsTheTrackDatabase) {
  TdmSQLite db;
  db.Connect(FDir.File(u"tracks.db"_s));
  int jingles = -1, other = -1;
  ASSERT_TRUE(db.LibraryCreate(u"Jingles"_s, jingles));
  ASSERT_TRUE(db.LibraryCreate(u"x' OR '1'='1"_s, other));
  ASSERT_TRUE(db.LibraryAddTrack(jingles, 1, u"/j/One.mp3"_s));
  ASSERT_TRUE(db.LibraryAddTrack(jingles, 2, u"/j/notes.txt"_s));
  ASSERT_TRUE(db.LibraryAddTrack(jingles, 3, u"/j/Two.wav"_s));
  ASSERT_TRUE(db.LibraryAddTrack(other, 4, u"/o/x.mp3"_s));
  // The test database is installed for the whole process and the previous pointer kept, so the one
  // in place before can be put back once the checks are done.
  TdmSQLite* const old = dmSQLite.exchange(&db);

  // notes.txt is skipped as not playable, leaving the two audio tracks of Jingles.
  EXPECT_EQ(Load(u"library:Jingles*1"_s), (QStringList{u"/j/One.mp3"_s, u"/j/Two.wav"_s}));
  // The prefix is exact: this names a folder or playlist, and there is none.
  EXPECT_EQ(Load(u"Library:Jingles*1"_s), QStringList());
  EXPECT_EQ(Load(u"library:Nope*0"_s), QStringList());
  // A name is a name, whatever it holds.
  EXPECT_EQ(Load(u"library:x' OR '1'='1*0"_s), QStringList{u"/o/x.mp3"_s});
  // The quoted tail alone matches no library, so the list stays empty rather than holding every
  // track.
  EXPECT_EQ(Load(u"library:' OR '1'='1*0"_s), QStringList());
  dmSQLite.store(old);
}

TEST_F(TrackListTest, DiagnosticLogOnlyWithItsMarkerFile) {
  // DataFolder() is joined with no separator, so it is expected to end with one.
  const QString logFile = DataFolder() + u"Log/tracklistlog.txt"_s;
  (void)Load(Music() + u"*0"_s);
  EXPECT_FALSE(QFile::exists(logFile));

  // Creating the marker file in the data folder turns logging on for the loads that follow.
  Touch(u"data/tracklistlog"_s);
  const QString pl = FDir.Write(u"music/l.m3u"_s, "a2.mp3\r\ncover.jpg\r\n");
  {
    TTrackListCommon source;
    QStringList target;
    // The folder now holds six entries, the five from SetUp plus l.m3u, which the log shows as
    // srcsize 6; the deep walk keeps four playable files.
    source.LoadTrackList(Music() + u"*4"_s, target);
    // The playlist has two lines and yields one item, since cover.jpg is not playable.
    source.LoadTrackList(pl + u"*0"_s, target);
    // An empty reference logs only its entry line, with no size or item count.
    source.LoadTrackList(QString(), target);
    source.InvalidateTL(u"x*1"_s);
  }
  const QByteArray bytes = TTestDir::Read(logFile);
  // The log starts with the UTF-8 byte-order mark and ends every line with CRLF, so splitting
  // leaves one empty string after the last line.
  ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  QStringList lines = QString::fromUtf8(bytes.mid(3)).split(u"\r\n"_s);
  ASSERT_EQ(lines.takeLast(), QString());
  // Each line opens with a bracketed prefix; everything up to the first "] " is cut off so only
  // the message is compared.
  for (QString& l : lines) {
    ASSERT_TRUE(l.startsWith(u'[')) << l.toStdString();
    l = l.mid(l.indexOf(u"] "_s) + 2);
  }
  const QString dir = Music() + u"*4"_s, list = pl + u"*0"_s;
  EXPECT_EQ(lines, (QStringList{u"LoadTL-in [%1]"_s.arg(dir), u"LoadTL [%1] srcsize(dir): 6"_s.arg(dir),
                                u"LoadTL-out [%1] items: 4"_s.arg(dir), u"LoadTL-in [%1]"_s.arg(list),
                                u"LoadTL [%1] srcsize(pl): 2"_s.arg(list), u"LoadTL-out [%1] items: 1"_s.arg(list),
                                u"LoadTL-in []"_s, u"InvalidateTL [x*1]"_s}));
}

TEST_F(TrackListTest, BaseOperationsAsThisProgramAnswersThem) {
  TTrackListCommon source;
  // Runs a call and returns the message of the ENotImplemented it throws, or "no error" if it
  // returns normally.
  const auto nameOf = [](auto&& call) {
    try {
      call();
    } catch (const ENotImplemented& e) {
      return e.Message();
    }
    return u"no error"_s;
  };
  EXPECT_EQ(nameOf([&] { (void)source.GetNextTrack(u"x*1"_s, true, true); }), u"GetNextTrack"_s);
  EXPECT_EQ(nameOf([&] { (void)source.PeekNextTrack(u"x*1"_s); }), u"PeekNextTrack"_s);
  EXPECT_EQ(nameOf([&] { (void)source.GetAnyTrack(u"x*1"_s); }), u"GetAnyTrack"_s);
  EXPECT_EQ(nameOf([&] { source.GetNextTrackThrd(1, u"x*1"_s, false, true); }), u"GetNextTrackThrd"_s);
  // The queries that do not throw answer with empty values: nothing is selected, and both serial
  // numbers are 0 until a callback supplies one.
  EXPECT_FALSE(source.TrackSelected(u"x*1"_s));
  EXPECT_EQ(source.GetTLSerialNumber(u"x*1"_s), 0);
  EXPECT_EQ(source.GetSerialNumber(), 0);
  source.SetSerialCallback([] { return 17; });
  EXPECT_EQ(source.GetSerialNumber(), 17);
}

TEST_F(TrackListTest, StartUpRegistersTheSourceWithTheExportAndKeepsOtherServices) {
  // Only the duration service is given, returning 1234 for any file; the other three are left
  // empty.
  SetProcessAdServices({[](const QString&) { return int64_t(1234); }, {}, {}, {}});
  InitTrackListSource();
  ASSERT_NE(TrackListSource(), nullptr);
  TAdContext c = ProcessAdContext();
  QStringList target;
  // The context's track list goes through the registered source, and flag 0 here gives the two
  // top-level tracks.
  c.TrackList(Music() + u"*0"_s, target);
  EXPECT_EQ(target, (QStringList{Music(u"a2.mp3"_s), Music(u"a10.mp3"_s)}));
  EXPECT_EQ(c.DurationMs(u"a"_s), 1234);

  DoneTrackListSource();
  EXPECT_EQ(TrackListSource(), nullptr);
  // A context taken after DoneTrackListSource has no track list, while the duration service set
  // earlier still answers.
  c = ProcessAdContext();
  EXPECT_THROW(c.TrackList(Music() + u"*0"_s, target), Exception);
  EXPECT_EQ(c.DurationMs(u"a"_s), 1234);
  // The services are cleared so later tests start without them.
  SetProcessAdServices({});
}

}  // namespace
