/*
 * Tests the track table and the tag cache of the database module. Every test runs once against
 * SQLite and once against MariaDB. SetUp connects the module to a fresh database. Each test then
 * drives track ids, per-track parameters, renames and copies, cache writes and reads, and the
 * duration adapters. Results are checked through the module's own calls and through raw SQL via
 * Scalar and Run. Most tests end by checking that Errors() is empty. Ids are keyed by the
 * lower-cased file name. Real files made by NewFile matter wherever modification times or case
 * clashes decide the outcome.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <latch>
#include <thread>

#include "track_db_fixture.h"

namespace {

/// The module connected to a fresh database, with helpers for files.
class TrackInfo : public TrackDb {
protected:
  // If the base setup skipped (the backend is unavailable) or failed, FDb cannot be used, so
  // Connect is not reached. Reports gathered while connecting are cleared so each test starts with
  // none.
  void SetUp() override {
    TrackDb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Connect(*FDb);
    ASSERT_TRUE(FDb->PingResult()) << Errors().join(u'\n').toStdString();
    FReports.clear();
  }

  // Makes a one-byte file under the fixture's folder, creating parent folders first, and returns
  // its path. It uses EXPECT rather than ASSERT because ASSERT can only be used in a function
  // returning void.
  QString NewFile(const QString& name) {
    const QString path = FDir.File(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    return path;
  }
  // Sets the modification time that the cache compares against the time it stored; the ASSERTs
  // need this void function.
  static void SetMTime(const QString& path, const QDateTime& when) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
  }

  /// An entry whose every per-track field differs from the defaults.
  static TPlaylistEntry FullEntry() {
    // Every per-track field is set away from its default, so a column dropped on write or read
    // shows up as a mismatch in a whole-entry compare.
    TPlaylistEntry t;
    t.ExtW().BPM = u"128"_s;
    t.Rating = 4;
    t.Gender = 2;
    t.ExtW().Language = u"de"_s;
    t.ExtW().DateLastPlayed = u"2024-05-06 07:08:09"_s;
    t.PlayCount = 17;
    t.Intro = 1100;
    t.Outro = 2200;
    t.CueIn = 330;
    t.CueOut = 240000;
    t.FadeIn = 440;
    t.FadeOut = 5500;
    t.MixPoint = 6600;
    t.HookIn = 7700;
    t.HookOut = 8800;
    t.Level = -3.25;
    t.ExtW().Identifier = u"jingle"_s;
    t.DisableSong = true;
    t.ExtW().StartDate = u"2000-03-01"_s;
    t.ExtW().EndDate = u"2000-11-30"_s;
    for (int i = 1; i <= 5; ++i) t.ExtW().KVField[i] = u"field %1 ü"_s.arg(i);
    t.VoiceIns = 9900;
    t.ExtW().VoiceInsParams = u"/vi|1|50|-2.0|0|0"_s;
    t.ExtW().DateAdded = u"2023-01-02 03:04:05"_s;
    t.ExtW().TagsList = u"rock\tpop"_s;
    t.ExtW().LastPlayedHistory = u"2024-05-05 01:00:00\n2024-05-04 01:00:00"_s;
    t.MixStart = 1234;
    return t;
  }
};

// Lookup without create gives -1, create gives a positive id, and upper case finds the same row.
// The name is stored lower-cased, an unknown id gives an empty name, and an id-only row leaves
// valid NULL.
TEST_P(TrackInfo, IdsAreKeyedByTheLowerCasedName) {
  const QString fn = u"/Music/ÄÖÜ Émile — Жар Σ.mp3"_s;
  EXPECT_EQ(FDb->GetTrackId(fn, false), -1);
  const int64_t id = FDb->GetTrackId(fn, true);
  ASSERT_GT(id, 0);
  EXPECT_EQ(FDb->GetTrackId(fn, true), id);
  EXPECT_EQ(FDb->GetTrackId(fn.toUpper(), false), id);  // no such files on disk: one key, no clash
  EXPECT_EQ(FDb->GetTrackFN(id), fn.toLower());
  EXPECT_EQ(FDb->GetTrackFN(id + 1000), QString());
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM tracks2"_s).toInt(), 1);
  EXPECT_TRUE(Scalar(u"SELECT valid FROM tracks2"_s).isNull());
  EXPECT_EQ(Errors(), QStringList());
}

// Writes every field, writes the same values again, and reads them back into an entry compared as
// a whole.
TEST_P(TrackInfo, TrackParamsRoundTripEveryField) {
  const int64_t id = FDb->GetTrackId(u"/m/Round.mp3"_s, true);
  const TPlaylistEntry written = FullEntry();
  EXPECT_TRUE(FDb->SetTrackParams(id, written));
  // Unchanged values still count as the one row written (MySQL reports
  // changed rows unless told otherwise).
  EXPECT_TRUE(FDb->SetTrackParams(id, written));

  // Title and Filename are set before the read and must survive it, so the expected entry copies
  // them and adds the id the read fills in.
  TPlaylistEntry read;
  read.Title = u"kept"_s;
  read.Filename = u"/m/Round.mp3"_s;
  bool valid = false;
  ASSERT_TRUE(FDb->GetTrackParams(id, read, valid));
  EXPECT_TRUE(valid);
  TPlaylistEntry expected = written;
  expected.Title = u"kept"_s;
  expected.Filename = u"/m/Round.mp3"_s;
  expected.TrackId = id;
  EXPECT_EQ(read, expected);

  // Both a negative id and an id with no row fail; neither adds a row.
  EXPECT_FALSE(FDb->SetTrackParams(-1, written));
  EXPECT_FALSE(FDb->SetTrackParams(id + 1000, written));  // nothing is inserted
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM tracks2"_s).toInt(), 1);
  EXPECT_EQ(Errors(), QStringList());
}

// Checks both ways a row can carry no information: valid NULL and valid 0. Then checks that NULL
// or unconvertible column values fall back to defaults.
TEST_P(TrackInfo, RowsWithoutInformationLeaveTheEntryAlone) {
  const int64_t id = FDb->GetTrackId(u"/m/a.mp3"_s, true);
  const TPlaylistEntry before = FullEntry();
  TPlaylistEntry t = before;
  bool valid = true;
  EXPECT_TRUE(FDb->GetTrackParams(id, t, valid));  // id-only row: valid NULL
  EXPECT_FALSE(valid);
  EXPECT_EQ(t, before);

  // DelTrackParams, given a differently cased name, marks the row invalid (valid 0) instead of
  // deleting it.
  ASSERT_TRUE(FDb->SetTrackParams(id, FullEntry()));
  EXPECT_TRUE(FDb->DelTrackParams(u"/M/A.mp3"_s));
  EXPECT_EQ(Scalar(u"SELECT valid FROM tracks2"_s).toInt(), 0);
  // A default entry read from an invalid row stays default, and the id still resolves afterwards.
  TPlaylistEntry empty;
  EXPECT_TRUE(FDb->GetTrackParams(id, empty, valid));
  EXPECT_FALSE(valid);
  EXPECT_EQ(empty, TPlaylistEntry());
  EXPECT_EQ(FDb->GetTrackId(u"/m/a.mp3"_s, false), id);  // the id stays

  // NULLs and values that do not convert take the defaults.
  // A DOUBLE column of MySQL refuses text; SQLite keeps it.
  Run(u"UPDATE tracks2 SET valid=1, bpm=NULL, rating=NULL, cuein=NULL, hookin='abc', level=%1, "
      u"disablesong=NULL, field3=NULL, mixstart=NULL, voiceins=NULL WHERE track_id=%2"_s
          .arg(IsMy() ? u"NULL"_s : u"'loud'"_s)
          .arg(id));
  // Starting from FullEntry shows each NULL field reset rather than kept. cuein NULL and hookin
  // 'abc' both become -1, and level becomes 0.0. cueout, which the UPDATE leaves alone, still
  // reads 240000.
  TPlaylistEntry defaults = FullEntry();
  ASSERT_TRUE(FDb->GetTrackParams(id, defaults, valid));
  EXPECT_TRUE(valid);
  EXPECT_EQ(defaults.Ext().BPM, QString());
  EXPECT_EQ(defaults.Rating, 0);
  EXPECT_EQ(defaults.CueIn, -1);
  EXPECT_EQ(defaults.HookIn, -1);
  EXPECT_EQ(defaults.Level, 0.0);
  EXPECT_FALSE(defaults.DisableSong);
  EXPECT_EQ(defaults.Ext().KVField[3], QString());
  EXPECT_EQ(defaults.MixStart, -1);
  EXPECT_EQ(defaults.VoiceIns, -1);
  EXPECT_EQ(defaults.CueOut, 240000);
}

// A library member follows a rename in its real case. Renaming an unknown name adds nothing. A
// copy gets a new id carrying the source's parameters.
TEST_P(TrackInfo, RenameFollowsIntoLibrariesAndCopyFillsTheNewRow) {
  int lib = -1;
  ASSERT_TRUE(FDb->LibraryCreate(u"Rock"_s, lib));
  const int64_t id = FDb->GetTrackId(u"/m/Old Name.mp3"_s, true);
  ASSERT_TRUE(FDb->LibraryAddTrack(lib, id, u"/m/Old Name.mp3"_s));
  ASSERT_TRUE(FDb->SetTrackParams(id, FullEntry()));

  // RenameTrack returns nothing, so the effect is checked through lookups on both names.
  FDb->RenameTrack(u"/m/Old Name.mp3"_s, u"/n/New Name.mp3"_s);
  EXPECT_EQ(FDb->GetTrackId(u"/n/New Name.mp3"_s, false), id);
  EXPECT_EQ(FDb->GetTrackId(u"/m/Old Name.mp3"_s, false), -1);
  QVector<TLibraryTrack> members;
  ASSERT_TRUE(FDb->LibrarySelect(lib, members));
  ASSERT_EQ(members.size(), 1);
  EXPECT_EQ(members[0].FN, u"/n/New Name.mp3"_s);  // libraries keep the real case

  FDb->RenameTrack(u"/m/nobody.mp3"_s, u"/m/somebody.mp3"_s);
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM tracks2"_s).toInt(), 1);

  // The copy's row is checked through two fields set by FullEntry: CueOut and TagsList.
  EXPECT_TRUE(FDb->CopyTrack(u"/n/New Name.mp3"_s, u"/n/Copy.mp3"_s));
  const int64_t copy = FDb->GetTrackId(u"/n/Copy.mp3"_s, false);
  ASSERT_NE(copy, -1);
  ASSERT_NE(copy, id);
  TPlaylistEntry t;
  bool valid = false;
  ASSERT_TRUE(FDb->GetTrackParams(copy, t, valid));
  EXPECT_TRUE(valid);
  EXPECT_EQ(t.CueOut, 240000);
  EXPECT_EQ(t.Ext().TagsList, u"rock\tpop"_s);
  EXPECT_EQ(Errors(), QStringList());
}

// Tags and length are cached in separate calls; asking for both parts in one CacheSet writes
// nothing.
TEST_P(TrackInfo, CacheStoresOnePartAtATime) {
  const QString fn = NewFile(u"Cache.mp3"_s);
  TPlaylistEntry tags;
  tags.Title = u"Title"_s;
  tags.Artist = u"Artist"_s;
  tags.Album = u"Album"_s;
  tags.Year = u"1999"_s;
  tags.Comment = u"Comment"_s;
  tags.Genre = u"Genre"_s;
  tags.ExtW().ReplayGain_T = u"-6.5 dB"_s;
  tags.ExtW().ReplayGain_A = u"-7.5 dB"_s;
  tags.ExtW().Publisher = u"Publisher"_s;
  tags.ExtW().AlbumArtist = u"Album Artist"_s;
  tags.ExtW().Composer = u"Composer"_s;
  tags.ExtW().Copyright = u"(c)"_s;
  tags.ExtW().TrackNumber = u"7"_s;
  tags.ExtW().Lyrics = u"la la"_s;
  tags.Duration = 185000;

  // Both parts at once store nothing, not even the empty row.
  FDb->CacheSet(fn, -1, tags, crTag | crLength);
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM taginfo"_s).toInt(), 0);

  // A length-only row has no title: only the length is found.
  FDb->CacheSet(fn, -1, tags, crLength);
  // Caching with id -1 created the track row, so the file now has an id.
  const int64_t id = FDb->GetTrackId(fn, false);
  ASSERT_NE(id, -1);
  TPlaylistEntry t;
  EXPECT_EQ(FDb->CacheGet(fn, -1, t), TCacheItem(crLength));
  EXPECT_EQ(t.Duration, 185000);
  EXPECT_EQ(t.Title, QString());

  // Adding the tag part to the row that holds the length makes CacheGet report both parts and copy
  // every tag field.
  FDb->CacheSet(fn, id, tags, crTag);
  TPlaylistEntry got;
  EXPECT_EQ(FDb->CacheGet(fn, id, got), crTag | crLength);
  EXPECT_EQ(got.Title, tags.Title);
  EXPECT_EQ(got.Artist, tags.Artist);
  EXPECT_EQ(got.Album, tags.Album);
  EXPECT_EQ(got.Year, tags.Year);
  EXPECT_EQ(got.Comment, tags.Comment);
  EXPECT_EQ(got.Genre, tags.Genre);
  EXPECT_EQ(got.Ext().ReplayGain_T, tags.Ext().ReplayGain_T);
  EXPECT_EQ(got.Ext().ReplayGain_A, tags.Ext().ReplayGain_A);
  EXPECT_EQ(got.Ext().Publisher, tags.Ext().Publisher);
  EXPECT_EQ(got.Ext().AlbumArtist, tags.Ext().AlbumArtist);
  EXPECT_EQ(got.Ext().Composer, tags.Ext().Composer);
  EXPECT_EQ(got.Ext().Copyright, tags.Ext().Copyright);
  EXPECT_EQ(got.Ext().TrackNumber, tags.Ext().TrackNumber);
  EXPECT_EQ(got.Ext().Lyrics, tags.Ext().Lyrics);
  EXPECT_EQ(got.Duration, 185000);

  // A stored length of 0 is copied but not reported; storing 0 does nothing.
  Run(u"UPDATE taginfo SET length=0"_s);
  // Duration starts at 5 to show the read overwrites it with the stored 0 while reporting only
  // crTag.
  TPlaylistEntry zero;
  zero.Duration = 5;
  EXPECT_EQ(FDb->CacheGet(fn, id, zero), TCacheItem(crTag));
  EXPECT_EQ(zero.Duration, 0);
  TPlaylistEntry none;
  FDb->CacheSet(fn, id, none, crLength);
  EXPECT_EQ(Scalar(u"SELECT length FROM taginfo"_s).toInt(), 0);

  // After CachePurge the table is empty and a read reports no part.
  FDb->CachePurge();
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM taginfo"_s).toInt(), 0);
  EXPECT_EQ(FDb->CacheGet(fn, id, none), TCacheItem());
  EXPECT_EQ(Errors(), QStringList());
}

// Tags and length in one write: a new row is made whole; a row that exists
// is updated and keeps the columns the write does not name.
TEST_P(TrackInfo, CacheWriteOfBothPartsMakesOrUpdatesTheRow) {
  // An added column marks the row. The second write must update the row in place, since the marker
  // survives and the count stays 1. Lyrics comes back empty because the whole tag part is
  // rewritten.
  const QString fn = NewFile(u"Both.mp3"_s);
  const int64_t id = FDb->GetTrackId(fn, true);
  ASSERT_NE(id, -1);
  TPlaylistEntry first;
  first.Title = u"First"_s;
  first.ExtW().Lyrics = u"one"_s;
  FDb->CacheSetTagsAndLength(fn, id, first, 181000);
  TPlaylistEntry got;
  ASSERT_EQ(FDb->CacheGet(fn, id, got), crTag | crLength);
  EXPECT_EQ(got.Title, u"First"_s);
  EXPECT_EQ(got.Ext().Lyrics, u"one"_s);
  EXPECT_EQ(got.Duration, 181000);

  Run(u"ALTER TABLE taginfo ADD COLUMN hostnote TEXT"_s);
  Run(u"UPDATE taginfo SET hostnote='kept'"_s);
  TPlaylistEntry second;
  second.Title = u"Second"_s;
  FDb->CacheSetTagsAndLength(fn, id, second, 182000);
  TPlaylistEntry again;
  ASSERT_EQ(FDb->CacheGet(fn, id, again), crTag | crLength);
  EXPECT_EQ(again.Title, u"Second"_s);
  EXPECT_EQ(again.Ext().Lyrics, QString());
  EXPECT_EQ(again.Duration, 182000);
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM taginfo"_s).toInt(), 1);
  EXPECT_EQ(Scalar(u"SELECT hostnote FROM taginfo"_s).toString(), u"kept"_s);
  EXPECT_EQ(Errors(), QStringList());
}

// The file gets a time 100000 seconds in the past before caching, and that time is what the cache
// stores.
TEST_P(TrackInfo, CacheIsCurrentUntilTheFileIsTenSecondsNewer) {
  const QString fn = NewFile(u"Fresh.mp3"_s);
  const QDateTime stored = QDateTime::currentDateTime().addSecs(-100000);
  SetMTime(fn, stored);
  TPlaylistEntry tags;
  tags.Title = u"T"_s;
  tags.Duration = 1000;
  FDb->CacheSet(fn, -1, tags, crTag);
  FDb->CacheSet(fn, -1, tags, crLength);
  struct TCase {
    int Seconds;  // file time after caching
    bool Current;
  };
  // A file 5 seconds newer is still current and one 11 seconds newer is stale. One an hour older
  // is current. With validation skipped, every case returns both parts.
  for (const TCase c : {TCase{5, true}, TCase{11, false}, TCase{-3600, true}}) {
    SCOPED_TRACE(c.Seconds);
    SetMTime(fn, stored.addSecs(c.Seconds));
    TPlaylistEntry t;
    EXPECT_EQ(FDb->CacheGet(fn, -1, t), c.Current ? crTag | crLength : TCacheItem());
    FDb->SetSkipCacheValidation(true);
    EXPECT_EQ(FDb->CacheGet(fn, -1, t), crTag | crLength);
    FDb->SetSkipCacheValidation(false);
  }
}

// While another thread holds the module's lock, cache calls give up rather than wait.
TEST_P(TrackInfo, CacheSkipsWhileAnotherThreadHoldsTheLock) {
  const QString fn = NewFile(u"Busy.mp3"_s);
  TPlaylistEntry tags;
  tags.Title = u"T"_s;
  FDb->CacheSet(fn, -1, tags, crTag);
  const int64_t id = FDb->GetTrackId(fn, false);

  // The latches guarantee the holder has the lock before the reads start. The holder only lets go
  // after both calls return, so a call that waited on the lock would hang the test.
  std::latch held(1);
  std::latch release(1);
  std::thread holder([&] {
    std::lock_guard lock(FDb->CS());
    held.count_down();
    release.wait();
  });
  held.wait();
  TPlaylistEntry t;
  EXPECT_EQ(FDb->CacheGet(fn, id, t), TCacheItem());
  tags.Duration = 5000;
  FDb->CacheSet(fn, id, tags, crLength);
  release.count_down();
  holder.join();
  EXPECT_TRUE(Scalar(u"SELECT length FROM taginfo"_s).isNull());

  // The owner itself gets through (the lock is re-entrant).
  std::lock_guard lock(FDb->CS());
  // Only crTag comes back: the length write made while the lock was held stored nothing.
  EXPECT_EQ(FDb->CacheGet(fn, id, t), TCacheItem(crTag));
}

// The free functions DurationCacheGet and DurationCacheSet go through the global dmSQLite.
TEST_P(TrackInfo, DurationAdaptersUseTheProcessModule) {
  const QString fn = NewFile(u"Len.mp3"_s);
  int64_t duration = -7;
  // With no module set the read fails and leaves duration untouched.
  EXPECT_FALSE(DurationCacheGet(fn, duration, -1));  // no module yet
  // The pointer is reset to null at the end so later tests never see a module that has since been
  // destroyed.
  dmSQLite = FDb.get();
  // Unknown, negative, or past the 32-bit column: nothing is cached.
  for (const int64_t none : {int64_t(0), int64_t(-5), (int64_t(1) << 32) + 1000}) DurationCacheSet(fn, none, -1);
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM tracks2"_s).toInt(), 0);
  EXPECT_FALSE(DurationCacheGet(fn, duration, -1));
  EXPECT_EQ(duration, -7);
  DurationCacheSet(fn, 215000, -1);
  EXPECT_TRUE(DurationCacheGet(fn, duration, -1));
  EXPECT_EQ(duration, 215000);
  // The lookup works with the known id as well as with -1.
  const int64_t id = FDb->GetTrackId(fn, false);
  duration = -7;
  EXPECT_TRUE(DurationCacheGet(fn, duration, id));
  EXPECT_EQ(duration, 215000);
  // A file written since its length was cached has none.
  SetMTime(fn, QDateTime::currentDateTime().addSecs(3600));
  duration = -7;
  EXPECT_FALSE(DurationCacheGet(fn, duration, id));
  EXPECT_FALSE(DurationCacheGet(fn, duration, -1));
  EXPECT_EQ(duration, -7);
  dmSQLite = nullptr;
}

// Two files whose names differ only in case would map to one lower-cased key, so neither gets an
// id, a cache entry or a delete. A third file in the same folder is unaffected.
TEST_P(TrackInfo, FilesDifferingOnlyInCaseShareNoRow) {
  const QString upper = NewFile(u"Dup/Song.mp3"_s);
  const QString lower = NewFile(u"Dup/song.mp3"_s);
  const QString single = NewFile(u"Dup/Other.mp3"_s);
  TPlaylistEntry tags;
  tags.Title = u"T"_s;
  // Two rounds show the clash is noticed again each time but logged only once.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(FDb->GetTrackId(upper, true), -1);
    EXPECT_EQ(FDb->GetTrackId(lower, true), -1);
    FDb->CacheSet(upper, -1, tags, crTag);
    EXPECT_EQ(FDb->CacheGet(lower, -1, tags), TCacheItem());
    EXPECT_FALSE(FDb->DelTrackParams(lower));
  }
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM tracks2"_s).toInt(), 0);
  EXPECT_EQ(Notices().size(), 1) << Notices().join(u'\n').toStdString();  // logged once
  EXPECT_GT(FDb->GetTrackId(single, true), 0);

  // Once one of them is gone the key is the other's again.
  ASSERT_TRUE(QFile::remove(lower));
  // With the lower-case file removed, the upper-case name alone owns the key and gets an id.
  EXPECT_GT(FDb->GetTrackId(upper, true), 0);
}

// Whatever the backend's collation, an accented name never resolves to the plain name's id.
TEST_P(TrackInfo, AccentedNamesNeverTakeAnotherFilesId) {
  const int64_t plain = FDb->GetTrackId(u"/m/cafe.mp3"_s, true);
  const int64_t accented = FDb->GetTrackId(u"/m/café.mp3"_s, true);
  ASSERT_GT(plain, 0);
  EXPECT_NE(accented, plain);
  // SQLite compares exactly; MySQL's collation takes the names for one, so
  // the second name gets no id rather than the first one's.
  EXPECT_EQ(accented == -1, IsMy());
  EXPECT_EQ(FDb->GetTrackId(u"/m/café.mp3"_s, false), accented);
}

// After Disconnect every call fails or returns empty without reporting anything; FReports is
// cleared after the disconnect so only these calls count.
TEST_P(TrackInfo, NothingRunsWhileTheDatabaseIsUnusable) {
  const int64_t id = FDb->GetTrackId(u"/m/x.mp3"_s, true);
  FDb->Disconnect();
  FReports.clear();
  TPlaylistEntry t;
  bool valid = true;
  EXPECT_EQ(FDb->GetTrackId(u"/m/x.mp3"_s, true), -1);
  EXPECT_EQ(FDb->GetTrackFN(id), QString());
  EXPECT_FALSE(FDb->GetTrackParams(id, t, valid));
  EXPECT_FALSE(valid);
  EXPECT_FALSE(FDb->SetTrackParams(id, t));
  EXPECT_FALSE(FDb->DelTrackParams(u"/m/x.mp3"_s));
  EXPECT_EQ(FDb->CacheGet(u"/m/x.mp3"_s, id, t), TCacheItem());
  EXPECT_EQ(FReports.size(), 0u);
}

// With a fault injected on tracks2, each failing call reports a message carrying its own label, in
// call order.
TEST_P(TrackInfo, DatabaseErrorsAreReportedWithTheirLabel) {
  const int64_t id = FDb->GetTrackId(u"/m/x.mp3"_s, true);
  SetSqlFaultForTest(u"tracks2"_s);
  TPlaylistEntry t;
  bool valid = true;
  EXPECT_EQ(FDb->GetTrackId(u"/m/x.mp3"_s, false), -1);
  EXPECT_FALSE(FDb->GetTrackParams(id, t, valid));
  EXPECT_FALSE(FDb->SetTrackParams(id, t));
  SetSqlFaultForTest(QString());
  EXPECT_EQ(Errors(), (QStringList{u"Injected fault (9999/Exec/GetTrackId)"_s,
                                   u"Injected fault (9999/GetTrackParams)"_s,
                                   u"Injected fault (9999/SetTrackParams)"_s}));
  // A transaction depth of 0 shows that the failed calls left no transaction open.
  EXPECT_EQ(FDb->Connection()->TransactionDepth(), 0);
}

// Test names carry the backend, such as Backends/TrackInfo.CacheStoresOnePartAtATime/SQLite.
INSTANTIATE_TEST_SUITE_P(Backends, TrackInfo, ::testing::Values(TSqlBackend::SQLite, TSqlBackend::MariaDB),
                         [](const auto& info) {
                           return info.param == TSqlBackend::SQLite ? std::string("SQLite")
                                                                    : std::string("MariaDB");
                         });

}  // namespace
