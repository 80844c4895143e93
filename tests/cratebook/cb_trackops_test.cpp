/*
 * Tests the track file operations: pure helpers for tag lists, lyrics line ends and progress text,
 * then moving, copying, recycling and tag editing against a real store. The parameterized fixture
 * gives each test its own data folder with a SQLite database and two libraries. It keeps per-track
 * information either in the database or in sidecar files, so each TEST_P runs once per storage
 * kind. AddFile puts one file into both libraries with a known Intro and tag list, and Members and
 * Info read library rows and stored information back for the checks. The last test makes one SQL
 * statement fail through SetSqlFaultForTest and checks that files, rows and information stay as
 * they were.
 */
#include "cb_trackops.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "foundation/com_paths.h"
#include "platform/sql_connection.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "support/temp_dir.h"

namespace {

using namespace Qt::StringLiterals;

// Tags are one tab-separated string. The cases show that matching ignores case and an existing
// spelling wins ("rock" stays when "Rock" is added). Empty entries are dropped, duplicates
// collapse to their first spelling, and the result is sorted ignoring case, with " Calm" before
// "Rock" because a space sorts before letters.
TEST(EditTagsListTest, AddAndRemoveIgnoreCaseAndKeepEachNameOnce) {
  const struct {
    QString Before;
    QStringList Tags;
    bool Add;
    QString After;
  } cases[] = {
      {u"rock"_s, {u"Rock"_s}, true, u"rock"_s},
      {QString(), {u"Rock"_s}, true, u"Rock"_s},
      {u"Rock\tCalm"_s, {u"Night"_s, u"calm"_s}, true, u"Calm\tNight\tRock"_s},
      {u"Rock\t\t Calm"_s, {QString()}, true, u" Calm\tRock"_s},
      {u"Calm\trock\tNight"_s, {u"ROCK"_s, u"Jazz"_s}, false, u"Calm\tNight"_s},
      {u"Rock\tRock\trock"_s, {u"Other"_s}, false, u"Rock"_s},
  };
  // Before is printed with a failure so the broken case can be told apart from the others.
  for (const auto& c : cases)
    EXPECT_EQ(EditTagsList(c.Before, c.Tags, c.Add), c.After) << c.Before.toStdString();
}

TEST(TrackOpTextsTest, LyricsAndProgress) {
  // Each of \n, \r\n and a lone \r becomes one \r\n; an existing \r\n is not doubled.
  EXPECT_EQ(LyricsWithCrLf(u"a\nb\r\nc\rd"_s), u"a\r\nb\r\nc\r\nd"_s);
  // The percentage has one decimal: 2 of 3 is 66.666…%, shown as 66.7%, and 0 of 3 still prints
  // 0.0%.
  EXPECT_EQ(ProcessedText(0, 3), u"Processed: 0 of 3 (0.0%)"_s);
  EXPECT_EQ(ProcessedText(2, 3), u"Processed: 2 of 3 (66.7%)"_s);
}

/// The store on SQLite, or with the information in sidecar files, and two
/// libraries holding the same small files.
class TrackOpsTest : public ::testing::TestWithParam<TAddInfoStorageType> {
protected:
  // Each test gets its own data folder from FDir. XDG_DATA_HOME points under FDir, so recycling
  // puts files into FDir/share/Trash and not into the user's trash.
  void SetUp() override {
    InitStoreUnits();
    SetDataFolder(FDir.Path() + u'/');
    qputenv("XDG_DATA_HOME", FDir.File(u"share"_s).toUtf8());
    TDatabaseParams p;
    p.Init();
    p.DBPath = FDir.File(u"tracks.db"_s);
    p.UsrDir = DataFolder();
    // Opens the database at tracks.db and picks where per-track information goes from the test
    // parameter.
    InitAdditionalInfoStorage(GetParam(), p);
    ASSERT_TRUE(Db()->PingResult());
    // Two libraries, so every check can see that an operation updates each library holding the
    // track and not just one.
    ASSERT_TRUE(Db()->LibraryCreate(u"Main"_s, FMain));
    ASSERT_TRUE(Db()->LibraryCreate(u"Other"_s, FOther));
    QDir().mkpath(FDir.File(u"music"_s));
    QDir().mkpath(FDir.File(u"out"_s));
  }
  void TearDown() override {
    // An assertion that ends a test early could leave a fault set, and it would then break the
    // next test's statements.
    SetSqlFaultForTest(QString());
    qunsetenv("XDG_DATA_HOME");
    DoneStoreUnits();  // its log writes into the folder: closed before the folder goes
  }

  static TdmSQLite* Db() { return dmSQLite.load(); }

  /// A file in both libraries with some per-track information.
  QString AddFile(const QString& name, const QString& tags = u"Rock"_s) {
    const QString fn = FDir.Write(u"music/"_s + name, "audio of " + name.toUtf8());
    // true creates the track row when none exists; later lookups pass false, where -1 means no
    // row.
    const int64_t id = Db()->GetTrackId(fn, true);
    EXPECT_TRUE(Db()->LibraryAddTrack(FMain, id, fn));
    EXPECT_TRUE(Db()->LibraryAddTrack(FOther, id, fn));
    TPlaylistEntry e;
    e.Filename = fn;
    e.Intro = 1234;
    e.ExtW().TagsList = tags;
    // trAdd is required in the result, so a store that keeps nothing fails here instead of in a
    // later check.
    EXPECT_TRUE(WriteTrackInfo(fn, e, kWriteInfoOnly).testFlag(trAdd));
    return fn;
  }
  // The read result is ignored; the checks on Intro and the tag list then show whether anything
  // was found.
  static TPlaylistEntry Info(const QString& fn) {
    TPlaylistEntry e;
    (void)ReadTrackInfo(fn, e, kReadInfoOnly);
    return e;
  }
  // Tests compare whole lists, so a stale extra row under any name also fails.
  static QStringList Members(int library) {
    QVector<TLibraryTrack> list;
    EXPECT_TRUE(Db()->LibrarySelect(library, list));
    QStringList names;
    for (const TLibraryTrack& t : list) names << t.FN;
    return names;
  }
  // Sidecar checks apply only to the two file-based kinds; with aiSQLite there is no sidecar to
  // look for.
  bool SidecarKind() const { return GetParam() == aiFile || GetParam() == aiFileSubdir; }

  TTestDir FDir;
  // -1 until LibraryCreate fills in the ids of the new libraries.
  int FMain = -1, FOther = -1;
};

// A move keeps the track's id and renames it in both libraries, leaving no row under the old name.
// It carries the Intro and tags along, and for sidecar storage the sidecar file too.
TEST_P(TrackOpsTest, AMoveTakesTheRowsAndTheInformationAlong) {
  const QString fn = AddFile(u"a.wav"_s);
  const int64_t id = Db()->GetTrackId(fn, false);
  const QString target = FDir.File(u"out/a.wav"_s);
  ASSERT_EQ(MoveTrackFile(fn, target), 0);
  EXPECT_FALSE(QFileInfo::exists(fn));
  EXPECT_EQ(TTestDir::Read(target), QByteArray("audio of a.wav"));
  EXPECT_EQ(Members(FMain), QStringList{target});
  EXPECT_EQ(Members(FOther), QStringList{target});
  EXPECT_EQ(Db()->GetTrackId(target, false), id);
  EXPECT_EQ(Db()->GetTrackId(fn, false), -1);
  EXPECT_EQ(Info(target).Intro, 1234);
  EXPECT_EQ(Info(target).Ext().TagsList, u"Rock"_s);
  if (SidecarKind()) {
    EXPECT_TRUE(QFileInfo::exists(TTagManager::GetSidecarFileName(target)));
    EXPECT_FALSE(QFileInfo::exists(TTagManager::GetSidecarFileName(fn)));
  }
}

// EEXIST with the target left alone; the source file, its library rows and its information are
// untouched.
TEST_P(TrackOpsTest, AMoveOntoAnExistingFileChangesNothing) {
  const QString fn = AddFile(u"a.wav"_s);
  const QString target = FDir.Write(u"out/a.wav"_s, "someone else's");
  EXPECT_EQ(MoveTrackFile(fn, target), EEXIST);
  EXPECT_EQ(TTestDir::Read(fn), QByteArray("audio of a.wav"));
  EXPECT_EQ(TTestDir::Read(target), QByteArray("someone else's"));
  EXPECT_EQ(Members(FMain), QStringList{fn});
  EXPECT_EQ(Info(fn).Intro, 1234);
}

TEST_P(TrackOpsTest, AMoveOntoTheNameOfAVanishedTrackTakesItsKey) {
  const QString fn = AddFile(u"a.wav"_s);
  const QString gone = AddFile(u"gone.wav"_s);
  const QString target = FDir.File(u"out/gone.wav"_s);
  // The old track's file moved away outside the program; its rows remain
  // under the name the move now takes.
  ASSERT_TRUE(QFile::rename(gone, FDir.File(u"elsewhere.wav"_s)));
  // The rows of gone now sit under target while no file is there, so the move below lands on a
  // name the database already uses.
  Db()->RenameTrack(gone, target);
  const int64_t id = Db()->GetTrackId(fn, false);
  ASSERT_EQ(MoveTrackFile(fn, target), 0);
  // Target resolves to the moved track's id and each library lists target only once, so the stale
  // rows under that name do not survive beside the moved track.
  EXPECT_EQ(Db()->GetTrackId(target, false), id);
  EXPECT_EQ(Members(FMain), QStringList{target});
  EXPECT_EQ(Members(FOther), QStringList{target});
  EXPECT_EQ(Info(target).Intro, 1234);
}

TEST_P(TrackOpsTest, ACopyKeepsOrReplacesAndCarriesTheInformation) {
  const QString fn = AddFile(u"a.wav"_s);
  const QString target = FDir.Write(u"out/a.wav"_s, "old");
  // Without the overwrite flag an existing target gives EEXIST and keeps its content; with the
  // flag the target is replaced and the source stays.
  EXPECT_EQ(CopyTrackFile(fn, target, false), EEXIST);
  EXPECT_EQ(TTestDir::Read(target), QByteArray("old"));
  ASSERT_EQ(CopyTrackFile(fn, target, true), 0);
  EXPECT_EQ(TTestDir::Read(target), QByteArray("audio of a.wav"));
  EXPECT_EQ(TTestDir::Read(fn), QByteArray("audio of a.wav"));
  EXPECT_EQ(Info(target).Intro, 1234);
  // A copy is not added to any library: Main still lists only the source.
  EXPECT_EQ(Members(FMain), QStringList{fn});
  // Onto itself through a linked folder: refused, nothing lost.
  ASSERT_TRUE(QFile::link(FDir.File(u"music"_s), FDir.File(u"alias"_s)));
  // alias/a.wav resolves to the source file itself, so it gives EINVAL even with overwrite set.
  EXPECT_EQ(CopyTrackFile(fn, FDir.File(u"alias/a.wav"_s), true), EINVAL);
  EXPECT_EQ(TTestDir::Read(fn), QByteArray("audio of a.wav"));
  EXPECT_EQ(Info(fn).Intro, 1234);
  const QString fresh = FDir.File(u"out/b.wav"_s);
  // A copy to a new name carries the tags as well as the Intro checked above.
  ASSERT_EQ(CopyTrackFile(fn, fresh, false), 0);
  EXPECT_EQ(Info(fresh).Ext().TagsList, u"Rock"_s);
}

TEST_P(TrackOpsTest, RecyclingRemovesTheTrackFromEveryLibraryOnlyWhenItWorked) {
  const QString a = AddFile(u"a.wav"_s), b = AddFile(u"b.wav"_s);
  const int64_t idA = Db()->GetTrackId(a, false), idB = Db()->GetTrackId(b, false);
  // Recycling empties a's place, puts something into the trash under XDG_DATA_HOME and drops a
  // from both libraries, while b stays.
  ASSERT_EQ(RecycleTrackFile(idA, a), 0);
  EXPECT_FALSE(QFileInfo::exists(a));
  EXPECT_FALSE(QDir(FDir.File(u"share/Trash/files"_s)).isEmpty());
  EXPECT_EQ(Members(FMain), QStringList{b});
  EXPECT_EQ(Members(FOther), QStringList{b});
  TPlaylistEntry gone;
  bool valid = true;
  // The track row can still be read, but it is marked not valid.
  ASSERT_TRUE(Db()->GetTrackParams(idA, gone, valid));
  EXPECT_FALSE(valid);
  if (SidecarKind()) {
    EXPECT_FALSE(QFileInfo::exists(TTagManager::GetSidecarFileName(a)));
  }

  // A file that cannot go to the trash keeps its rows.
  ASSERT_TRUE(QFile::remove(b));
  // b no longer exists, so recycling returns non-zero and b's library rows stay.
  EXPECT_NE(RecycleTrackFile(idB, b), 0);
  EXPECT_EQ(Members(FMain), QStringList{b});
}

TEST_P(TrackOpsTest, TagsAreEditedInThePerTrackInformation) {
  // Tags start as "rock\tCalm"; adding Rock and Night gives "Calm\tNight\trock", because the
  // stored lower-case spelling wins and the list sorts ignoring case.
  const QString fn = AddFile(u"a.wav"_s, u"rock\tCalm"_s);
  const int64_t id = Db()->GetTrackId(fn, false);
  ASSERT_TRUE(EditTrackTags(fn, id, {u"Rock"_s, u"Night"_s}, true));
  EXPECT_EQ(Info(fn).Ext().TagsList, u"Calm\tNight\trock"_s);
  EXPECT_EQ(Info(fn).Intro, 1234);  // the rest of the information stays
  // Removal ignores case: CALM removes Calm.
  ASSERT_TRUE(EditTrackTags(fn, id, {u"CALM"_s}, false));
  EXPECT_EQ(Info(fn).Ext().TagsList, u"Night\trock"_s);
}

// A database that fails one call: the operation says so and loses nothing.
TEST_P(TrackOpsTest, ADatabaseThatFailsOneCallLosesNothing) {
  const QString fn = AddFile(u"a.wav"_s);
  const int64_t id = Db()->GetTrackId(fn, false);
  const QString target = FDir.File(u"out/a.wav"_s);
  // The argument names the SQL statement that fails, here the update of the track's file name;
  // QString() clears it again.
  SetSqlFaultForTest(u"UPDATE tracks2 SET fn"_s);
  // The move fails as a whole: the file stays, target never appears, and the id, library row and
  // Intro remain.
  EXPECT_NE(MoveTrackFile(fn, target), 0);
  SetSqlFaultForTest(QString());
  EXPECT_EQ(TTestDir::Read(fn), QByteArray("audio of a.wav"));
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_EQ(Members(FMain), QStringList{fn});
  EXPECT_EQ(Db()->GetTrackId(fn, false), id);
  EXPECT_EQ(Info(fn).Intro, 1234);

  // A copy whose information cannot be stored is reported and goes again.
  const QString copy = FDir.File(u"out/copy.wav"_s);
  // When the statement that marks the copy's row valid fails, the copy reports EIO and removes the
  // copied file, its sidecar and its row.
  SetSqlFaultForTest(u"UPDATE tracks2 SET valid=1"_s);
  EXPECT_EQ(CopyTrackFile(fn, copy, false), EIO);
  SetSqlFaultForTest(QString());
  EXPECT_FALSE(QFileInfo::exists(copy));
  EXPECT_FALSE(QFileInfo::exists(TTagManager::GetSidecarFileName(copy)));
  EXPECT_EQ(Db()->GetTrackId(copy, false), -1);
  EXPECT_EQ(Info(fn).Intro, 1234);
  // What the new name held before the copy is not the copy's to drop.
  const QString held = FDir.File(u"out/held.wav"_s);
  // held gets a row before any copy, and for sidecar storage also an empty sidecar file, while no
  // file named held exists.
  const int64_t heldId = Db()->GetTrackId(held, true);
  ASSERT_NE(heldId, -1);
  const QString heldSidecar = TTagManager::GetSidecarFileName(held);
  if (SidecarKind()) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(heldSidecar).absolutePath()));
    QFile f(heldSidecar);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  SetSqlFaultForTest(u"UPDATE tracks2 SET valid=1"_s);
  EXPECT_EQ(CopyTrackFile(fn, held, false), EIO);
  SetSqlFaultForTest(QString());
  EXPECT_FALSE(QFileInfo::exists(held));
  // The failed copy leaves held's earlier row with its id, and its sidecar, in place.
  EXPECT_EQ(Db()->GetTrackId(held, false), heldId);
  if (SidecarKind()) {
    EXPECT_TRUE(QFileInfo::exists(heldSidecar));
  }

  // The information the tag edit cannot read is not written back as defaults.
  if (!SidecarKind()) {
    // With the information in the database, a failed read of the row makes EditTrackTags return
    // false instead of writing default values over Intro and tags.
    SetSqlFaultForTest(u"SELECT * FROM tracks2 WHERE track_id"_s);
    EXPECT_FALSE(EditTrackTags(fn, id, {u"Night"_s}, true));
    SetSqlFaultForTest(QString());
    EXPECT_EQ(Info(fn).Intro, 1234);
    EXPECT_EQ(Info(fn).Ext().TagsList, u"Rock"_s);
  }

  // Information in the sidecar alone: the copy's row is made by the sidecar
  // write, and goes with the failed copy too.
  if (SidecarKind()) {
    // Clears fn's database row, so only its sidecar holds the information the copy carries.
    ASSERT_TRUE(Db()->DelTrackParams(fn));
    SetSqlFaultForTest(u"UPDATE tracks2 SET valid=1"_s);
    EXPECT_EQ(CopyTrackFile(fn, copy, false), EIO);
    SetSqlFaultForTest(QString());
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_EQ(Db()->GetTrackId(copy, false), -1);
  }
}

// The lambda gives readable test-name suffixes, and its default branch covers aiSQLite.
INSTANTIATE_TEST_SUITE_P(Storage, TrackOpsTest, ::testing::Values(aiSQLite, aiFile, aiFileSubdir),
                         [](const ::testing::TestParamInfo<TAddInfoStorageType>& info) {
                           switch (info.param) {
                             case aiFile: return std::string("Sidecar");
                             case aiFileSubdir: return std::string("SidecarFolder");
                             default: return std::string("Database");
                           }
                         });

}  // namespace
