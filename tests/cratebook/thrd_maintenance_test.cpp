/*
 * Runs the store's maintenance jobs on a temporary data folder: tag cleanup, removal of missing
 * files, tag cache rebuild, database backup and check, and conversion of per-track information
 * between storage kinds. MaintenanceTest saves the process-wide system settings, switches them to
 * a dedicated SQLite database, starts the store units and creates a library named Main; TearDown
 * stops the store and then restores the saved settings. AddTrack writes a tagged WAV tone with
 * optional extra information and adds it to the library unless MySQL is the kind. ConvertTest runs
 * once per ordered pair of kinds, starting a MariaDB test server when either side is MySQL.
 */
#include "thrd_maintenance.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/kv_taglist.h"
#include "platform/sql_sqlite.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"
#include "support/mariadb_server.h"
#include "support/msgbox_recorder.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace {

using namespace Qt::StringLiterals;

/// The store started on an SQLite database in the data folder, as the
/// system settings configure it, with a library of small tagged tones.
class MaintenanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The data folder is set first, so the database and the tags list land in FDir.
    SetDataFolder(FDir.Path());
    QDir().mkpath(FDir.File(u"Music"_s));
    // Saved before any change, so TearDown can put the process-wide settings back for the next
    // test.
    const TSystemIni& ini = SystemIni();
    FOldIni = {ini.SQLitePathDedicated, ini.AdditionalInfoStorage, ini.MySqlHost, ini.MySqlUser, ini.MySqlPass,
               ini.MySqlDatabase};
    SystemIni().SQLitePathDedicated = true;  // the database in the data folder itself
    SystemIni().AdditionalInfoStorage = aiSQLite;
    SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
    // Started only after the settings change, so the store comes up on the SQLite file in the data
    // folder.
    InitStoreUnits();
    InitTagEditing(2, false);
    ASSERT_TRUE(Db()->PingResult());
    ASSERT_TRUE(Db()->LibraryCreate(u"Main"_s, FLibrary));
  }
  void TearDown() override {
    // The store is stopped before the settings it started from are restored.
    DoneStoreUnits();
    SetTagLibFolder(QString());
    // Clears any port that ConvertTest set for its MariaDB server.
    TdmSQLite::SetMySQLPortForTest(0);
    TSystemIni& ini = SystemIni();
    ini.SQLitePathDedicated = FOldIni.Dedicated;
    ini.AdditionalInfoStorage = FOldIni.Storage;
    ini.MySqlHost = FOldIni.Host;
    ini.MySqlUser = FOldIni.User;
    ini.MySqlPass = FOldIni.Pass;
    ini.MySqlDatabase = FOldIni.Database;
  }

  static TdmSQLite* Db() { return dmSQLite.load(); }

  /// A tagged tone in the library, its per-track information set by fill.
  QString AddTrack(int i, const std::function<void(TPlaylistEntry&)>& fill = {}) {
    const QString fn = FDir.File(u"Music/Track %1.wav"_s.arg(i));
    WriteWavFile(fn, TTestAudio().Tone(0.5, 440));
    TPlaylistEntry e;
    e.Filename = fn;
    e.Artist = u"Artist %1"_s.arg(i);
    e.Title = u"Title %1"_s.arg(i);
    // Tags are written first; fill's values are then written as extra information only, which is
    // reported with trAdd.
    EXPECT_TRUE(WriteTrackInfo(fn, e, kWriteTags).testFlag(trTag));
    if (fill) {
      fill(e);
      EXPECT_TRUE(WriteTrackInfo(fn, e, kWriteInfoOnly).testFlag(trAdd));
    }
    // The library lives in the SQLite file.
    if (AddInfoStorage() != aiMySQL) {
      EXPECT_TRUE(Db()->LibraryAddTrack(FLibrary, Db()->GetTrackId(fn, true), fn));
    }
    return fn;
  }
  /// The information as the current kind keeps it (empty when none).
  static TPlaylistEntry Info(const QString& fn) {
    TPlaylistEntry e;
    // A failed read gives a default entry, never a partly filled one.
    if (!ReadStoredInfo(fn, e)) e = TPlaylistEntry();
    return e;
  }
  void WriteTagsList(const QStringList& names) {
    TKVTrackTags tags;
    for (const QString& n : names) tags.push_back({n, 0x00FF00});
    // The list saved to GetTagsListFile is the one LoadTagsListNames reads back.
    TKVTags::SaveKVTrackTags(GetTagsListFile(), tags);
  }

  TTestDir FDir;
  TMsgBoxRecorder FBoxes;
  struct {
    bool Dedicated;
    TAddInfoStorageType Storage;
    QString Host, User, Pass, Database;
  } FOldIni{};
  // Stays -1 until LibraryCreate stores the new library's id.
  int FLibrary = -1;
};

TEST_F(MaintenanceTest, TagsCleanupDropsOnlyUnknownTagsAndWritesOnlyChangedTracks) {
  QStringList files;
  // Tracks 0 to 3 carry "Old Tag", which is not in the list; the other six need no change.
  for (int i = 0; i < 10; ++i)
    files << AddTrack(i, [i](TPlaylistEntry& e) {
      e.ExtW().TagsList = i < 4 ? u"Rock\tOld Tag\tchill"_s : u"Rock"_s;
    });
  // The list spells "rock" and "Chill" while the tracks say "Rock" and "chill"; the kept tags keep
  // the track's spelling, so the match ignores case.
  WriteTagsList({u"rock"_s, u"Chill"_s});
  QStringList names;
  QString error;
  ASSERT_TRUE(LoadTagsListNames(names, error)) << error.toStdString();

  TCleanupTagsThread t(FLibrary, names);
  float halfway = -1;
  // The hook runs after each track, and at 5 of 10 tracks the progress is 50 %.
  t.SetTrackHookForTest([&](int done) {
    if (done == 5) halfway = t.Progress();
  });
  t.Start();
  t.WaitFor();
  EXPECT_FLOAT_EQ(halfway, 50.0f);
  EXPECT_FLOAT_EQ(t.Progress(), 100.0f);
  // Only the four tracks whose tags changed are written.
  EXPECT_EQ(t.Written(), 4);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Info(files[i]).Ext().TagsList, i < 4 ? u"Rock\tchill"_s : u"Rock"_s) << i;

  // A second run finds only known tags and writes nothing.
  TCleanupTagsThread again(FLibrary, names);
  again.Start();
  again.WaitFor();
  EXPECT_EQ(again.Written(), 0);
}

TEST_F(MaintenanceTest, AMissingTagsListIsRefusedAndAnEmptyOneLoads) {
  QStringList names{u"stale"_s};
  QString error;
  // The stale name is cleared even when loading fails.
  EXPECT_FALSE(LoadTagsListNames(names, error));
  EXPECT_TRUE(names.isEmpty());
  EXPECT_TRUE(error.startsWith(u"Unable to load list of tags"_s)) << error.toStdString();
  FDir.Write(u"tagslist.lst"_s, QByteArray());
  EXPECT_TRUE(LoadTagsListNames(names, error));
  EXPECT_TRUE(names.isEmpty());
}

TEST_F(MaintenanceTest, CleanupOfMissingFilesCountsWhatItRemoved) {
  const QString kept = AddTrack(1);
  const QString gone = AddTrack(2);
  // Deleted from disk while still in the library, so cleanup has exactly one entry to remove.
  ASSERT_TRUE(QFile::remove(gone));
  TCleanupThread t(FLibrary);
  t.Start();
  t.WaitFor();
  EXPECT_FLOAT_EQ(t.Progress(), 100.0f);
  EXPECT_EQ(LastCleanupRemoved(), 1);
  QVector<TLibraryTrack> members;
  ASSERT_TRUE(Db()->LibrarySelect(FLibrary, members));
  ASSERT_EQ(members.size(), 1);
  EXPECT_EQ(members[0].FN, kept);
}

TEST_F(MaintenanceTest, RebuildFillsThePurgedCacheAgain) {
  QStringList files;
  for (int i = 0; i < 3; ++i) files << AddTrack(i);
  Db()->CachePurge();
  QVector<QPair<int, int>> steps;
  // The callback sees (done, total) before the first track and after each one, four calls for
  // three tracks; the return value is the number of tracks rebuilt.
  EXPECT_EQ(RebuildTagCache([&](int done, int total) {
              steps.append({done, total});
              return true;
            }),
            3);
  EXPECT_EQ(steps, (QVector<QPair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  for (const QString& fn : files) {
    TPlaylistEntry cached;
    const TCacheItem parts = Db()->CacheGet(fn, -1, cached);
    EXPECT_TRUE(parts.testFlag(crTag)) << fn.toStdString();
    EXPECT_TRUE(parts.testFlag(crLength)) << fn.toStdString();
    // "Track 2" turns into "Artist 2", the artist AddTrack wrote, so the cache holds the file's
    // own tags.
    EXPECT_EQ(cached.Artist, QFileInfo(fn).baseName().replace(u"Track"_s, u"Artist"_s));
  }
  // Closing the progress window stops after the track in hand.
  Db()->CachePurge();
  // The callback allows done 0 but refuses at done 1, so the rebuild stops after one track and
  // returns 1.
  EXPECT_EQ(RebuildTagCache([](int done, int) { return done < 1; }), 1);
}

TEST_F(MaintenanceTest, BackupIsAWholeCopyAndNeverTheLiveFile) {
  for (int i = 0; i < 3; ++i) AddTrack(i);
  const QString live = OpenDatabaseFile();
  EXPECT_EQ(QFileInfo(live).canonicalFilePath(), QFileInfo(FDir.File(u"tracks.db"_s)).canonicalFilePath());

  const QString target = FDir.File(u"backup.db"_s);
  // An earlier backup already sits at the target, so the copy must replace it.
  FDir.Write(u"backup.db"_s, "an earlier backup");
  QString error;
  ASSERT_TRUE(BackupTrackDatabase(target, error)) << error.toStdString();
  {
    TSqliteConnection copy;
    TSqliteOptions o;
    o.ReadOnly = true;
    copy.Open(target, o);
    // Each library has its own table named after its id; three rows mean all tracks arrived.
    TSqlQuery q(copy, u"SELECT COUNT(*) FROM library_%1"_s.arg(FLibrary));
    EXPECT_EQ(q.ExecScalar().toInt(), 3);
  }
  EXPECT_EQ(QDir(FDir.Path()).entryList({u"*.tmp"_s}, QDir::Files), QStringList());

  // Backing up onto the live database or its -wal file is refused, and the live file still answers
  // and keeps its data.
  for (const QString& bad : {live, live + u"-wal"_s}) {
    EXPECT_FALSE(BackupTrackDatabase(bad, error)) << bad.toStdString();
    EXPECT_FALSE(error.isEmpty());
  }
  EXPECT_TRUE(Db()->PingResult());
  EXPECT_GT(QFileInfo(live).size(), 0);

  // A backup that cannot complete leaves the earlier one and no stray file.
  QDir().mkpath(FDir.File(u"folder.db"_s));
  // A folder at the target makes the backup fail; the folder stays and no *.tmp file is left.
  EXPECT_FALSE(BackupTrackDatabase(FDir.File(u"folder.db"_s), error));
  EXPECT_TRUE(QFileInfo(FDir.File(u"folder.db"_s)).isDir());
  EXPECT_EQ(QDir(FDir.Path()).entryList({u"*.tmp"_s}, QDir::Files), QStringList());
  // With the store disconnected the backup fails too, and the earlier backup's bytes are
  // unchanged.
  Db()->Disconnect();
  const QByteArray before = TTestDir::Read(target);
  EXPECT_FALSE(BackupTrackDatabase(target, error));
  EXPECT_EQ(TTestDir::Read(target), before);
}

TEST_F(MaintenanceTest, CheckPassesASoundFileAndGivesSQLitesWordsForADamagedOne) {
  AddTrack(1);
  QString report;
  EXPECT_TRUE(CheckTrackDatabase(report));
  EXPECT_TRUE(report.isEmpty());

  // Damage every page after the first: the schema page stays readable.
  const QString file = FDir.File(u"tracks.db"_s);
  // Opening and then disconnecting leaves the file closed while it is overwritten.
  InitTrackDatabase();
  Db()->Disconnect();
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // More than 8192 bytes means there are pages past the first 4096 bytes to damage; all of them
    // get the same byte.
    ASSERT_GT(f.size(), 8192);
    f.seek(4096);
    f.write(QByteArray(int(f.size() - 4096), '\x5a'));
  }
  // The database is reopened on the damaged file; the check must fail with SQLite's own wording,
  // matched loosely.
  InitTrackDatabase();
  report.clear();
  EXPECT_FALSE(CheckTrackDatabase(report));
  EXPECT_TRUE(report.contains(u"malformed"_s) || report.contains(u"corrupt"_s, Qt::CaseInsensitive) ||
              report.contains(u"page"_s))
      << report.toStdString();
}

// ---- Conversion between the storage kinds ----

struct TConvertCase {
  TAddInfoStorageType Source;
  TAddInfoStorageType Target;
};

// Used in failure messages and in the instantiated test names; any other value prints "NotSet".
std::string KindName(TAddInfoStorageType k) {
  switch (k) {
    case aiAPE: return "APE";
    case aiSQLite: return "SQLite";
    case aiMySQL: return "MySQL";
    case aiFile: return "File";
    case aiFileSubdir: return "FileSubdir";
    default: return "NotSet";
  }
}

class ConvertTest : public MaintenanceTest, public ::testing::WithParamInterface<TConvertCase> {
protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    // A MariaDB server is needed only when MySQL is one side, and without one the test is skipped;
    // each test gets a unique database, which TearDown drops.
    if (GetParam().Source == aiMySQL || GetParam().Target == aiMySQL) {
      FServer = MariaDbTestServer();
      SKIP_WITHOUT_MARIADB(FServer);
      TdmSQLite::SetMySQLPortForTest(FServer->Port);
      SystemIni().MySqlHost = FServer->Host;
      SystemIni().MySqlUser = FServer->User;
      SystemIni().MySqlPass = FServer->Password;
      SystemIni().MySqlDatabase = UniqueMariaDbName(*FServer);
      FDbName = SystemIni().MySqlDatabase;
    }
  }
  void TearDown() override {
    // The base TearDown stops the store units before the database they used is dropped.
    MaintenanceTest::TearDown();
    if (FServer && !FDbName.isEmpty()) DropMariaDbDatabase(*FServer, FDbName);
  }

  /// Switches the whole store to kind, as the conversion does.
  static void Switch(TAddInfoStorageType kind) {
    // Disconnect comes first, so the new kind starts on a closed connection; the ping confirms it
    // answers.
    Db()->Disconnect();
    InitAdditionalInfoStorage(kind, ConfiguredDatabaseParams());
    ASSERT_TRUE(Db()->PingResult()) << KindName(kind);
  }
  // Intro and MixPoint differ by track, so ExpectInfo can tell a track's own values from another's
  // or from none.
  static void SetInfo(TPlaylistEntry& e, int i) {
    e.Intro = 1000 + i;
    e.MixPoint = 20000 + i;
    e.Level = -3.5;
    e.Rating = i % 5;
    e.ExtW().TagsList = u"Rock\tNight"_s;
    e.ExtW().DateAdded = u"2024-05-0%1 10:00:00"_s.arg(i + 1);
  }

  /// Four tracks whose information lives only in the source kind.
  QStringList MakeSource() {
    const TAddInfoStorageType source = GetParam().Source;
    Switch(source);
    QStringList files;
    for (int i = 0; i < 4; ++i) files << AddTrack(i, [i](TPlaylistEntry& e) { SetInfo(e, i); });
    // The file kinds keep a database copy too; it must not stand in for
    // the target's.
    if (source != aiSQLite && source != aiMySQL) {
      for (const QString& fn : files) EXPECT_TRUE(Db()->DelTrackParams(fn));
    }
    return files;
  }
  // Switches the whole store to kind first, so every read comes from that kind alone; an absent
  // track is judged by Intro only.
  void ExpectInfo(TAddInfoStorageType kind, const QString& fn, int i, bool present) {
    Switch(kind);
    const TPlaylistEntry e = Info(fn);
    if (present) {
      EXPECT_EQ(e.Intro, 1000 + i) << KindName(kind) << " " << i;
      EXPECT_EQ(e.MixPoint, 20000 + i) << KindName(kind) << " " << i;
      EXPECT_EQ(e.Ext().TagsList, u"Rock\tNight"_s) << KindName(kind) << " " << i;
    } else {
      EXPECT_NE(e.Intro, 1000 + i) << KindName(kind) << " " << i << " was not to be written";
    }
  }

  std::optional<TMariaDbTestServer> FServer;
  QString FDbName;
};

TEST_P(ConvertTest, EveryTrackArrivesAndAFailureMidwayLosesNothing) {
  const auto [source, target] = GetParam();
  const QStringList files = MakeSource();
  Switch(aiSQLite);  // the configured kind, as the dialog finds it

  // A run that fails after two files were written.
  TConvertProgress progress;
  // Two steps per file, a read phase and a write phase, matching the hook's phases 1 and 2.
  progress.Total = int(files.size()) * 2;
  {
    TConvertThread t(files, source, target, progress);
    t.SetStepHookForTest([](TConvertThread&, int phase, int index) {
      // Thrown in the write phase at index 2, after two files were written.
      if (phase == 2 && index == 2) throw Exception(u"forced failure"_s);
    });
    t.Start();
    t.WaitFor();
    EXPECT_EQ(t.Error(), u"forced failure"_s);
    EXPECT_EQ(t.Converted(), 2);
    EXPECT_TRUE(t.Failed().isEmpty()) << t.Failed().join(u", "_s).toStdString();
  }
  // All four reads plus two writes: 4 + 2 = 6.
  EXPECT_EQ(progress.Counter.load(), 6);
  EXPECT_EQ(AddInfoStorage(), aiSQLite);  // configured storage restored
  EXPECT_TRUE(Db()->PingResult());
  // Only tracks 0 and 1 reached the target.
  for (int i = 0; i < 4; ++i) ExpectInfo(target, files[i], i, i < 2);
  for (int i = 0; i < 4; ++i) ExpectInfo(source, files[i], i, true);  // the source copy is kept

  // Run through: all four arrive.
  Switch(aiSQLite);
  TConvertProgress again;
  again.Total = int(files.size()) * 2;
  TConvertThread t(files, source, target, again);
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.Error().isEmpty()) << t.Error().toStdString();
  EXPECT_EQ(t.Converted(), 4);
  // A full run counts 4 reads and 4 writes, reaching the total of 8.
  EXPECT_EQ(again.Counter.load(), again.Total);
  for (int i = 0; i < 4; ++i) ExpectInfo(target, files[i], i, true);
}

// Five kinds give 5 × 4 = 20 ordered pairs; no kind is paired with itself.
std::vector<TConvertCase> AllPairs() {
  const TAddInfoStorageType kinds[] = {aiAPE, aiSQLite, aiMySQL, aiFile, aiFileSubdir};
  std::vector<TConvertCase> pairs;
  for (auto s : kinds)
    for (auto t : kinds)
      if (s != t) pairs.push_back({s, t});
  return pairs;
}

INSTANTIATE_TEST_SUITE_P(Pairs, ConvertTest, ::testing::ValuesIn(AllPairs()),
                         [](const ::testing::TestParamInfo<TConvertCase>& info) {
                           return KindName(info.param.Source) + "To" + KindName(info.param.Target);
                         });

// The tracks have no extra information: each file still counts its two steps, 3 × 2 = 6, while
// none is converted or failed.
TEST_F(MaintenanceTest, FileToSQLiteWithoutSidecarsWritesNothingAndCountsEveryFile) {
  QStringList files;
  for (int i = 0; i < 3; ++i) files << AddTrack(i);
  TConvertProgress progress;
  progress.Total = 6;
  TConvertThread t(files, aiFile, aiSQLite, progress);
  t.Start();
  t.WaitFor();
  EXPECT_EQ(progress.Counter.load(), 6);
  EXPECT_EQ(t.Converted(), 0);
  EXPECT_TRUE(t.Failed().isEmpty());
  EXPECT_TRUE(t.Error().isEmpty());
  for (const QString& fn : files) {
    TPlaylistEntry e;
    EXPECT_FALSE(ReadStoredInfo(fn, e)) << fn.toStdString();
  }
}

TEST_F(MaintenanceTest, StoppingInTheReadPhaseRestoresTheConfiguredStorage) {
  QStringList files;
  for (int i = 0; i < 3; ++i) files << AddTrack(i);
  TConvertProgress progress;
  progress.Total = 6;
  TAddInfoStorageType during = aiNotSet;
  TConvertThread t(files, aiFile, aiAPE, progress);
  // During the read phase the active kind is the source; terminating at index 1 leaves only the
  // first file counted.
  t.SetStepHookForTest([&](TConvertThread& self, int phase, int index) {
    if (phase == 1 && index == 1) {
      during = AddInfoStorage();
      self.Terminate();
    }
  });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(during, aiFile);
  EXPECT_EQ(progress.Counter.load(), 1);
  EXPECT_EQ(AddInfoStorage(), aiSQLite);
  EXPECT_TRUE(Db()->PingResult());
}

TEST(ConvertThreadCreation, AMissingKindIsRefused) {
  TConvertProgress progress;
  try {
    // Construction checks both target and source, and each missing one throws with its own
    // message.
    TConvertThread t({}, aiFile, aiNotSet, progress);
    ADD_FAILURE() << "no target accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Target conversion is not set"_s);
  }
  try {
    TConvertThread t({}, aiNotSet, aiFile, progress);
    ADD_FAILURE() << "no source accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Source conversion is not set"_s);
  }
}

}  // namespace
